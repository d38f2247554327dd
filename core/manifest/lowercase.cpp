#include "core/manifest/lowercase.h"

#include <memory>

#include <fmt/format.h>
#include <unicode/ucasemap.h>

namespace tamberol::core::manifest {
namespace {

struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

Error icu_error(UErrorCode status) {
  return internal_error(fmt::format("lower-case mapping: {}", u_errorName(status)));
}

}  // namespace

Result<std::string> to_lower_full(std::string_view utf8) {
  UErrorCode status = U_ZERO_ERROR;
  // One map per thread: a map is not safe to share, and opening one per call would load it every time.
  thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map(ucasemap_open("", 0, &status));
  if (!map) return fail(icu_error(status));
  std::string out(utf8.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                           static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<size_t>(n));  // the size ICU needs; the second attempt fits
      continue;
    }
    if (U_FAILURE(status)) return fail(icu_error(status));
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return fail(icu_error(status));
}

}  // namespace tamberol::core::manifest
