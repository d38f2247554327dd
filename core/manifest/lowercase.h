#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/errors/error.h"

struct UCaseMap;

namespace tamberol::core::manifest {

// The full Unicode lower-case mapping of UTF-8 texts (multi-character results and the final-sigma rule
// included, no normalisation), as ICU's root locale gives it. One object serves one thread; making one
// loads the case data, so a run over many texts keeps one.
class LowerCaser {
 public:
  LowerCaser();
  ~LowerCaser();
  LowerCaser(const LowerCaser&) = delete;
  LowerCaser& operator=(const LowerCaser&) = delete;

  // Fails only when ICU itself does.
  Result<std::string> operator()(std::string_view utf8) const;

 private:
  UCaseMap* map_ = nullptr;
  int open_status_ = 0;
};

}  // namespace tamberol::core::manifest
