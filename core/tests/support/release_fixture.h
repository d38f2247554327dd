#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/engine/engine.h"
#include "core/fsutil/data_dirs.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {

// A data folder of the test's own beside a release server; each engine() is a fresh start-up on it.
class ReleaseFixture : public ::testing::Test {
 protected:
  TempDir tmp;
  ReleaseServer server;
  std::filesystem::path root = tmp / "data";
  core::DataDirs dirs = core::DataDirs::from_root(root);

  std::shared_ptr<core::Engine> engine() {
    return make_test_engine(root, server.ca_file(), server.key().trusted()).value();
  }
};

}  // namespace tamberol::testing
