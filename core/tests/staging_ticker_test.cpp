/*
 * Drives a StagingTicker whose injected thread starter throws, the way std::jthread does when the
 * system has no thread to give. The ticker must take that as one warning, write no marker by
 * itself, and leave the writer it shares with the test fit for a direct refresh.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

#include "core/install/staging_marker.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;

TEST(StagingTicker, WithoutAThreadToBeHadTheRunGoesOnWithoutPeriodicWrites) {
  testing::TempDir tmp;
  StagingInfo base;
  base.channel = "live";
  base.version = "1.0.0";
  base.seq = 1;
  auto writer = std::make_shared<const StagingMarkerWriter>(tmp.path(), base, std::make_shared<TaskProgress>(),
                                                            std::make_shared<SystemClock>());
  testing::LogCapture logs;
  int starts = 0;
  const StartTickerThread no_thread = [&](std::function<void(std::stop_token)>) -> std::jthread {
    ++starts;
    // std::jthread's constructor reports a failed start with this same exception type and error
    // code.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  {
    StagingTicker ticker(writer, runtime::real_sleeper(), std::chrono::milliseconds(1), no_thread);
    ticker.stop();
  }
  EXPECT_EQ(starts, 1);
  // The ticker has been stopped and destroyed by now, so neither step wrote a marker either.
  EXPECT_FALSE(fs::exists(staging_marker_path(tmp.path())));
  const auto lines = logs.lines_of("tamberol_core::install");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN staging marker: no thread for periodic writes: ")) << lines[0];

  writer->refresh();  // the run's final write still records how far it got
  EXPECT_TRUE(read_staging_marker(tmp.path()));
}

}  // namespace
}  // namespace tamberol::core
