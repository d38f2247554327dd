#pragma once

#include <memory>
#include <vector>

#include "core/engine/install_context.h"
#include "core/errors/error.h"
#include "core/install/records.h"
#include "core/install/reuse_index.h"
#include "core/manifest/verify.h"

namespace tamberol::core {

// Brings every staging file to its manifest content: prepares all files on the blocking pool (keeping
// and copying what the disk already holds), then downloads each chunk that is still missing exactly
// once with min(concurrency, pending) workers, and checks that every file was completed. `targets`
// holds one entry per manifest file, in manifest order, with its folder already created.
Status download_chunks(std::vector<TargetFile> targets, const InstallContext& ctx,
                       std::shared_ptr<const manifest::VerifiedManifest> manifest, std::shared_ptr<const ReuseIndex> reuse);

}  // namespace tamberol::core
