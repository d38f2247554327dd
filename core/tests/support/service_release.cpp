/*
 * Publishes a test release to the development service, loads its configuration back, and checks
 * which chunks were fetched and what ended up on disk. The service's request log links the steps:
 * publishing clears it last and taking the chunk requests empties it again, so a test sees just
 * the requests made in between.
 */
#include "core/tests/support/service_release.h"

#include <gtest/gtest.h>

#include "core/config/parse_config.h"
#include "core/fsutil/files.h"

namespace tamberol::testing {

std::shared_ptr<const core::RemoteConfig> publish_to_service(const DevService& svc,
                                                             const std::filesystem::path& work_dir,
                                                             const TestRelease& release,
                                                             const devtools::SigningKey& key) {
  auto published = publish_test_release(svc.tree(), svc.origin(), work_dir, release, key);
  if (!published) {
    ADD_FAILURE() << core::error_text(published.error());
    return nullptr;
  }
  auto body = core::read_file(published->config_path);
  if (!body) {
    ADD_FAILURE() << published->config_path << ": " << body.error().text();
    return nullptr;
  }
  // The policy allows the host localhost alone, and not over plain http.
  auto config = core::parse_config(*body, release.channel, core::trust::UrlPolicy{{"localhost"}, false});
  if (!config) {
    ADD_FAILURE() << core::error_text(config.error());
    return nullptr;
  }
  svc.clear_requests();
  return std::make_shared<const core::RemoteConfig>(std::move(*config));
}

std::multiset<std::string> take_chunk_requests(const DevService& svc) {
  std::multiset<std::string> out;
  for (const auto& r : svc.requests("/chunks/*")) {
    if (r.value("status", 0) != 200) continue;
    const std::string path = r.value("path", "");
    // Cuts the path to the name up to its first dot: "/chunks/ab/abcd.zst" gives "abcd". The
    // multiset keeps repeats, so a chunk fetched twice counts twice.
    const std::string name = path.substr(path.rfind('/') + 1);
    out.insert(name.substr(0, name.find('.')));
  }
  svc.clear_requests();
  return out;
}

void expect_game(const std::filesystem::path& folder, const std::vector<GameFile>& files) {
  for (const auto& f : files) {
    auto bytes = core::read_file(core::join_manifest_path(folder, f.path));
    // A file that cannot be read ends this function, not the calling test.
    ASSERT_TRUE(bytes) << f.path;
    EXPECT_TRUE(*bytes == f.content) << f.path << " differs";
  }
}

}  // namespace tamberol::testing
