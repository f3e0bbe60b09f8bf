#include "release/site.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morvane {
namespace {

struct UrlCase {
  std::string url;
  std::string refusal;  // a part of the error message; empty: accepted
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class SiteUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(SiteUrlTest, AcceptsHttpsAndLoopbackHttpOnly) {
  const UrlCase& c = GetParam();
  auto checked = checkSiteUrl(c.url);
  if (c.refusal.empty()) {
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
    return;
  }
  ASSERT_FALSE(checked.has_value()) << c.url;
  EXPECT_TRUE(is(checked.error(), errc::invalid_argument));
  EXPECT_NE(checked.error().message().find(c.refusal), std::string::npos)
      << checked.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SiteUrlTest,
    testing::Values(
        UrlCase{"https://game.example", ""}, UrlCase{"https://game.example:8443", ""},
        UrlCase{"https://game.example/mirror/eu", ""}, UrlCase{"https://[2001:db8::1]:443", ""},
        UrlCase{"http://127.0.0.1:8080", ""}, UrlCase{"http://127.9.0.1", ""},
        UrlCase{"http://localhost:8080", ""}, UrlCase{"http://LOCALHOST", ""},
        UrlCase{"http://[::1]:8080", ""},
        UrlCase{"http://game.example", "http is only for trials on this machine"},
        UrlCase{"http://10.0.0.5:8080", "http is only for trials on this machine"},
        UrlCase{"http://128.0.0.1", "http is only for trials on this machine"},
        UrlCase{"http://127.0.0.1.evil.example", "http is only for trials on this machine"},
        UrlCase{"http://localhost.evil.example", "http is only for trials on this machine"},
        UrlCase{"http://127.0.0.1@evil.example", "no user name or password"},
        UrlCase{"https://user:secret@game.example", "no user name or password"},
        UrlCase{"https://game.example/", "must not end with \"/\""},
        UrlCase{"https://game.example/eu/", "must not end with \"/\""},
        UrlCase{"https://game.example?x=1", "no query"},
        UrlCase{"https://game.example/a#top", "no fragment"},
        UrlCase{"ftp://game.example", "must begin with https://"},
        UrlCase{"game.example", "must begin with https://"},
        UrlCase{"HTTPS://game.example", "must begin with https://"},
        UrlCase{"https://", "names no host"}, UrlCase{"https://:8443", "names no host"},
        UrlCase{"https://game.example:0", "port"}, UrlCase{"https://game.example:65536", "port"},
        UrlCase{"https://game.example:http", "port"},
        UrlCase{"https://game .example", "blanks or control characters"},
        UrlCase{"https://game.example\n", "blanks or control characters"}));

}  // namespace
}  // namespace morvane
