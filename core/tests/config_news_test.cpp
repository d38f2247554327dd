/*
 * Feeds JSON elements to the news and link validators and checks what is kept, shortened or
 * dropped. Test data is built as ordered_json, then printed and parsed again into the json::Value
 * that the validators take. A news item that comes back empty was dropped, while a refused image
 * or url costs it only that part. The caller owns the set of used ids, which the validators add
 * to, so the order of elements decides which of two equal ids wins.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/config/clean_text.h"
#include "core/config/news.h"
#include "core/json/parse.h"
#include "core/tests/support/log_capture.h"

namespace tamberol::core {
namespace {

using nlohmann::ordered_json;
using testing::LogCapture;

const std::string kBase = "https://cdn.tamberol.test/live";

// A failed parse marks the test as failed but still returns a default Value, because ASSERT cannot
// be used in a function with a result.
json::Value value_of(const ordered_json& j) {
  auto v = json::parse(j.dump());
  EXPECT_TRUE(v.has_value());
  return v ? std::move(*v) : json::Value{};
}

// One set of ids serves the whole list, so an element is judged against those before it. Results
// keep their element's position.
std::vector<std::optional<NewsItem>> judge(const std::vector<ordered_json>& elements) {
  std::set<std::string> used;
  std::vector<std::optional<NewsItem>> out;
  for (const auto& e : elements) out.push_back(validate_news_item(value_of(e), used, kBase));
  return out;
}

// Starts with a fresh set, so separate calls can repeat an id.
std::optional<NewsItem> judge_one(const ordered_json& element) { return judge({element})[0]; }

ordered_json news(std::string id, std::string title = "Title") {
  return ordered_json{{"id", std::move(id)}, {"title", std::move(title)}};
}

TEST(CleanText, Rules) {
  const std::string u0001 = "\x01";
  struct Case {
    std::optional<std::string> in;
    size_t n;
    std::optional<std::string> out;
  };
  // The order of steps decides the results: trim white space, drop control characters except
  // newline, then cut to n characters. White space alone gives no text, but \x01 survives the trim
  // and leaves an empty string. With n = 3, "a \x01 b" becomes "a  b" and then "a  ". Some
  // literals are split because a following b or c would be read as another hex digit.
  const std::vector<Case> cases = {
      {std::nullopt, 10, std::nullopt},
      {"", 10, std::nullopt},
      {" \t\n\u3000 ", 10, std::nullopt},
      {"  hello  ", 10, "hello"},
      {u0001, 10, ""},
      {u0001 + u0001 + "\x7f", 10, ""},
      {"a\tb\nc\rd", 10, "ab\ncd"},
      {"a\xc2\x85" "b\xc2\x9f" "c", 10, "abc"},  // C1 controls inside the text
      {"\xc2\xa0x\xc2\xa0", 10, "x"},            // no-break spaces are trimmed
      {"a \x01 b", 3, "a  "},                    // cut after trimming, not trimmed again
      {"h\xc3\xa9llo w\xc3\xb6rld", 5, "h\xc3\xa9llo"},  // characters, not bytes
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80", 1, "\xf0\x9f\x98\x80"},
      {"line one\n\nline two", 100, "line one\n\nline two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.value_or("<none>"));
    EXPECT_EQ(clean_text(c.in, c.n), c.out);
  }
}

TEST(NewsItems, FullItem) {
  // The tab inside the title vanishes without leaving a space, while the newline stays. The url
  // loses its default port and gets a lower-case host. A null flag counts as false, published_at
  // is not checked as a date, and an unknown key is ignored.
  auto item = judge_one({{"id", "patch-1-2-"},
                         {"title", "  Patch\t1.2\nout  "},
                         {"summary", "Short"},
                         {"body", {"one", "  ", "two"}},
                         {"url", " https://News.Example.org:443/a?b=1#c "},
                         {"image", kBase + "/news/0123456789abcdef.webp"},
                         {"tag", "update"},
                         {"pinned", true},
                         {"featured", nullptr},
                         {"published_at", "yesterday"},
                         {"extra", {1, 2}}});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->id, "patch-1-2-");
  EXPECT_EQ(item->title, "Patch1.2\nout");
  EXPECT_EQ(item->summary, "Short");
  EXPECT_EQ(item->body, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(item->url, "https://news.example.org/a?b=1#c");
  EXPECT_EQ(item->image, kBase + "/news/0123456789abcdef.webp");
  EXPECT_EQ(item->tag, "update");
  EXPECT_TRUE(item->pinned);
  EXPECT_FALSE(item->featured);
  EXPECT_EQ(item->published_at, "yesterday");
}

TEST(NewsItems, UnreadableElementsWarnOnce) {
  LogCapture capture;
  // A wrong type inside a field costs the whole item, but the elements after it are still judged.
  auto items = judge({"a string", {{"id", "x"}}, {{"id", "y"}, {"title", "t"}, {"body", {"ok", 3}}},
                      {{"id", "z"}, {"title", "t"}, {"pinned", "yes"}}, news("kept")});
  EXPECT_FALSE(items[0]);
  EXPECT_FALSE(items[1]);
  EXPECT_FALSE(items[2]);
  EXPECT_FALSE(items[3]);
  ASSERT_TRUE(items[4]);
  const auto lines = capture.lines_of("tamberol_core::config");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "WARN news item ignored: invalid type: string, expected struct RawNews");
  EXPECT_EQ(lines[1], "WARN news item ignored: missing field `title`");
  EXPECT_TRUE(lines[2].starts_with("WARN news item ignored: invalid type: integer")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("WARN news item ignored: invalid type: string")) << lines[3];
}

TEST(NewsItems, IdRules) {
  LogCapture capture;
  // An id has 1 to 64 characters from a-z, 0-9 and the hyphen, and may end but not start with a
  // hyphen. Breaking this drops the item without a warning, unlike an element that cannot be read.
  const std::vector<std::pair<std::string, bool>> cases = {
      {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"-a", false}, {"Abc", false},
      {"a_b", false},               {"a b", false},                {"", false},   {"a-", true},
      {"0-9", true},                {"\xc3\xa9", false},
  };
  for (const auto& [id, ok] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(judge_one(news(id)).has_value(), ok);
  }
  EXPECT_TRUE(capture.lines_of("tamberol_core::config").empty());
}

TEST(NewsItems, RepeatedIdsKeepTheFirstEvenWhenItWasDropped) {
  // The first b is dropped for its blank title, but its id is already marked as used, so the later
  // b goes too.
  auto items = judge({news("a", "first"), news("a", "second"), news("b", "   "), news("b", "later")});
  ASSERT_TRUE(items[0]);
  EXPECT_EQ(items[0]->title, "first");
  EXPECT_FALSE(items[1]);
  EXPECT_FALSE(items[2]);
  EXPECT_FALSE(items[3]);
}

TEST(NewsItems, TitlesAndParagraphs) {
  EXPECT_EQ(judge_one(news("a", std::string(200, 't')))->title, std::string(120, 't'));
  EXPECT_FALSE(judge_one(news("a", " \t ")));
  // A control character is not blank to clean_text, which gives an empty string, so the item
  // stays.
  EXPECT_EQ(judge_one(news("a", "\x01"))->title, "");

  ordered_json forty = news("a");
  // The first push_back turns the missing body into an array. Of the 40 paragraphs p0 to p29 stay.
  for (int i = 0; i < 40; ++i) forty["body"].push_back(fmt::format("p{}", i));
  auto item = judge_one(forty);
  ASSERT_EQ(item->body.size(), 30u);
  EXPECT_EQ(item->body.back(), "p29");

  // Blank paragraphs are dropped before counting: if these ten counted towards the limit of 30,
  // only 20 would be left.
  ordered_json padded = news("a");
  for (int i = 0; i < 10; ++i) padded["body"].push_back("  ");
  for (int i = 0; i < 30; ++i) padded["body"].push_back(std::string(2100, 'x'));
  item = judge_one(padded);
  ASSERT_EQ(item->body.size(), 30u);
  EXPECT_EQ(item->body[0].size(), 2000u);

  ordered_json nulls = news("a");
  nulls["body"] = nullptr;
  nulls["summary"] = "  ";
  nulls["tag"] = std::string(30, 'g');
  item = judge_one(nulls);
  EXPECT_TRUE(item->body.empty());
  EXPECT_FALSE(item->summary);
  EXPECT_EQ(item->tag, std::string(24, 'g'));
}

TEST(NewsItems, ImageRule) {
  const std::string hex = "0123456789abcdef";
  // The name needs exactly 16 lower-case hex digits and one of four endings. The text is compared
  // as it stands, so an upper-case host or an added :443 is refused although it leads to the same
  // place.
  const std::vector<std::pair<std::string, bool>> cases = {
      {kBase + "/news/" + hex + ".webp", true},
      {kBase + "/news/" + hex + ".png", true},
      {kBase + "/news/" + hex + ".jpg", true},
      {kBase + "/news/" + hex + ".avif", true},
      {kBase + "/news/" + hex + ".WEBP", false},
      {kBase + "/news/" + hex + ".jpeg", false},
      {kBase + "/news/" + hex.substr(1) + ".png", false},
      {kBase + "/news/" + hex + "0.png", false},
      {kBase + "/news/0123456789abcdeF.png", false},
      {kBase + "/news/" + hex + ".png?x=1", false},
      {kBase + "/news/" + hex + ".png#x", false},
      {kBase + "/news/" + hex + ".png.png", false},
      {kBase + "/news/sub/" + hex + ".png", false},
      {kBase + "/img/" + hex + ".png", false},
      {"https://CDN.tamberol.test/live/news/" + hex + ".png", false},
      {"https://cdn.tamberol.test:443/live/news/" + hex + ".png", false},
      {"https://other.test/live/news/" + hex + ".png", false},
      {" " + kBase + "/news/" + hex + ".png", false},
  };
  for (const auto& [image, ok] : cases) {
    SCOPED_TRACE(image);
    ordered_json e = news("a");
    e["image"] = image;
    auto item = judge_one(e);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->image.has_value(), ok);
  }
}

TEST(HttpsUrl, Rules) {
  // Accepted addresses come back normalised: outer white space trimmed, scheme and host in lower
  // case, port 443 dropped, an empty path made into a slash. Another port such as 8443 stays.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://example.org", "https://example.org/"},
      {"  https://EXAMPLE.org:443/p?q=1#f ", "https://example.org/p?q=1#f"},
      {"https://127.0.0.1:8443/x", "https://127.0.0.1:8443/x"},
      {"https://[::1]/", "https://[::1]/"},
      {"HTTPS://example.org/", "https://example.org/"},
      {"http://example.org/", std::nullopt},
      {"ftp://example.org/", std::nullopt},
      {"https://user@example.org/", std::nullopt},
      {"https://:pw@example.org/", std::nullopt},
      {"/relative", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
      {"https://exa mple.org/", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(check_https_url(text), expected);
  }
  EXPECT_EQ(check_https_url(std::nullopt), std::nullopt);
  ordered_json e = news("a");
  e["url"] = "http://example.org/";
  EXPECT_FALSE(judge_one(e)->url);
}

TEST(Links, Rules) {
  // Of these ten only the first site and the 32-character id pass. A link needs a url, so a
  // missing or plain http one drops it. The blank label drops its link but still uses up the id.
  std::vector<ordered_json> elements = {
      {{"id", "site"}, {"label", "  Site\t "}, {"detail", "  "}, {"url", "https://Example.org"}},
      {{"id", "blank"}, {"label", "  "}, {"url", "https://example.org"}},
      {{"id", "plain"}, {"label", "x"}, {"url", "http://example.org"}},
      {{"id", "site"}, {"label", "again"}, {"url", "https://example.org"}},
      {{"id", "blank"}, {"label", "blocked by the blank one"}, {"url", "https://example.org"}},
      {{"id", "no-url"}, {"label", "x"}},
      {{"id", "Upper"}, {"label", "x"}, {"url", "https://example.org"}},
      {{"id", std::string(33, 'l')}, {"label", "x"}, {"url", "https://example.org"}},
      {{"id", std::string(32, 'l')}, {"label", std::string(50, 'L')}, {"detail", std::string(70, 'd')},
       {"url", "https://example.org/x"}},
      "not an object",
  };
  // These overrun the limit of 16 links: two are kept from above, so 14 follow, more-0 to more-13.
  for (int i = 0; i < 20; ++i) {
    elements.push_back({{"id", fmt::format("more-{}", i)}, {"label", "m"}, {"url", "https://example.org"}});
  }
  std::vector<json::Value> values;
  for (const auto& e : elements) values.push_back(value_of(e));
  LogCapture capture;
  std::set<std::string> used{"taken-by-a-news-item"};
  auto links = validate_links(values, used);
  // Unlike news items, links that cannot be read give no warning.
  EXPECT_TRUE(capture.lines().empty());
  ASSERT_EQ(links.size(), 16u);
  EXPECT_EQ(links[0], (LinkItem{"site", "Site", std::nullopt, "https://example.org/"}));
  EXPECT_EQ(links[1], (LinkItem{std::string(32, 'l'), std::string(40, 'L'), std::string(60, 'd'),
                                "https://example.org/x"}));
  EXPECT_EQ(links[2].id, "more-0");
  EXPECT_EQ(links[15].id, "more-13");
}

TEST(Links, IdsAreSeparateFromNewsIds) {
  // A validator knows only the set passed to it, so two sets let a link and a news item share an
  // id.
  std::set<std::string> news_ids;
  ASSERT_TRUE(validate_news_item(value_of(news("shared")), news_ids, kBase));
  std::set<std::string> link_ids;
  std::vector<json::Value> values{value_of({{"id", "shared"}, {"label", "x"}, {"url", "https://example.org"}})};
  EXPECT_EQ(validate_links(values, link_ids).size(), 1u);
}

}  // namespace
}  // namespace tamberol::core
