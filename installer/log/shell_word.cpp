/*
 * Wraps a path in single quotes for a POSIX shell unless each character is known to need none.
 */
#include "installer/log/shell_word.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tamberol::setup {

std::string shell_word(const std::filesystem::path& path) {
  const std::string raw = path.string();
  // An empty path is not plain and becomes '', which still counts as a word.
  const bool plain = !raw.empty() && std::ranges::all_of(raw, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
  });
  if (plain) return raw;
  std::string word = "'";
  // A quote inside closes the word, adds an escaped quote and opens it again: it's becomes
  // 'it'\''s'.
  for (char c : raw) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

}  // namespace tamberol::setup
