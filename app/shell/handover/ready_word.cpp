#include "app/shell/handover/ready_word.h"

#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/config/update_handover.h"
#include "core/log/log.h"

namespace tamberol::launcher::shell {
namespace {

std::shared_ptr<spdlog::logger> logger() { return core::log::get("tamberol_launcher::shell"); }

// Only a descriptor above the standard streams that is an open socket: anything else the variable might
// name is not the installer's channel and is left as it is.
int channel_named_by(std::string_view value) {
  int fd = -1;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fd);
  if (ec != std::errc() || end != value.data() + value.size() || fd < 3) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return -1;
  return fd;
}

}  // namespace

std::shared_ptr<ReadyWord> ReadyWord::take_from_environment() {
  int fd = -1;
  if (const char* value = std::getenv(config::kReadyFdVariable)) {
    fd = channel_named_by(value);
    if (fd < 0) logger()->warn("ignoring {}={}: it names no channel", config::kReadyFdVariable, value);
    ::unsetenv(config::kReadyFdVariable);
  }
  return std::shared_ptr<ReadyWord>(new ReadyWord(fd));
}

ReadyWord::~ReadyWord() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadyWord::has_channel() {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void ReadyWord::say() { tell(config::kReadyWord, "that the launcher came up"); }

void ReadyWord::say_handed_over() { tell(config::kHandedOverWord, "that the launcher handed over to the one running"); }

void ReadyWord::tell(std::string_view word, std::string_view what) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  // A socket and MSG_NOSIGNAL: an installer that has gone away gives an error here, not SIGPIPE.
  if (::send(fd_, word.data(), word.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(word.size())) {
    logger()->warn("could not tell the installer {}", what);
  } else {
    logger()->info("told the installer {}", what);
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tamberol::launcher::shell
