// The launcher's word to the installer that started it, on a real socket pair.
#include "app/shell/handover/ready_word.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fcntl.h>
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

TEST(ReadyWord, IsTakenOutOfTheEnvironmentKeptFromChildrenAndSaidOnce) {
  auto ends = core::platform::File::connected_pair();
  ASSERT_TRUE(ends);
  // As the installer hands it over: inherited, so not close-on-exec.
  const int inherited = ::dup(ends->second.native_handle());
  ASSERT_GE(inherited, 3);
  ASSERT_EQ(::fcntl(inherited, F_GETFD) & FD_CLOEXEC, 0);
  (void)ends->second.close();
  ::setenv("TAMBEROL_READY_FD", std::to_string(inherited).c_str(), 1);

  auto word = ReadyWord::take_from_environment();
  EXPECT_EQ(std::getenv("TAMBEROL_READY_FD"), nullptr);
  EXPECT_EQ(::fcntl(inherited, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  word->say();
  EXPECT_EQ(heard(ends->first), "ready\n");
  // Said once: the channel is closed, so the installer reads its end.
  EXPECT_EQ(heard(ends->first), "");
  word->say();
}

TEST(ReadyWord, AValueThatNamesNoChannelIsDroppedAndTouchesNothing) {
  auto file = core::platform::File::open("/dev/null", core::platform::OpenOptions::read_only());
  ASSERT_TRUE(file);
  for (const std::string& value : {std::string("x"), std::string("1"), std::string("999999"), std::to_string(file->native_handle())}) {
    SCOPED_TRACE(value);
    ::setenv("TAMBEROL_READY_FD", value.c_str(), 1);
    auto word = ReadyWord::take_from_environment();
    EXPECT_EQ(std::getenv("TAMBEROL_READY_FD"), nullptr);
    word->say();  // nothing is written to a descriptor that is not a socket
  }
  EXPECT_GE(::fcntl(file->native_handle(), F_GETFD), 0);
}

}  // namespace
}  // namespace tamberol::launcher::shell
