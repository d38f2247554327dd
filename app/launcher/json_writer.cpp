/*
 * Appends JSON to the caller's string as the calls come in, with no document in between. Each
 * value or key first passes before_value, which places the commas from a stack holding one flag
 * per open container. Strings go through text, which repairs bad UTF-8, and then through escaped,
 * which quotes them.
 */
#include "app/launcher/json_writer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text/utf8.h"

namespace tamberol::launcher {

// A value right after its key takes no comma, as the key already took it. At the top level the
// stack is empty and nothing is written.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_items_.empty()) {
    if (has_items_.back()) out_ += ',';
    has_items_.back() = true;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  out_ += '}';
  has_items_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_ += ']';
  has_items_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  text(name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::number(uint64_t n) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", n);
  return *this;
}

JsonWriter& JsonWriter::number(int64_t n) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", n);
  return *this;
}

JsonWriter& JsonWriter::number(double d) {
  // Tested before before_value, because null() calls it too; two calls after a key would give
  // "a":,null.
  if (!std::isfinite(d)) return null();
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", d);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  before_value();
  text(s);
  return *this;
}

void JsonWriter::text(std::string_view s) {
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || core::text::is_valid_utf8(s)) {
    escaped(s);
  } else {
    // Decoding and encoding again yields valid UTF-8; valid text skips this extra copy.
    escaped(core::text::encode_utf8(core::text::decode_utf8(s)));
  }
}

void JsonWriter::escaped(std::string_view s) {
  out_ += '"';
  // Start of the run not yet copied. Plain bytes are appended as whole runs: for a"b, the quote at
  // 1 flushes a, and plain moves to 2.
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(s.substr(plain, i - plain));
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out_), "\\u{:04x}", c); break;
    }
    plain = i + 1;
  }
  out_.append(s.substr(plain));
  out_ += '"';
}

}  // namespace tamberol::launcher
