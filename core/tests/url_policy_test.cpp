/*
 * Checks which addresses the URL policy accepts, in what normalised form, and with what reason it
 * refuses the rest. Two shared policies, one for https alone and one that also admits plain http
 * and an IPv4 address, run through one table of cases. Further tests pin down the error a refusal
 * carries and how host names are matched against the allowed ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/trust/url_policy.h"

namespace {

using tamberol::core::error_text;
using tamberol::core::ErrorKind;
using tamberol::core::trust::check_url;
using tamberol::core::trust::host_allowed;
using tamberol::core::trust::UrlPolicy;

// The second field decides whether http and IPv4 hosts are admitted. Even when it is true, the
// host must still be in the list.
const UrlPolicy secure{{"files.example"}, false};
const UrlPolicy insecure{{"files.example", "127.0.0.1"}, true};

struct Case {
  const char* text;
  const UrlPolicy* policy;
  const char* outcome;  // the normalised address, or the reason of the refusal
};

TEST(UrlPolicy, AcceptsOrRefusesEachAddressForItsReason) {
  const Case cases[] = {
      {"https://files.example/live", &secure, "https://files.example/live"},
      {"https://a.b.cdn.files.example/", &secure, "https://a.b.cdn.files.example/"},
      {"https://CDN.Files.EXAMPLE", &secure, "https://cdn.files.example/"},
      {"https://files.example:8443/x", &secure, "https://files.example:8443/x"},
      {"https://files.example:443/x", &secure, "https://files.example/x"},
      {"https://evilfiles.example/", &secure, "host is not allowlisted"},
      {"https://files.example./", &secure, "host is not allowlisted"},
      {"https://files.example.evil/", &secure, "host is not allowlisted"},
      {"http://files.example/", &secure, "scheme must be https"},
      {"ftp://files.example/", &secure, "scheme must be https"},
      {"mailto:ops@files.example", &secure, "scheme must be https"},
      {"https://user@files.example/", &secure, "credentials are not allowed"},
      {"https://:secret@files.example/", &secure, "credentials are not allowed"},
      {"https://files.example/x?", &secure, "query and fragment are not allowed"},
      {"https://files.example/x#", &secure, "query and fragment are not allowed"},
      {"https://files.example/x?a=1", &secure, "query and fragment are not allowed"},
      {"https://[::1]/", &secure, "host must be a domain name"},
      {"https://127.0.0.1/", &secure, "host must be a domain name"},
      {"files.example/live", &secure, "relative URL without a base"},
      {"", &secure, "relative URL without a base"},
      {"https://", &secure, "empty host"},
      {"https://files.example:99999/", &secure, "invalid port number"},
      // Insecure transport, as for the local operator service.
      {"http://files.example/", &insecure, "http://files.example/"},
      {"http://127.0.0.1:8080/cdn", &insecure, "http://127.0.0.1:8080/cdn"},
      {"http://0x7f.0.0.1/", &insecure, "http://127.0.0.1/"},
      {"http://127.0.0.2/", &insecure, "host is not allowlisted"},
      {"http://[::1]:8080/", &insecure, "host must be a domain name"},
      {"ws://files.example/", &insecure, "scheme must be https"},
  };
  for (const Case& c : cases) {
    auto result = check_url(*c.policy, c.text, "download location");
    // A wrong verdict fails either way: an accepted address does not equal a reason, and a
    // refusal's details do not end in an address.
    if (result) {
      EXPECT_EQ(result->href(), c.outcome) << c.text;
      continue;
    }
    EXPECT_EQ(result.error().details, std::string(c.text) + ": " + c.outcome);
  }
}

TEST(UrlPolicy, RefusalNamesTheLabelAndRepeatsTheTextAsGiven) {
  // Parsing trims the blanks and lower-cases the scheme and host, but the message must show the
  // text untouched. That is why two spaces follow "(untrusted_url):" below, one from the format
  // and one from the text.
  auto result = check_url(secure, " HTTP://Files.Example/ ", "login address");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::invalid_data);
  EXPECT_EQ(result.error().code, "untrusted_url");
  EXPECT_FALSE(result.error().retryable);
  EXPECT_EQ(error_text(result.error()),
            "The server sent an untrusted login address. (untrusted_url):  HTTP://Files.Example/ : scheme must be https");
}

TEST(UrlPolicy, MatchesHostsOnDotBoundaries) {
  // The host is lower-cased before the comparison.
  EXPECT_TRUE(host_allowed({"files.example"}, "FILES.example"));
  // One matching entry is enough, and a subdomain matches because a dot stands before the entry.
  // In "xfiles.example" below, the character before it is an x, so it is refused.
  EXPECT_TRUE(host_allowed({"other.test", "files.example"}, "x.files.example"));
  EXPECT_FALSE(host_allowed({"files.example"}, "xfiles.example"));
  EXPECT_FALSE(host_allowed({}, "files.example"));
  // Entries are compared as stored: an upper-case entry never matches the lower-cased host.
  EXPECT_FALSE(host_allowed({"Files.example"}, "files.example"));
  // An empty entry admits nothing, not even a host ending in a dot.
  EXPECT_FALSE(host_allowed({""}, "evil.test."));
  EXPECT_FALSE(host_allowed({"", "files.example"}, ""));
}

}  // namespace
