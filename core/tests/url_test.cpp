/*
 * Checks the URL parser: the parts and normalised text it gives, the kinds of host, joining
 * references to a base, and the reasons for refusing a text. Most tests go through parse_ok, which
 * reports a parse failure and carries on, while the refusal cases call Url::parse directly to look
 * at the error.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/url/url.h"

namespace {

using tamberol::core::url::Host;
using tamberol::core::url::parse_error_text;
using tamberol::core::url::Url;

Url parse_ok(const std::string& text) {
  auto url = Url::parse(text);
  // url.error() is read only if the expectation fails, as gtest builds the message just then.
  EXPECT_TRUE(url.has_value()) << text << ": " << parse_error_text(url.error());
  // After a failure a fixed valid address is returned, so the caller's checks can go on without
  // reading an empty result.
  return url ? *url : *Url::parse("http://invalid.test/");
}

TEST(Url, GivesItsPartsInNormalisedForm) {
  // Outer blanks and the newline are trimmed, scheme and host lower-cased, and the user name and
  // password left as written. In the path "." vanishes and ".." removes "b", so /a/./b/../c
  // becomes /a/c.
  Url url = parse_ok("  HTTPS://User:Pw@Ex.COM:443/a/./b/../c?q=1#top\n");
  EXPECT_EQ(url.href(), "https://User:Pw@ex.com/a/c?q=1#top");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_TRUE(url.is_special());
  EXPECT_EQ(url.username(), "User");
  EXPECT_EQ(url.password(), "Pw");
  ASSERT_TRUE(url.host().has_value());
  EXPECT_EQ(url.host()->kind, Host::Kind::domain);
  EXPECT_EQ(url.hostname(), "ex.com");
  // 443 is the default for https, so it is dropped from the address and only port_or_default()
  // still gives it.
  EXPECT_EQ(url.port(), std::nullopt);
  EXPECT_EQ(url.port_or_default(), 443);
  EXPECT_EQ(url.pathname(), "/a/c");
  EXPECT_EQ(url.query(), "q=1");
  EXPECT_EQ(url.fragment(), "top");

  Url bare = parse_ok("http://ex.com");
  EXPECT_EQ(bare.href(), "http://ex.com/");
  EXPECT_EQ(bare.query(), std::nullopt);
  EXPECT_EQ(bare.fragment(), std::nullopt);
  // A bare "?" or "#" gives a part that is present but empty, unlike the absent parts above.
  EXPECT_EQ(parse_ok("http://ex.com/?#").query(), "");
  EXPECT_EQ(parse_ok("http://ex.com/?#").fragment(), "");
}

TEST(Url, TellsHostKindsApart) {
  struct Case {
    const char* input;
    Host::Kind kind;
    const char* hostname;
  };
  // The first literal is split because "c" is a hex digit and would be read as part of \xBC. In
  // 0x7f.1 the last number fills the remaining three bytes, giving 127.0.0.1. The sc scheme is not
  // special, so its host keeps its capitals and its %41.
  const Case cases[] = {
      {"https://B\xC3\xBC" "cher.example/", Host::Kind::domain, "xn--bcher-kva.example"},
      {"http://0x7f.1/", Host::Kind::ipv4, "127.0.0.1"},
      {"http://[0:0::1]:8080/", Host::Kind::ipv6, "[::1]"},
      {"sc://Opaque%41/", Host::Kind::opaque, "Opaque%41"},
      {"file:///etc/hosts", Host::Kind::empty, ""},
  };
  for (const Case& c : cases) {
    Url url = parse_ok(c.input);
    ASSERT_TRUE(url.host().has_value()) << c.input;
    EXPECT_EQ(url.host()->kind, c.kind) << c.input;
    EXPECT_EQ(url.hostname(), c.hostname) << c.input;
  }
  EXPECT_FALSE(parse_ok("mailto:someone@example.com").host().has_value());
  EXPECT_TRUE(parse_ok("mailto:someone@example.com").has_opaque_path());
}

TEST(Url, JoinsReferencesToABase) {
  // The slash at the end matters: without it "live" would count as a file name and be replaced by
  // the reference. From here "../../x" drops "live" and "files" and gives /x.
  Url base = parse_ok("https://cdn.example/files/live/");
  EXPECT_EQ(base.join("manifests/ab.json")->href(), "https://cdn.example/files/live/manifests/ab.json");
  EXPECT_EQ(base.join("../../x")->href(), "https://cdn.example/x");
  EXPECT_EQ(base.join("//other.example/y")->href(), "https://other.example/y");
  EXPECT_EQ(base.join("?q")->href(), "https://cdn.example/files/live/?q");
  EXPECT_EQ(base.join("http://elsewhere/")->href(), "http://elsewhere/");
}

TEST(Url, ReportsWhyATextIsNoUrl) {
  // A mailto path is not divided into segments, so there is nothing a relative path could be
  // joined to.
  auto opaque_base = *Url::parse("mailto:x@example.com");
  EXPECT_EQ(Url::parse("other", &opaque_base).error(),
            tamberol::core::url::ParseError::relative_url_with_opaque_base);

  struct Case {
    const char* input;
    const char* reason;
  };
  // Several rows lie just past a limit: port 65536 is one above the highest, and 256 does not fit
  // a byte of an IPv4 address. %2F is decoded before the host is checked and gives a forbidden
  // slash. \xE2\x80\x8D is the zero-width joiner, and \xFF is not UTF-8.
  const Case cases[] = {
      {"/manifests/a.json", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://ex.com:65536/", "invalid port number"},
      {"https://ex.com:8o/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://a<b/", "invalid domain character"},
      {"https://ex%2Fample.com/", "invalid domain character"},
      {"https://a\xE2\x80\x8D.com/", "invalid international domain name"},
      {"https://\xFF/", "invalid international domain name"},
  };
  for (const Case& c : cases) {
    auto url = Url::parse(c.input);
    // Stops at the first text that parses, since there would be no error to read on the next line.
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(parse_error_text(url.error()), c.reason) << c.input;
  }
}

TEST(Url, EscapesBytesThatAreNotUtf8) {
  // Each stray byte is escaped as it is, 0xFF to %FF, in path, query and fragment alike, rather
  // than turned into a replacement character.
  EXPECT_EQ(parse_ok("https://ex.com/\xFF?\xFE#\xFD").href(), "https://ex.com/%FF?%FE#%FD");
}

}  // namespace
