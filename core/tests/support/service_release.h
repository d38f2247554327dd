#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "core/config/remote_config.h"
#include "core/tests/support/devservice.h"
#include "core/tests/support/publish_game.h"

namespace tamberol::testing {

// Publishes the release into the service's tree (the game is written under work_dir) and gives the
// configuration the launcher reads for it, its download location on the service; the request log starts
// empty after it.
std::shared_ptr<const core::RemoteConfig> publish_to_service(const DevService& svc,
                                                             const std::filesystem::path& work_dir,
                                                             const TestRelease& release,
                                                             const devtools::SigningKey& key);

// The chunks the service answered with 200 since its log was last cleared, by digest; the log is cleared.
std::multiset<std::string> take_chunk_requests(const DevService& svc);

// Every file of the game is in the folder with exactly its content.
void expect_game(const std::filesystem::path& folder, const std::vector<GameFile>& files);

}  // namespace tamberol::testing
