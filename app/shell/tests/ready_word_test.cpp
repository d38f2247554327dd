// The launcher's word to the installer that started it, on a real socket pair.
#include "app/shell/handover/ready_word.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "core/platform/file.h"

namespace tamberol::launcher::shell {
namespace {

std::string heard(const core::platform::File& end) {
  if (!end.wait_readable(std::chrono::seconds(5)).value_or(false)) return "(nothing)";
  std::array<char, 64> buffer{};
  auto n = end.read(buffer);
  return n ? std::string(buffer.data(), *n) : "(failed)";
}

// The channel as the installer hands it over: inherited, so not close-on-exec, and named in the variable.
int hand_over_channel(const core::platform::File& theirs) {
  const int inherited = ::dup(theirs.native_handle());
  EXPECT_GE(inherited, 3);
  EXPECT_EQ(::fcntl(inherited, F_GETFD) & FD_CLOEXEC, 0);
  ::setenv("TAMBEROL_READY_FD", std::to_string(inherited).c_str(), 1);
  return inherited;
}

TEST(ReadyWord, IsTakenOutOfTheEnvironmentKeptFromChildrenAndEitherWordSaidOnce) {
  struct Case {
    const char* word;
    void (ReadyWord::*say)();
  };
  for (const Case& c : {Case{"ready\n", &ReadyWord::say}, Case{"handed-over\n", &ReadyWord::say_handed_over}}) {
    SCOPED_TRACE(c.word);
    auto ends = core::platform::File::connected_pair();
    ASSERT_TRUE(ends);
    const int inherited = hand_over_channel(ends->second);
    (void)ends->second.close();

    auto word = ReadyWord::take_from_environment();
    EXPECT_EQ(std::getenv("TAMBEROL_READY_FD"), nullptr);
    EXPECT_EQ(::fcntl(inherited, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_TRUE(word->has_channel());

    (word.get()->*c.say)();
    EXPECT_EQ(heard(ends->first), c.word);
    // Said once: the channel is closed, so the installer reads its end, and no other word follows.
    EXPECT_FALSE(word->has_channel());
    EXPECT_EQ(heard(ends->first), "");
    word->say();
    word->say_handed_over();
  }
}

// A value that names a descriptor of something else (the standard streams, a pipe, nothing open) is no
// channel: nothing is written to it and it stays open.
TEST(ReadyWord, AValueThatNamesNoChannelIsDroppedAndNothingIsWrittenToIt) {
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipe_ends), 0);
  // A socket where the standard input was: one below 3 is not taken even when it is a socket.
  auto ends = core::platform::File::connected_pair();
  ASSERT_TRUE(ends);
  const int saved_stdin = ::dup(0);
  ASSERT_EQ(::dup2(ends->second.native_handle(), 0), 0);
  (void)ends->second.close();
  for (const std::string& value : {std::string("x"), std::string("0"), std::string("999999"), std::to_string(pipe_ends[1])}) {
    SCOPED_TRACE(value);
    ::setenv("TAMBEROL_READY_FD", value.c_str(), 1);
    auto word = ReadyWord::take_from_environment();
    EXPECT_EQ(std::getenv("TAMBEROL_READY_FD"), nullptr);
    EXPECT_FALSE(word->has_channel());
    word->say();
    word->say_handed_over();
  }
  // A write would be there by now: the calls are done.
  pollfd readable[2] = {{ends->first.native_handle(), POLLIN, 0}, {pipe_ends[0], POLLIN, 0}};
  EXPECT_EQ(::poll(readable, 2, 0), 0) << "something was written";
  EXPECT_EQ(::fcntl(0, F_GETFD), 0);
  EXPECT_EQ(::fcntl(pipe_ends[1], F_GETFD), 0);
  ASSERT_EQ(::dup2(saved_stdin, 0), 0);
  ::close(saved_stdin);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace tamberol::launcher::shell
