#include "services/remote_assist_api.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/tokens/jwt/base64url.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_server.h"

namespace services {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One request as the fake service saw it.
struct Seen {
  std::string method, target, host, authorization, cookie, content_type, body;
};

// What the fake service answers to one request.
struct Reply {
  int status;
  std::string body;
  std::vector<std::string> set_cookies;
};

Reply Answer(int status, std::string body, std::vector<std::string> set_cookies = {}) {
  return Reply{status, std::move(body), std::move(set_cookies)};
}
Reply Ok(std::string body = "{}", std::vector<std::string> set_cookies = {}) {
  return Answer(200, std::move(body), std::move(set_cookies));
}

// The remote-assist service on loopback: HTTPS for localhost and acme.localhost, every POST and
// PATCH recorded and answered from a script (200 "{}" when the script is empty).
class FakeRAService {
 public:
  FakeRAService() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply = Ok();
      {
        std::lock_guard lock(mu_);
        seen_.push_back(Seen{req.method, req.target, req.get_header_value("Host"),
                             req.get_header_value("Authorization"), req.get_header_value("Cookie"),
                             req.get_header_value("Content-Type"), req.body});
        if (!script_.empty()) {
          reply = script_.front();
          script_.pop_front();
        }
      }
      res.status = reply.status;
      for (const auto& c : reply.set_cookies) res.set_header("Set-Cookie", c);
      res.set_content(reply.body, "application/json");
    };
    server_.server().Post(".*", handler);
    server_.server().Patch(".*", handler);
    server_.Start();
  }

  void Script(std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    script_.insert(script_.end(), replies.begin(), replies.end());
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  Seen Last() {
    std::lock_guard lock(mu_);
    return seen_.empty() ? Seen{} : seen_.back();
  }
  // "https://<host>:<port>/"
  std::string Base(const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(server_.port()) + "/";
  }
  std::string HostPort(const std::string& host = "localhost") const {
    return host + ":" + std::to_string(server_.port());
  }
  const std::string& ca_file() const { return ca_.cert_file(); }

 private:
  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path()};
  testsupport::TestHttpServer server_{ca_.IssueServer("ra", {"localhost", "acme.localhost"})};
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::deque<Reply> script_;
};

// A token with the given claims and a signature nobody checks.
std::string Token(const std::string& claims_json) {
  using common::jwt::EncodeSegment;
  return EncodeSegment(R"({"alg":"RS256","typ":"JWT"})") + "." + EncodeSegment(claims_json) + "." +
         EncodeSegment("signature");
}

// The device description this process sends.
std::string DeviceJSON(const std::string& serial) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const passwd* pw = getpwuid(getuid());
  return std::string(R"({"systemInfo":{"hostname":")") + host + R"(","serialno":")" + serial +
         R"("},"userInfo":{"id":")" + std::to_string(getuid()) + R"(","name":")" + pw->pw_name + R"("}})";
}

class RemoteAssistAPITest : public ::testing::Test {
 protected:
  // A client of the fake service with the configured base URL `base` (default: the service on
  // localhost), the EU-region base URL "<service>/eu/", 5 attempts and recorded pauses.
  std::shared_ptr<RemoteAssistAPI> Client(std::string base = "") {
    if (base.empty()) base = service_.Base();
    auto cfg = std::make_shared<config::RemoteAssistAPIConfig>("Bearer", base, "prd", "api/v1/rasessions/", 5, 5s);
    RemoteAssistAPIOptions options{
        .client = httpclient::NewClient({.ca_file = service_.ca_file()}),
        .pause = [this](std::chrono::nanoseconds d) {
          std::lock_guard lock(mu_);
          pauses_.push_back(d);
        },
        .euBaseURL = service_.Base() + "eu/",
    };
    return NewRemoteAssistAPI(cfg, "SN-42", options);
  }

  std::string Sessions(const std::string& host = "localhost") {
    return service_.Base(host) + "api/v1/rasessions/";
  }

  FakeRAService service_;
  std::mutex mu_;
  std::vector<std::chrono::nanoseconds> pauses_;
};

