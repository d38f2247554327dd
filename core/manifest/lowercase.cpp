/*
 * Lower-cases UTF-8 text through an ICU case map that the constructor opens and the destructor
 * closes. A constructor has no result to return, so the status of a failed open is kept and
 * reported when the object is called.
 */
#include "core/manifest/lowercase.h"

#include <fmt/format.h>
#include <unicode/ucasemap.h>

namespace tamberol::core::manifest {
namespace {

Error icu_error(UErrorCode status) {
  return internal_error(fmt::format("lower-case mapping: {}", u_errorName(status)));
}

}  // namespace

LowerCaser::LowerCaser() {
  UErrorCode status = U_ZERO_ERROR;
  map_ = ucasemap_open("", 0, &status);
  open_status_ = status;
}

LowerCaser::~LowerCaser() {
  if (map_) ucasemap_close(map_);
}

Result<std::string> LowerCaser::operator()(std::string_view utf8) const {
  if (!map_) return fail(icu_error(static_cast<UErrorCode>(open_status_)));
  // Sixteen spare bytes leave room for growth: U+0130 takes two bytes, its lower-case form three.
  std::string out(utf8.size() + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions return at once when status already holds a failure, so the overflow of the
    // first attempt must be cleared.
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map_, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                           static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));  // the size ICU needs; the second attempt fits
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return fail(icu_error(status));
}

}  // namespace tamberol::core::manifest
