/*
 * Finds a file by binary search, which works only while the table is sorted by path in string_view
 * order.
 */
#include "app/shell/page/embedded.h"

#include <algorithm>

namespace tamberol::launcher::shell {

const EmbeddedFile* EmbeddedTable::find(std::string_view path) const {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // On a miss lower_bound() stops at the next greater path or at the end.
  return it != files.end() && it->path == path ? &*it : nullptr;
}

}  // namespace tamberol::launcher::shell
