#include "app/shell/logfile/logging.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/log/log.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::launcher::shell {
namespace {

// A launcher ended by a signal (a logout sends SIGTERM; a crash or the session's end may not even ask)
// runs no flush of its own: every line its log took must already be in the file that support asks for.
TEST(LauncherLog, EveryLineIsInTheFileWhenTheLauncherIsEndedBySignal) {
  testing::TempDir tmp;
  const auto root = tmp.path() / "root";
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      start_logging(root);
      core::log::get("tamberol_launcher")->info("install finished, signal {}", signal);
      core::log::get("tamberol_core::engine")->info("a second logger, signal {}", signal);
      ::kill(::getpid(), signal);
      std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string log = testing::read_text(root / "logs" / "launcher.log");
    EXPECT_NE(log.find("install finished, signal " + std::to_string(signal)), std::string::npos) << log;
    EXPECT_NE(log.find("a second logger, signal " + std::to_string(signal)), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tamberol::launcher::shell
