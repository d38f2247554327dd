/*
 * Gives the text for a sync source; a value outside the enum reads as "none".
 */
#include "core/remote/loaded_config.h"

namespace tamberol::core {

std::string_view sync_source_text(SyncSource source) {
  switch (source) {
    case SyncSource::none: return "none";
    case SyncSource::cache: return "cache";
    case SyncSource::network: return "network";
  }
  return "none";
}

}  // namespace tamberol::core