TEST_F(RemoteAssistAPITest, JoinPostsTheDeviceWithTheToken) {
  auto api = Client();
  api->SetToken("tok-1");
  ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);

  Seen join = service_.Last();
  EXPECT_EQ(join.method, "POST");
  EXPECT_EQ(join.target, "/api/v1/rasessions/s-1/master");
  EXPECT_EQ(join.authorization, "Bearer tok-1");
  EXPECT_EQ(join.cookie, "");
  EXPECT_EQ(join.content_type, "application/json");
  EXPECT_EQ(join.body, DeviceJSON("SN-42"));
}

TEST_F(RemoteAssistAPITest, LaunchTokenRequestCarriesTheSessionNumberTwice) {
  auto api = Client();
  service_.Script({Ok(R"({"token":"launch-7","expires":3})")});
  auto token = api->GetLaunchToken("s-1", "3");
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(*token, "launch-7");

  Seen req = service_.Last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v1/rasessions/s-1/launchtoken");
  EXPECT_EQ(req.body, R"({"id":"3","name":"3"})");
}

TEST_F(RemoteAssistAPITest, LaunchTokenReplies) {
  auto api = Client();
  service_.Script({Ok(R"({"other":"x"})"), Ok("<html>")});
  auto missing = api->GetLaunchToken("s-1", "1");
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_EQ(*missing, "");

  auto malformed = api->GetLaunchToken("s-1", "1");
  ASSERT_FALSE(malformed.ok());
  EXPECT_THAT(malformed.error().message(), StartsWith("err unamrshalling : json: "));
}

TEST_F(RemoteAssistAPITest, EndSendsReasonDeviceAndStatus) {
  auto api = Client();
  api->SetToken("tok-1");
  ASSERT_EQ(api->EndSession("s-1", 305, "Failed to launch the app on the device"), std::nullopt);

  Seen end = service_.Last();
  EXPECT_EQ(end.method, "PATCH");
  EXPECT_EQ(end.target, "/api/v1/rasessions/s-1");
  EXPECT_EQ(end.authorization, "Bearer tok-1");
  EXPECT_EQ(end.body, R"({"endReason":{"code":305,"message":"Failed to launch the app on the device"},"master":)" +
                          DeviceJSON("SN-42") + R"(,"status":"ended"})");
}

TEST_F(RemoteAssistAPITest, CookiesReplaceTheTokenUntilAnEndSucceeds) {
  auto api = Client();
  api->SetToken("tok-1");
  service_.Script({Ok("{}", {"sid=abc; Path=/; HttpOnly", "lb=n2"}), Ok(R"({"Token":"lt"})"), Ok(), Ok()});
  ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);
  ASSERT_TRUE(api->GetLaunchToken("s-1", "1").ok());
  ASSERT_EQ(api->EndSession("s-1", 306, "m"), std::nullopt);
  ASSERT_EQ(api->JoinSession("s-2"), std::nullopt);

  auto seen = service_.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].authorization, "Bearer tok-1");
  for (int i : {1, 2}) {
    EXPECT_EQ(seen[i].cookie, "sid=abc; lb=n2") << i;
    EXPECT_EQ(seen[i].authorization, "") << i;
  }
  EXPECT_EQ(seen[3].cookie, "");
  EXPECT_EQ(seen[3].authorization, "Bearer tok-1");
}

TEST_F(RemoteAssistAPITest, FailedRepliesStillSetCookiesAndKeepThemAfterAFailedEnd) {
  auto api = Client();
  api->SetToken("tok-1");
  service_.Script({Answer(500, "no", {"sid=from-error"}), Answer(404, "gone"), Ok()});
  EXPECT_NE(api->JoinSession("s-1"), std::nullopt);
  EXPECT_NE(api->EndSession("s-1", 300, "m"), std::nullopt);
  ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);

  auto seen = service_.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].cookie, "sid=from-error");
  EXPECT_EQ(seen[2].cookie, "sid=from-error");
  EXPECT_EQ(seen[2].authorization, "");

  api->ResetCookie();
  ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);
  EXPECT_EQ(service_.Last().authorization, "Bearer tok-1");
  EXPECT_EQ(service_.Last().cookie, "");
}

