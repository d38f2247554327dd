/*
 * Turns loosely typed news and link elements into checked items. Each element passes through three
 * stages: repeated members are reduced to the last one, the result is read into a raw struct, and
 * the raw fields are validated or cleaned one by one. A bad required field drops the element,
 * while an unusable address, image or text in an optional field only leaves that field empty. The
 * caller's used_ids set carries over from element to element, so the first one with an id wins.
 */
#include "core/config/news.h"

#include <unordered_map>

#include "core/config/clean_text.h"
#include "core/log/log.h"
#include "core/url/url.h"

namespace tamberol::core {
namespace {

constexpr size_t kNewsIdMax = 64;
constexpr size_t kLinkIdMax = 32;
constexpr size_t kLinksMax = 16;
constexpr size_t kParagraphsMax = 30;

bool is_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

bool valid_id(std::string_view id, size_t max) {
  // The empty test has to come first, because front() on an empty view is undefined.
  if (id.empty() || id.size() > max || id.front() == '-') return false;
  for (char c : id) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "{location}/news/{16 lower-case hex digits}.{webp|png|jpg|avif}", byte for byte.
bool valid_image(std::string_view image, std::string_view files_base_url) {
  // The base must come without a trailing slash, since "/news/" has to follow it directly; a base
  // ending in '/' would match only images with a double slash.
  if (!image.starts_with(files_base_url)) return false;
  std::string_view rest = image.substr(files_base_url.size());
  if (!rest.starts_with("/news/")) return false;
  rest.remove_prefix(6);
  // 17 is the 16 digits plus the dot. The size test protects both rest[16] and the later
  // substr(17); a name that ends at the dot gets an empty extension and fails there.
  if (rest.size() < 17 || rest[16] != '.') return false;
  for (char c : rest.substr(0, 16)) {
    if (!is_lower_hex(c)) return false;
  }
  const std::string_view ext = rest.substr(17);
  return ext == "webp" || ext == "png" || ext == "jpg" || ext == "avif";
}

// The result borrows from s, so it has to be used before s is moved from or destroyed.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

}  // namespace

json::Value last_member_wins(const json::Value& v) {
  if (!v.is_object()) return v;
  // The two lists run in parallel: keys[i] is the name of values[i].
  const auto keys = v.keys();
  const auto values = v.items();
  std::unordered_map<std::string_view, size_t> last;
  last.reserve(keys.size());
  // A later index overwrites an earlier one. For the members a, b, a the map ends as a = 2, b = 1,
  // so the output is b followed by the second a.
  for (size_t i = 0; i < keys.size(); ++i) last[keys[i]] = i;
  // Equal sizes mean that no name is repeated, and the value goes back without being rebuilt.
  if (last.size() == keys.size()) return v;
  json::Value out = json::Value::make_object();
  out.set_position(v.line(), v.column());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (last[keys[i]] == i) out.push_member(keys[i], values[i]);
  }
  return out;
}

json::ReadError read_generic(const json::Value& element, RawNews& out) {
  const json::Value v = last_member_wins(element);
  json::Record r(v, "RawNews",
                 {"id", "title", "summary", "body", "url", "image", "tag", "pinned", "featured", "published_at"});
  r.required("id", out.id)
      .required("title", out.title)
      .optional("summary", out.summary)
      .optional("body", out.body)
      .optional("url", out.url)
      .optional("image", out.image)
      .optional("tag", out.tag)
      .optional("pinned", out.pinned)
      .optional("featured", out.featured)
      .optional("published_at", out.published_at);
  return r.finish();
}

json::ReadError read_generic(const json::Value& element, RawLink& out) {
  const json::Value v = last_member_wins(element);
  json::Record r(v, "RawLink", {"id", "label", "detail", "url"});
  r.required("id", out.id).required("label", out.label).optional("detail", out.detail).required("url", out.url);
  return r.finish();
}

std::optional<NewsItem> validate_news_item(const json::Value& element, std::set<std::string>& used_ids,
                                           std::string_view files_base_url) {
  RawNews raw;
  if (auto e = read_generic(element, raw)) {
    // A value read out of the document has no position of its own worth quoting.
    log::get("tamberol_core::config")->warn("news item ignored: {}", e->description);
    return std::nullopt;
  }
  // Checked before the insert below, so a malformed id never enters used_ids.
  if (!valid_id(raw.id, kNewsIdMax)) return std::nullopt;
  if (!used_ids.insert(raw.id).second) return std::nullopt;

  NewsItem item;
  auto title = clean_text(raw.title, 120);
  // A missing title is caught by the reader above; this drops an item whose title is blank.
  if (!title) return std::nullopt;
  item.id = std::move(raw.id);
  item.title = std::move(*title);
  item.summary = clean_text(view(raw.summary), 300);
  if (raw.body) {
    for (const std::string& paragraph : *raw.body) {
      // The limit counts kept paragraphs, so blank ones do not use it up.
      if (item.body.size() == kParagraphsMax) break;
      if (auto p = clean_text(paragraph, 2000)) item.body.push_back(std::move(*p));
    }
  }
  // A refused address leaves only this field empty and the item stays, whereas validate_links
  // drops the whole link.
  item.url = check_https_url(view(raw.url));
  // The image is compared byte for byte and not normalised, so what is stored is exactly what was
  // sent.
  if (raw.image && valid_image(*raw.image, files_base_url)) item.image = std::move(raw.image);
  item.tag = clean_text(view(raw.tag), 24);
  item.pinned = raw.pinned.value_or(false);
  item.featured = raw.featured.value_or(false);
  item.published_at = std::move(raw.published_at);
  return item;
}

std::vector<LinkItem> validate_links(std::span<const json::Value> elements, std::set<std::string>& used_ids) {
  std::vector<LinkItem> links;
  for (const json::Value& element : elements) {
    // Counts accepted links: skipped elements take none of the 16 places, and reading stops once
    // they are filled.
    if (links.size() == kLinksMax) break;
    RawLink raw;
    if (read_generic(element, raw)) continue;
    if (!valid_id(raw.id, kLinkIdMax)) continue;
    // The id is claimed before the label and address are checked, so a link dropped for either
    // still blocks later ones with the same id.
    if (!used_ids.insert(raw.id).second) continue;
    auto label = clean_text(raw.label, 40);
    if (!label) continue;
    auto url = check_https_url(raw.url);
    if (!url) continue;
    links.push_back(LinkItem{std::move(raw.id), std::move(*label), clean_text(view(raw.detail), 60), std::move(*url)});
  }
  return links;
}

// An absent text passes straight through as none, which lets optional fields be handed in
// directly. The result is the parser's href(), not the text that came in.
std::optional<std::string> check_https_url(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = url::Url::parse(trim_unicode(*text));
  if (!parsed) return std::nullopt;
  if (parsed->scheme() != "https") return std::nullopt;
  // Covers both a URL without a host and one whose host is present but empty.
  if (!parsed->host() || parsed->host()->kind == url::Host::Kind::empty) return std::nullopt;
  if (!parsed->username().empty() || !parsed->password().empty()) return std::nullopt;
  return parsed->href();
}

}  // namespace tamberol::core
