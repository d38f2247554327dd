/*
 * Turns a host name into its ASCII form. Names that are already ASCII take a short route without
 * ICU, while others go through one UTS #46 processor that all calls share. None is returned when
 * ICU reports an error outside ignored_errors, when the result is empty, or when the processor
 * could not be opened.
 */
#include "core/url/idna.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>

namespace tamberol::core::url {

namespace {

// URLs relax these checks: hosts may have labels with hyphens anywhere, empty labels and any length.
constexpr uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// The processor is immutable once opened and ICU allows concurrent use of it.
const UIDNA* processor() {
  // Opened on first use and kept until the process ends. A failed opening is kept as null, after
  // which non-ASCII names are refused.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain)) {
    std::string lowered(domain);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lowered.empty()) return std::nullopt;
    return lowered;
  }
  const UIDNA* idna = processor();
  if (idna == nullptr) return std::nullopt;
  // Keeps the length and the first buffer size, twice the length plus 16, within the int32_t that
  // ICU takes.
  if (domain.size() > static_cast<size_t>(INT32_MAX / 4)) return std::nullopt;

  auto length = static_cast<int32_t>(domain.size());
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      // On overflow ICU returns the length it needs, so the second attempt has enough room.
      out.assign(static_cast<size_t>(written), '\0');
      continue;
    }
    // info.errors reports problems of the name itself and is separate from the call's status, so
    // both must be checked.
    if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0 || written <= 0) return std::nullopt;
    out.resize(static_cast<size_t>(written));
    return out;
  }
  return std::nullopt;
}

}  // namespace tamberol::core::url