TEST_F(RemoteAssistAPITest, OnlyStatus200Succeeds) {
  auto api = Client();
  const std::string join_url = Sessions() + "s-1/master";
  struct Case {
    Reply reply;
    std::string error;
  } cases[] = {
      {Answer(201, R"({"id":"created"})"),
       "err http call " + join_url + " : err status code is not ok " + join_url + R"(, {"id":"created"})"},
      {Answer(204, ""), "err http call " + join_url + " : err status code is not ok " + join_url + ", "},
      {Answer(401, "denied"),
       "err http call " + join_url + " : err status code is not ok " + join_url + ", denied"},
  };
  for (const auto& c : cases) {
    service_.Script({c.reply});
    auto err = api->JoinSession("s-1");
    ASSERT_NE(err, std::nullopt) << c.reply.status;
    EXPECT_EQ(err->message(), c.error);
  }
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(RemoteAssistAPITest, GatewayStatusesAreRetriedWithTheConfiguredCountAndPause) {
  auto api = Client();
  service_.Script({Answer(503, ""), Answer(502, ""), Ok(R"({"Token":"lt"})")});
  auto token = api->GetLaunchToken("s-1", "1");
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(*token, "lt");
  auto seen = service_.Requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) EXPECT_EQ(s.body, R"({"id":"1","name":"1"})");
  EXPECT_EQ(pauses_, (std::vector<std::chrono::nanoseconds>{5s, 5s}));

  pauses_.clear();
  service_.Script(std::vector<Reply>(5, Answer(504, "busy")));
  auto err = api->JoinSession("s-1");
  ASSERT_NE(err, std::nullopt);
  const std::string url = Sessions() + "s-1/master";
  EXPECT_EQ(err->message(), "err http call " + url + " : err client do " + url + " : err status code 504, retrying");
  EXPECT_EQ(service_.Requests().size(), 8u);
  EXPECT_EQ(pauses_.size(), 4u);
}

TEST_F(RemoteAssistAPITest, TransportAndRequestErrors) {
  // Nothing listens on the port of a closed socket.
  int refused_port;
  {
    testsupport::SilentListener probe;
    refused_port = probe.port();
  }
  auto unreachable = Client("https://localhost:" + std::to_string(refused_port) + "/");
  auto err = unreachable->JoinSession("s-1");
  ASSERT_NE(err, std::nullopt);
  const std::string url = "https://localhost:" + std::to_string(refused_port) + "/api/v1/rasessions/s-1/master";
  EXPECT_THAT(err->message(), StartsWith("err http call " + url + " : err client do " + url + " : "));
  EXPECT_EQ(pauses_.size(), 4u);

  auto unparsable = Client("https://[::1/");
  err = unparsable->EndSession("s-1", 300, "m");
  ASSERT_NE(err, std::nullopt);
  EXPECT_THAT(err->message(), StartsWith("err creating new http request https://[::1/api/v1/rasessions/s-1 : parse "));
}

TEST_F(RemoteAssistAPITest, BaseURLFollowsTheTokensClaims) {
  struct Case {
    std::string claims, host, path_prefix;
  } cases[] = {
      {R"({"sub":"x"})", service_.HostPort(), "/api/"},
      {R"({"env":"prd02"})", service_.HostPort(), "/eu/api/"},
      {R"({"env":"prd"})", service_.HostPort(), "/api/"},
      {R"({"tenant":"acme"})", service_.HostPort("acme.localhost"), "/api/"},
      {R"({"tenant":"acme","env":"prd02"})", service_.HostPort("acme.localhost"), "/api/"},
      {R"({"tenant":"","env":"prd02"})", service_.HostPort(), "/eu/api/"},
      {R"({"tenant":null})", service_.HostPort(), "/api/"},
      // A tenant that is not one host label never reaches the URL.
      {R"({"tenant":"evil.example/x?"})", service_.HostPort(), "/api/"},
      {R"({"tenant":"evil.example:443/x#"})", service_.HostPort(), "/api/"},
  };
  auto api = Client();
  for (const auto& c : cases) {
    ASSERT_EQ(api->SetNewBaseURLFromToken(Token(c.claims)), std::nullopt) << c.claims;
    ASSERT_EQ(api->JoinSession("s-1"), std::nullopt) << c.claims;
    Seen join = service_.Last();
    EXPECT_EQ(join.host, c.host) << c.claims;
    EXPECT_EQ(join.target, c.path_prefix + "v1/rasessions/s-1/master") << c.claims;
  }
}

TEST_F(RemoteAssistAPITest, ATokenThatIsNoJWTLeavesTheBaseURL) {
  auto api = Client();
  ASSERT_EQ(api->SetNewBaseURLFromToken(Token(R"({"tenant":"acme"})")), std::nullopt);
  for (const std::string bad : {"not-a-jwt", "a.b", "", "!!.e30.x"}) {
    auto err = api->SetNewBaseURLFromToken(bad);
    ASSERT_NE(err, std::nullopt) << bad;
    ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);
    EXPECT_EQ(service_.Last().host, service_.HostPort("acme.localhost")) << bad;
  }
  EXPECT_EQ(api->SetNewBaseURLFromToken("not-a-jwt")->message(), "token contains an invalid number of segments");
}

