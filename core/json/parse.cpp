#include "core/json/parse.h"

#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamberol::core::json {
namespace {

// Line and column (both 1-based, the column in bytes) of byte offsets of the text. Offsets asked for
// mostly grow, so the scan resumes where it stopped instead of starting over.
class Locator {
 public:
  explicit Locator(std::string_view text) : text_(text) {}

  void locate(size_t offset, uint32_t& line, uint32_t& column) {
    if (offset > text_.size()) offset = text_.size();
    if (offset < scanned_) {
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    }
    for (; scanned_ < offset; ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    line = line_;
    column = static_cast<uint32_t>(offset - line_start_ + 1);
  }

 private:
  std::string_view text_;
  size_t scanned_ = 0;
  uint32_t line_ = 1;
  size_t line_start_ = 0;
};

// A byte iterator that publishes how far the lexer has read, so values can be given positions.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** consumed = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    *consumed = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// Turns nlohmann's parse error text into a short description without the token it read.
std::string describe_syntax_error(const nlohmann::detail::exception& ex) {
  if (ex.id == 406) return "number out of range";
  std::string what = ex.what();
  size_t pos = what.find("syntax error while parsing ");
  if (pos == std::string::npos) return "syntax error";
  std::string rest = what.substr(pos);
  if (size_t last = rest.find("; last read:"); last != std::string::npos) rest.erase(last);
  if (size_t dash = rest.find(" - "); dash != std::string::npos) rest = rest.substr(dash + 3);
  return rest;
}

class DomBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  DomBuilder(std::string_view text, const char** consumed) : text_(text), consumed_(consumed), locator_(text) {}

  bool null() override { return add(Value::make_null()); }
  bool boolean(bool val) override { return add(Value::make_bool(val)); }
  // The lexer reads the byte after a number before it knows the number ended.
  bool number_integer(number_integer_t val) override {
    return add(val < 0 ? Value::make_negative(val) : Value::make_unsigned(static_cast<uint64_t>(val)), true);
  }
  bool number_unsigned(number_unsigned_t val) override { return add(Value::make_unsigned(val), true); }
  bool number_float(number_float_t val, const string_t& s) override {
    return add(Value::make_float(val, s), true);
  }
  bool string(string_t& val) override { return add(Value::make_string(std::move(val))); }
  bool binary(binary_t&) override { return add(Value::make_null()); }

  bool start_object(std::size_t) override { return open(Value::make_object()); }
  bool key(string_t& val) override {
    pending_keys_.push_back(std::move(val));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::make_array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    // Once the one value is complete, whatever follows is trailing input, whatever the lexer made of it.
    error_.description = root_done_ ? "trailing characters" : describe_syntax_error(ex);
    // position counts characters read, the offending one included.
    locator_.locate(position > 0 ? position - 1 : 0, error_.line, error_.column);
    failed_ = true;
    return false;
  }

  bool failed() const { return failed_; }
  const JsonError& error() const { return error_; }
  Value take_root() { return std::move(root_); }

 private:
  // A value is placed at the last byte the lexer read for it.
  size_t offset(bool looked_ahead = false) const {
    size_t read = static_cast<size_t>(*consumed_ - text_.data());
    if (looked_ahead && read > 0) {
      const char last = text_[read - 1];
      const bool in_number = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                             last == '+' || last == '-';
      if (!in_number) --read;
    }
    return read > 0 ? read - 1 : 0;
  }

  bool add(Value v, bool looked_ahead = false) {
    uint32_t line = 0;
    uint32_t column = 0;
    locator_.locate(offset(looked_ahead), line, column);
    v.set_position(line, column);
    if (stack_.empty()) {
      root_ = std::move(v);
      root_done_ = true;
      return true;
    }
    Value& parent = stack_.back();
    if (parent.is_object()) {
      parent.push_member(std::move(pending_keys_.back()), std::move(v));
      pending_keys_.pop_back();
    } else {
      parent.push_item(std::move(v));
    }
    return true;
  }

  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error_.description = "recursion limit exceeded";
      locator_.locate(offset(), error_.line, error_.column);
      failed_ = true;
      return false;
    }
    stack_.push_back(std::move(v));
    return true;
  }

  bool close() {
    Value v = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(v));
  }

  std::string_view text_;
  const char** consumed_;
  Locator locator_;
  std::vector<Value> stack_;
  std::vector<std::string> pending_keys_;
  Value root_;
  JsonError error_;
  bool failed_ = false;
  bool root_done_ = false;
};

}  // namespace

std::expected<Value, JsonError> parse(std::string_view text) {
  // nlohmann skips a byte-order mark silently; the files we read never carry one.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return std::unexpected(JsonError{"expected value (byte-order mark)", 1, 1});
  }
  const char* consumed = text.data();
  CountingIterator first{text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), &consumed};
  DomBuilder builder(text, &consumed);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return std::unexpected(JsonError{ex.what(), 0, 0});
  }
  if (!ok || builder.failed()) {
    if (builder.failed()) return std::unexpected(builder.error());
    return std::unexpected(JsonError{"syntax error", 0, 0});
  }
  return builder.take_root();
}

}  // namespace tamberol::core::json
