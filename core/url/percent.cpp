/*
 * Escapes URL bytes as "%XX" and turns them back. The predicates build on one another, from the
 * control set through query and path to userinfo, so a byte added to one is escaped in the sets
 * above it too; the fragment set branches off on its own. needs_encoding picks the predicate for
 * an EncodeSet, and both append_percent_encoded overloads decide through it, byte by byte.
 * percent_decode takes no set: it undoes any escape it meets.
 */
#include "core/url/percent.h"

namespace tamberol::core::url {

namespace {

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7e; }

bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

bool in_userinfo_set(unsigned char c) {
  // The range from '[' to ']' takes in the backslash between them; '^' comes from the path set.
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
         c == '|';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool needs_encoding(unsigned char c, EncodeSet set) {
  switch (set) {
    case EncodeSet::c0_control: return in_c0_control_set(c);
    case EncodeSet::fragment: return in_fragment_set(c);
    case EncodeSet::query: return in_query_set(c);
    case EncodeSet::special_query: return in_query_set(c) || c == '\'';
    case EncodeSet::path: return in_path_set(c);
    case EncodeSet::userinfo: return in_userinfo_set(c);
  }
  return true;
}

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // No named set holds '%', so text that is already escaped passes unchanged: "%20" stays "%20"
  // and does not become "%2520".
  if (!needs_encoding(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('%');
  // High half first: 0xE9 gives 14 and 9, so "%E9".
  out.push_back(digits[c >> 4]);
  out.push_back(digits[c & 0xf]);
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) append_percent_encoded(out, static_cast<unsigned char>(c), set);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // After a failed escape only the '%' is copied and the scan resumes at the next character:
    // "%%41" gives "%A". Decoded bytes are not scanned again, so "%2541" gives "%41".
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace tamberol::core::url