TEST_F(RemoteAssistAPITest, TenantRuleNeedsAnHTTPSBaseURL) {
  // A configured base URL too short for "https://" is used as it is (and cannot be reached).
  auto api = Client("https:/");
  ASSERT_EQ(api->SetNewBaseURLFromToken(Token(R"({"tenant":"acme"})")), std::nullopt);
  auto err = api->JoinSession("s-1");
  ASSERT_NE(err, std::nullopt);
  EXPECT_THAT(err->message(), HasSubstr(" https:/api/v1/rasessions/s-1/master : "));
  EXPECT_THAT(err->message(), Not(HasSubstr("acme")));
}

TEST_F(RemoteAssistAPITest, SessionIdIsOnePathSegment) {
  auto api = Client();
  struct Case {
    std::string id, join_target, end_target;
  } cases[] = {
      {"../x?y#z", "/api/v1/rasessions/..%2Fx%3Fy%23z/master", "/api/v1/rasessions/..%2Fx%3Fy%23z"},
      {"..", "/api/v1/rasessions/%2E%2E/master", "/api/v1/rasessions/%2E%2E"},
      {"a/b/../../..", "/api/v1/rasessions/a%2Fb%2F..%2F..%2F../master", "/api/v1/rasessions/a%2Fb%2F..%2F..%2F.."},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(api->JoinSession(c.id), std::nullopt) << c.id;
    EXPECT_EQ(service_.Last().target, c.join_target);
    ASSERT_EQ(api->EndSession(c.id, 300, "m"), std::nullopt) << c.id;
    EXPECT_EQ(service_.Last().target, c.end_target);
  }
}

// Workflows, the session monitor and the IPC server share one client: requests, replies that set
// cookies and the setters run at once. Under ThreadSanitizer this shows the per-session values are
// free of data races; every request still carries one consistent form of authorisation.
TEST_F(RemoteAssistAPITest, ConcurrentUseIsSafe) {
  auto api = Client();
  const std::string tenant_token = Token(R"({"tenant":"acme"})");
  const std::string plain_token = Token(R"({})");
  std::vector<Reply> replies;
  for (int i = 0; i < 40; ++i) replies.push_back(i % 3 ? Ok() : Ok("{}", {"sid=c" + std::to_string(i)}));
  service_.Script(replies);

  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> setters;
  for (int t = 0; t < 2; ++t) {
    setters.emplace_back([&, t] {
      for (int i = 0; !done; ++i) {
        api->SetToken("tok-set-" + std::to_string(t));
        if (api->SetNewBaseURLFromToken(i % 2 ? tenant_token : plain_token)) ++failures;
        api->ResetCookie();
      }
    });
  }
  std::vector<std::thread> callers;
  for (int t = 0; t < 2; ++t) {
    callers.emplace_back([&, t] {
      const std::string id = "s-" + std::to_string(t);
      for (int i = 0; i < 10; ++i) {
        api->SetToken("tok-" + std::to_string(t));
        if (api->JoinSession(id)) ++failures;
        if (!api->GetLaunchToken(id, "1").ok()) ++failures;
        if (api->EndSession(id, 307, "m")) ++failures;
      }
    });
  }
  for (auto& th : callers) th.join();
  done = true;
  for (auto& th : setters) th.join();

  EXPECT_EQ(failures.load(), 0);
  auto seen = service_.Requests();
  ASSERT_EQ(seen.size(), 60u);
  for (const auto& s : seen) {
    if (s.cookie.empty()) {
      EXPECT_THAT(s.authorization, StartsWith("Bearer tok-"));
    } else {
      EXPECT_THAT(s.cookie, StartsWith("sid=c"));
      EXPECT_EQ(s.authorization, "");
    }
    EXPECT_TRUE(s.host == service_.HostPort() || s.host == service_.HostPort("acme.localhost")) << s.host;
  }
}

}  // namespace
}  // namespace services
