#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"

namespace tamberol::core {

// A news element as the server sends it.
struct RawNews {
  std::string id;
  std::string title;
  std::optional<std::string> summary;
  std::optional<std::vector<std::string>> body;
  std::optional<std::string> url;
  std::optional<std::string> image;
  std::optional<std::string> tag;
  std::optional<bool> pinned;
  std::optional<bool> featured;
  std::optional<std::string> published_at;
};

// A link element as the server sends it.
struct RawLink {
  std::string id;
  std::string label;
  std::optional<std::string> detail;
  std::string url;
};

struct NewsItem {
  std::string id;     // 1 to 64 of a-z, 0-9, '-', not starting with '-'
  std::string title;  // cleaned, at most 120 characters
  std::optional<std::string> summary;  // cleaned, at most 300 characters
  std::vector<std::string> body;       // at most 30 paragraphs of at most 2,000 characters
  std::optional<std::string> url;      // normalised https address
  std::optional<std::string> image;    // as sent, on the download location's news folder
  std::optional<std::string> tag;      // cleaned, at most 24 characters
  bool pinned = false;
  bool featured = false;
  std::optional<std::string> published_at;  // as sent

  bool operator==(const NewsItem&) const = default;
};

struct LinkItem {
  std::string id;     // 1 to 32 of a-z, 0-9, '-', not starting with '-'
  std::string label;  // cleaned, at most 40 characters
  std::optional<std::string> detail;  // cleaned, at most 60 characters
  std::string url;    // normalised https address

  bool operator==(const LinkItem&) const = default;
};

// Generic values (news and link elements, platform entries) are read as records with a repeated member
// counting by its last value; nothing repeated is refused here.
json::ReadError read_generic(const json::Value& v, RawNews& out);
json::ReadError read_generic(const json::Value& v, RawLink& out);
// The object with each repeated member reduced to its last value; any other value as it is.
json::Value last_member_wins(const json::Value& v);

// One news element, or none when it is left out (a warning only for an unreadable element). The id goes
// into used_ids even when the item is dropped later, so it blocks every later item with that id.
std::optional<NewsItem> validate_news_item(const json::Value& element, std::set<std::string>& used_ids,
                                           std::string_view files_base_url);

// At most 16 links, in element order; bad elements are skipped silently.
std::vector<LinkItem> validate_links(std::span<const json::Value> elements, std::set<std::string>& used_ids);

// The normalised address when the text is an absolute https URL with a host and no credentials.
std::optional<std::string> check_https_url(std::optional<std::string_view> text);

}  // namespace tamberol::core
