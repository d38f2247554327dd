/*
 * Trims and filters UTF-8 text. Trimming is one forward pass that returns a view into the caller's
 * memory, so the view lives no longer than that text; clean_text trims first, then decodes what is
 * left and builds a new string from the characters it keeps.
 */
#include "core/config/clean_text.h"

#include <algorithm>

#include "core/text/utf8.h"

namespace tamberol::core {
namespace {

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
size_t sequence_length(unsigned char b) {
  if (b >= 0xF0) return 4;
  if (b >= 0xE0) return 3;
  if (b >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  size_t begin = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // A sequence cut off by the end of the text is shortened, so i never passes the end.
    const size_t len = std::min(sequence_length(b), text.size() - i);
    bool space = false;
    if (b < 0x80) {
      space = text::is_unicode_whitespace(b);
    } else {
      const auto cps = text::decode_utf8(text.substr(i, len));
      // Bytes that do not decode to exactly one character count as text, not as space.
      space = cps.size() == 1 && text::is_unicode_whitespace(cps[0]);
    }
    if (!space) {
      begin = std::min(begin, i);
      end = i + len;
    }
    i += len;
  }
  // Any character that is not white space sets end to at least 1, so 0 means the text is blank.
  if (end == 0) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::optional<std::string> clean_text(std::optional<std::string_view> text, size_t n) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  std::string out;
  size_t kept = 0;
  for (char32_t cp : text::decode_utf8(trimmed)) {
    // Only kept characters count: with n = 2, 'a', a tab and 'b' give "ab".
    if (kept == n) break;
    if (cp != U'\n' && text::is_control(cp)) continue;
    text::append_utf8(out, cp);
    ++kept;
  }
  return out;
}

}  // namespace tamberol::core
