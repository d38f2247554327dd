#pragma once

#include <string>
#include <string_view>

namespace tamberol::core::url {

// The byte sets that each URL component escapes. Bytes of 0x80 and above are always escaped, so a
// multi-byte UTF-8 sequence comes out as one "%XX" per byte.
enum class EncodeSet {
  c0_control,     // opaque paths and opaque hosts
  fragment,
  query,          // queries of non-special URLs
  special_query,  // queries of special URLs: also the apostrophe
  path,
  userinfo,
};

bool needs_encoding(unsigned char c, EncodeSet set);
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// "%XX" with two hexadecimal digits becomes the byte; every other byte, a lone '%' included, stays.
std::string percent_decode(std::string_view text);

}  // namespace tamberol::core::url
