// The NTLM login end to end: the request driver against a loopback site that asks for NTLM and
// checks the answer with the tests' own acceptor, over plain HTTP and through a TLS front. The
// acceptor binds the login to the connection of its challenge, so a login that passes used one
// connection for all its legs.
#include <gtest/gtest.h>

#include <string>

#include "net/certificate.h"
#include "tests/http/driver_test_util.h"
#include "tests/support/ntlm_site.h"
#include "tests/support/test_support.h"
#include "tests/support/tls_test_pki.h"

namespace quillon::testing {
namespace {

const char kPage[] = "<html><head><title>Staging</title></head><body>in</body></html>";

struct NtlmCase {
  const char* name;
  const char* login;
  const char* password;
  bool succeeds;
  int status;
  const char* logLine;
};

const NtlmCase kCases[] = {
    {"good credentials", "STAGING\\crawler", "Secret#1", true, 200, "Authenticated: 1"},
    {"slash as separator", "STAGING/crawler", "Secret#1", true, 200, "NtlmDomain: STAGING"},
    {"wrong password", "STAGING\\crawler", "secret#1", false, 401, "SendFinalResponseStatus: 401"},
    {"no domain", "crawler", "Secret#1", false, 401, "NTLM Authentication failed, no domain."},
};

class NtlmSiteTest : public ::testing::TestWithParam<bool> {
 protected:
  NtlmSiteTest() { ServeBehindNtlm(server_, "/", {"crawler", "STAGING", "Secret#1"}, kPage); }

  // The site's address, through the TLS front when the parameter says so.
  std::string Url() {
    if (!GetParam()) return server_.Url("/");
    if (!front_) {
      std::string dir = FreshDir("ntlm-pki");
      TestPki pki(dir);
      CertOptions options;
      options.subject = {{"CN", "127.0.0.1"}};
      options.ips = {"127.0.0.1"};
      IssuedCert cert = pki.Issue("site", options);
      front_ = std::make_unique<TlsFront>(server_.port(), cert.certFile, cert.keyFile);
    }
    return front_->isRunning() ? front_->Url("/") : "";
  }

  HttpFixtureServer server_;
  std::unique_ptr<TlsFront> front_;
};

TEST_P(NtlmSiteTest, LoginsAnswerAsTheCredentialsDeserve) {
  for (const NtlmCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string url = Url();
    if (url.empty()) GTEST_SKIP() << "socat is not installed";
    ShortTimeouts timeouts;
    Fetcher f;
    f.settings.ntlmEnabled = true;
    f.settings.login.assign(c.login);
    f.settings.password.assign(c.password);
    const size_t connectionsBefore = server_.ConnectionCount();
    EXPECT_EQ(f.fetch(url), c.succeeds) << f.logText();
    EXPECT_EQ(f.status(), c.status);
    EXPECT_NE(f.logText().find(c.logLine), std::string::npos) << f.logText();
    EXPECT_TRUE(f.settings.ntlmAuthorization.isEmpty());
    if (c.succeeds) {
      EXPECT_EQ(f.bodyText(), kPage);
      // The anonymous request, the NEGOTIATE and the AUTHENTICATE on one connection.
      EXPECT_EQ(server_.ConnectionCount() - connectionsBefore, 1u);
    }
  }
}

TEST(BasicFallbackTest, ServerAskingForBasicGetsTheLoginOnceWhileNtlmIsEnabled) {
  HttpFixtureServer server;
  server.AddHandler("/", [](int fd, const HttpFixtureServer::Request& request) {
    // "STAGING\crawler:Secret#1" in Base64.
    const bool good =
        request.head.find("Authorization: Basic U1RBR0lOR1xjcmF3bGVyOlNlY3JldCMx\r\n") !=
        std::string::npos;
    HttpFixtureServer::SendAll(
        fd, good ? HttpFixtureServer::Response(200, "OK", kPage)
                 : HttpFixtureServer::Response(401, "Unauthorized", "",
                                               "WWW-Authenticate: Basic realm=\"staging\"\r\n"));
    return HttpFixtureServer::After::kKeepAlive;
  });
  ShortTimeouts timeouts;
  Fetcher f;
  f.settings.ntlmEnabled = true;
  f.settings.login.assign("STAGING\\crawler");
  f.settings.password.assign("Secret#1");
  ASSERT_TRUE(f.fetch(server.Url("/"))) << f.logText();
  EXPECT_EQ(f.status(), 200);
  EXPECT_EQ(f.bodyText(), kPage);
  EXPECT_TRUE(f.settings.ntlmEnabled);
  EXPECT_EQ(server.RequestCount(), 2u);
}

// http://host/ -> http://host:port/: the login runs on one connection to the target, and the
// next fetch of the first host gets its own connection back.
TEST(NtlmRedirectTest, LoginBehindARedirectToAnotherPortSharesOneConnection) {
  HttpFixtureServer entry;
  HttpFixtureServer site;
  ServeBehindNtlm(site, "/", {"crawler", "STAGING", "Secret#1"}, kPage);
  entry.AddResponse("/", HttpFixtureServer::Response(302, "Found", "",
                                                     "Location: " + site.Url("/") + "\r\n"),
                    HttpFixtureServer::After::kKeepAlive);
  entry.AddResponse("/again", HttpFixtureServer::Response(200, "OK", "again"),
                    HttpFixtureServer::After::kKeepAlive);
  ShortTimeouts timeouts;
  Fetcher f;
  f.settings.ntlmEnabled = true;
  f.settings.login.assign("STAGING\\crawler");
  f.settings.password.assign("Secret#1");
  ASSERT_TRUE(f.fetch(entry.Url("/"))) << f.logText();
  EXPECT_EQ(f.bodyText(), kPage);
  EXPECT_EQ(std::string(f.result.finalUrl.view()), site.Url("/"));
  // The redirect's own request, then the NEGOTIATE and the AUTHENTICATE on one connection.
  EXPECT_EQ(site.ConnectionCount(), 2u);
  ASSERT_TRUE(f.fetch(entry.Url("/again"))) << f.logText();
  EXPECT_EQ(f.bodyText(), "again");
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, NtlmSiteTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
}  // namespace quillon::testing
