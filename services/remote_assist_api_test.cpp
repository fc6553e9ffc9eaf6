/*
 * The tests run a real RemoteAssistAPI client over HTTPS against a simulator of the session
 * service. A test scripts replies for a route, calls the client, then checks the returned status
 * or value, the exact error text and the requests that the simulator recorded, which are numbered
 * from 1. Scripted replies are used up in order, one per request, after which the route's own
 * answer returns, so the number of replies in a script matters. Pauses between attempts are
 * recorded by the fixture instead of waited, and their number shows how many attempts a call made.
 */
#include "services/remote_assist_api.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/ra_sim_test_support.h"
#include "tests/support/test_server.h"

namespace services {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::RaSim;
using testing::Seen;
using testing::Token;

// Route keys of ra-sim's session routes.
const std::string kJoin = "POST /api/v1/rasessions/(.+)/master";
const std::string kLaunchToken = "POST /api/v1/rasessions/(.+)/launchtoken";
const std::string kEnd = "PATCH /api/v1/rasessions/(.+)";

// Scripted answers: a status with a body, or the route's own answer with a body and cookies.
rasim::Fault Answer(int status, std::string body, std::vector<std::string> set_cookies = {}) {
  rasim::Fault fault;
  fault.status = status;
  fault.body = std::move(body);
  fault.set_cookies = std::move(set_cookies);
  return fault;
}
rasim::Fault Normal(std::vector<std::string> set_cookies = {}) {
  rasim::Fault fault;
  fault.set_cookies = std::move(set_cookies);
  return fault;
}
// The status stays unset, so the route answers with its own one and only the body is replaced. The
// launch token tests depend on this to get past the status check and reach the parsing of the
// body.
rasim::Fault Body(std::string body) {
  rasim::Fault fault;
  fault.body = std::move(body);
  return fault;
}

// The device description this process sends.
std::string DeviceJSON(const std::string& serial) {
  // The zeroed buffer and the length of one byte less keep the name terminated even if gethostname
  // fills all the room it is given.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const passwd* pw = getpwuid(getuid());
  // The result is compared with the request body as text, so the order of the members and the lack
  // of spaces count. The user id is a JSON string although getuid returns a number.
  return std::string(R"({"systemInfo":{"hostname":")") + host + R"(","serialno":")" + serial +
         R"("},"userInfo":{"id":")" + std::to_string(getuid()) + R"(","name":")" + pw->pw_name + R"("}})";
}

class RemoteAssistAPITest : public ::testing::Test {
 protected:
  // A client of ra-sim with the configured base URL `base` (default: ra-sim as localhost), 5
  // attempts 5 seconds apart, pauses recorded instead of waited.
  std::shared_ptr<RemoteAssistAPI> Client(std::string base = "", base::Context abort = {}) {
    // An empty string stands for the simulator's address, because the port is known only at run
    // time and can't be a default argument.
    if (base.empty()) base = sim_.Base();
    auto cfg = std::make_shared<config::RemoteAssistAPIConfig>("Bearer", base, "prd", "api/v1/rasessions/", 5, 5s);
    RemoteAssistAPIOptions options{
        .client = httpclient::NewClient({.ca_file = sim_.ca_file()}),
        .pause = [this](std::chrono::nanoseconds d) {
          std::lock_guard lock(mu_);
          pauses_.push_back(d);
        },
        .euBaseURL = sim_.Base("127.0.0.1"),
        .abort = abort,
    };
    return NewRemoteAssistAPI(cfg, "SN-42", options);
  }

  // The base URL ends in a slash, so the path is appended without one of its own. Expected error
  // texts are built from this.
  std::string Sessions(const std::string& host = "localhost") { return sim_.Base(host) + "api/v1/rasessions/"; }

  // Returns a copy taken under the lock, so a test can compare it while other threads may still
  // add pauses.
  std::vector<std::chrono::nanoseconds> Pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }

  RaSim sim_;
  // Guards pauses_, since the pause callback runs on whichever thread makes the call.
  std::mutex mu_;
  std::vector<std::chrono::nanoseconds> pauses_;
};

TEST_F(RemoteAssistAPITest, JoinPostsTheDeviceWithTheToken) {
  auto api = Client();
  api->SetToken("tok-1");
  ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);

  Seen join = sim_.Request(1);
  EXPECT_EQ(join.method, "POST");
  EXPECT_EQ(join.target, "/api/v1/rasessions/s-1/master");
  EXPECT_EQ(join.host, sim_.HostPort());
  EXPECT_EQ(join.authorization, "Bearer tok-1");
  // No reply has set a cookie yet, so the token alone authorises this first request.
  EXPECT_EQ(join.cookie, "");
  EXPECT_EQ(join.content_type, "application/json");
  EXPECT_EQ(join.body, DeviceJSON("SN-42"));
}

// The one number passed as "3" fills both "id" and "name", each time as a string.
TEST_F(RemoteAssistAPITest, LaunchTokenRequestCarriesTheSessionNumberTwice) {
  auto api = Client();
  auto token = api->GetLaunchToken("s-1", "3");
  ASSERT_TRUE(token.ok()) << token.error().message();
  // The simulator builds its token from the session id in the path, so this also shows that the id
  // arrived.
  EXPECT_EQ(*token, "ra-sim-launch-token-s-1");

  Seen req = sim_.Request(1);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/api/v1/rasessions/s-1/launchtoken");
  EXPECT_EQ(req.body, R"({"id":"3","name":"3"})");
}

TEST_F(RemoteAssistAPITest, LaunchTokenReplies) {
  auto api = Client();
  // Three replies for three calls: a token spelt "Token" beside a member to be ignored, valid JSON
  // without a token, and a body that is no JSON.
  sim_.Script(kLaunchToken, {Body(R"({"Token":"launch-7","expires":3})"), Body(R"({"other":"x"})"), Body("<html>")});
  auto upper = api->GetLaunchToken("s-1", "1");
  ASSERT_TRUE(upper.ok()) << upper.error().message();
  EXPECT_EQ(*upper, "launch-7");

  // A reply without a token counts as a success with an empty string, so a caller can't take ok()
  // as proof that it holds a token.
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

  Seen end = sim_.Request(1);
  EXPECT_EQ(end.method, "PATCH");
  EXPECT_EQ(end.target, "/api/v1/rasessions/s-1");
  EXPECT_EQ(end.authorization, "Bearer tok-1");
  // The device description that a join sends as its whole body is nested here unchanged under
  // "master". The text comparison fixes the order endReason, master, status.
  EXPECT_EQ(end.body, R"({"endReason":{"code":305,"message":"Failed to launch the app on the device"},"master":)" +
                          DeviceJSON("SN-42") + R"(,"status":"ended"})");
}

TEST_F(RemoteAssistAPITest, CookiesReplaceTheTokenUntilAnEndSucceeds) {
  auto api = Client();
  api->SetToken("tok-1");
  // Only the name and value before the first semicolon are kept, and the cookies are joined in the
  // order received: "sid=abc; Path=/; HttpOnly" and "lb=n2" become "sid=abc; lb=n2".
  sim_.Script(kJoin, {Normal({"sid=abc; Path=/; HttpOnly", "lb=n2"})});
  ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);
  ASSERT_TRUE(api->GetLaunchToken("s-1", "1").ok());
  ASSERT_EQ(api->EndSession("s-1", 306, "m"), std::nullopt);
  ASSERT_EQ(api->JoinSession("s-2"), std::nullopt);

  auto seen = sim_.Requests(4);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].authorization, "Bearer tok-1");
  // Entries 1 and 2 are the launch token and the end. The end itself still travels with the
  // cookies; they are dropped only once it has succeeded.
  for (int i : {1, 2}) {
    EXPECT_EQ(seen[i].cookie, "sid=abc; lb=n2") << i;
    EXPECT_EQ(seen[i].authorization, "") << i;
  }
  // The join of s-2 falls back to the token set at the start, which the cookies had displaced but
  // not erased.
  EXPECT_EQ(seen[3].cookie, "");
  EXPECT_EQ(seen[3].authorization, "Bearer tok-1");
}

TEST_F(RemoteAssistAPITest, FailedRepliesStillSetCookiesAndKeepThemAfterAFailedEnd) {
  auto api = Client();
  api->SetToken("tok-1");
  // Status 500 is not retried, so this one scripted reply ends the call, and its cookie must be
  // stored although the call fails.
  sim_.Script(kJoin, {Answer(500, "no", {"sid=from-error"})});
  sim_.Script(kEnd, {Answer(404, "gone")});
  EXPECT_NE(api->JoinSession("s-1"), std::nullopt);
  EXPECT_NE(api->EndSession("s-1", 300, "m"), std::nullopt);
  // Both scripts are used up, so this join gets the normal answer. It still carries the cookie
  // because the end before it failed with 404.
  ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);

  auto seen = sim_.Requests(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].cookie, "sid=from-error");
  EXPECT_EQ(seen[2].cookie, "sid=from-error");
  EXPECT_EQ(seen[2].authorization, "");

  // Dropping the cookies by hand has the same effect as a successful end: the next request, the
  // fourth, uses the token again.
  api->ResetCookie();
  ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);
  EXPECT_EQ(sim_.Request(4).authorization, "Bearer tok-1");
  EXPECT_EQ(sim_.Request(4).cookie, "");
}

TEST_F(RemoteAssistAPITest, OnlyStatus200Succeeds) {
  auto api = Client();
  api->SetToken("tok-1");
  const std::string join_url = Sessions() + "s-1/master";
  // The reply body follows the URL after a comma and a space. For the 204 with its empty body the
  // message therefore ends in ", ".
  struct Case {
    rasim::Fault answer;
    std::string error;
  } cases[] = {
      {Answer(201, R"({"id":"created"})"),
       "err http call " + join_url + " : err status code is not ok " + join_url + R"(, {"id":"created"})"},
      {Answer(204, ""), "err http call " + join_url + " : err status code is not ok " + join_url + ", "},
      {Answer(401, "denied"), "err http call " + join_url + " : err status code is not ok " + join_url + ", denied"},
  };
  for (const auto& c : cases) {
    sim_.Script(kJoin, {c.answer});
    auto err = api->JoinSession("s-1");
    ASSERT_NE(err, std::nullopt) << *c.answer.status;
    EXPECT_EQ(err->message(), c.error);
  }
  // None of these statuses is tried again, so no pause may have been recorded over the three
  // cases.
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(RemoteAssistAPITest, GatewayStatusesAreRetriedWithTheConfiguredCountAndPause) {
  auto api = Client();
  api->SetToken("tok-1");
  // Two gateway errors and then a success make three attempts, with a pause of 5 seconds before
  // the second and the third.
  sim_.Script(kLaunchToken, {Answer(503, ""), Answer(502, ""), Body(R"({"Token":"lt"})")});
  auto token = api->GetLaunchToken("s-1", "1");
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(*token, "lt");
  auto seen = sim_.Requests(3);
  ASSERT_EQ(seen.size(), 3u);
  // A retry must send the whole body again, not the rest of one already read by the first attempt.
  for (const auto& s : seen) EXPECT_EQ(s.body, R"({"id":"1","name":"1"})");
  EXPECT_EQ(Pauses(), (std::vector<std::chrono::nanoseconds>{5s, 5s}));

  // Five replies match the five configured attempts. With four, the last attempt would get the
  // route's normal answer and the call would succeed.
  sim_.Script(kJoin, std::vector<rasim::Fault>(5, Answer(504, "busy")));
  auto err = api->JoinSession("s-1");
  ASSERT_NE(err, std::nullopt);
  const std::string url = Sessions() + "s-1/master";
  // When the attempts run out, the message wraps the failure of an attempt. Unlike the statuses
  // that are not retried, it leaves out the reply body "busy".
  EXPECT_EQ(err->message(), "err http call " + url + " : err client do " + url + " : err status code 504, retrying");
  EXPECT_EQ(sim_.Requests(8).size(), 8u);
  // The counts run over both calls: 3 + 5 = 8 requests, and 2 + 4 = 6 pauses, as no pause follows
  // the last attempt.
  EXPECT_EQ(Pauses().size(), 6u);
}

TEST_F(RemoteAssistAPITest, AReplyBodyOverTheLimitFailsTheCallAfterTheRetries) {
  auto api = Client();
  api->SetToken("tok-1");
  // One byte above the limit, the smallest body that has to be refused.
  const std::string too_big(httpclient::kMaxResponseBodyBytes + 1, 'x');
  // The calls return different types, so each is wrapped to give a plain status. The method is
  // written as it appears in the error text, "Post" rather than "POST".
  struct Case {
    std::string route, method, url;
    std::function<base::Status()> call;
  };
  const std::vector<Case> cases = {
      {kJoin, "Post", Sessions() + "s-1/master", [&] { return api->JoinSession("s-1"); }},
      {kLaunchToken, "Post", Sessions() + "s-1/launchtoken",
       [&]() -> base::Status {
         auto token = api->GetLaunchToken("s-1", "1");
         return token.ok() ? std::nullopt : base::Status(token.error());
       }},
      {kEnd, "Patch", Sessions() + "s-1", [&] { return api->EndSession("s-1", 300, "m"); }},
  };
  size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // The status is 200, so the size of the body alone makes the attempt fail. One reply is needed
    // for each of the five attempts.
    sim_.Script(c.route, std::vector<rasim::Fault>(5, Answer(200, too_big)));
    // Pauses pile up over the cases, so each case counts only those added since this point.
    const size_t pauses_before = Pauses().size();
    base::Status err = c.call();
    ASSERT_NE(err, std::nullopt);
    EXPECT_EQ(err->message(), "err http call " + c.url + " : err client do " + c.url + " : " + c.method + " \"" +
                                  c.url + "\": response body larger than 4 MB");
    requests += 5;
    // This is a lower bound on the requests. The exact number of attempts comes from the pauses
    // below: four pauses lie between five attempts.
    EXPECT_GE(sim_.Requests(requests).size(), requests);
    EXPECT_EQ(Pauses().size() - pauses_before, 4u) << "the five attempts were not all made";
  }
}

TEST_F(RemoteAssistAPITest, TransportAndRequestErrors) {
  // Nothing listens on the port of a closed socket.
  int refused_port;
  {
    testsupport::SilentListener probe;
    // The port is read while the listener is open; the end of the block then closes it, before any
    // client connects.
    refused_port = probe.port();
  }
  auto unreachable = Client("https://localhost:" + std::to_string(refused_port) + "/");
  auto err = unreachable->JoinSession("s-1");
  ASSERT_NE(err, std::nullopt);
  const std::string url = "https://localhost:" + std::to_string(refused_port) + "/api/v1/rasessions/s-1/master";
  EXPECT_THAT(err->message(), StartsWith("err http call " + url + " : err client do " + url + " : "));
  // A refused connection is retried like a gateway status, hence four pauses for five attempts.
  EXPECT_EQ(Pauses().size(), 4u);

  // The bracket of the IPv6 address is never closed, so the URL can't be parsed. The call fails
  // while the request is being built, which gives another message prefix than a transport error.
  auto unparsable = Client("https://[::1/");
  err = unparsable->EndSession("s-1", 300, "m");
  ASSERT_NE(err, std::nullopt);
  EXPECT_THAT(err->message(), StartsWith("err creating new http request https://[::1/api/v1/rasessions/s-1 : parse "));
}

TEST_F(RemoteAssistAPITest, BaseURLFollowsTheTokensClaims) {
  const std::string configured = sim_.HostPort();
  const std::string eu = sim_.HostPort("127.0.0.1");
  const std::string tenant = sim_.HostPort("acme.localhost");
  // All three hosts lead to the same simulator and differ only in the Host field. A tenant is put
  // in front of the configured host, so "acme" turns localhost into acme.localhost. A tenant that
  // is refused leaves the result of the env rule in place, as the last case shows.
  struct Case {
    std::string claims, host;
  } cases[] = {
      {R"({"sub":"x"})", configured},
      {R"({"env":"prd02"})", eu},
      {R"({"env":"prd"})", configured},
      {R"({"tenant":"acme"})", tenant},
      // The tenant rule comes last and starts from the configured base URL.
      {R"({"tenant":"acme","env":"prd02"})", tenant},
      {R"({"tenant":"","env":"prd02"})", eu},
      {R"({"tenant":null})", configured},
      // A tenant that is not one host label never reaches the URL.
      {R"({"tenant":"evil.example/x?"})", configured},
      {R"({"tenant":"evil.example:443/x#","env":"prd02"})", eu},
  };
  // One client goes through all cases, so each token must be applied to the configured base URL
  // and not to the previous result. After "prd02" has selected the EU host, "prd" has to lead
  // back.
  auto api = Client();
  api->SetToken("tok-1");
  size_t n = 0;
  for (const auto& c : cases) {
    ASSERT_EQ(api->SetNewBaseURLFromToken(Token(c.claims)), std::nullopt) << c.claims;
    ASSERT_EQ(api->JoinSession("s-1"), std::nullopt) << c.claims;
    Seen join = sim_.Request(++n);
    EXPECT_EQ(join.host, c.host) << c.claims;
    EXPECT_EQ(join.target, "/api/v1/rasessions/s-1/master") << c.claims;
  }
}

TEST_F(RemoteAssistAPITest, ATokenThatIsNoJWTLeavesTheBaseURL) {
  auto api = Client();
  api->SetToken("tok-1");
  // Moves the base URL away from the configured one first. Otherwise a failed call that reset it
  // could not be told from one that left it alone.
  ASSERT_EQ(api->SetNewBaseURLFromToken(Token(R"({"tenant":"acme"})")), std::nullopt);
  size_t n = 0;
  // The inputs fail at different points: "a.b" has too few segments, while the last one has three
  // but starts with characters outside the base64url alphabet.
  for (const std::string bad : {"not-a-jwt", "a.b", "", "!!.e30.x"}) {
    auto err = api->SetNewBaseURLFromToken(bad);
    ASSERT_NE(err, std::nullopt) << bad;
    ASSERT_EQ(api->JoinSession("s-1"), std::nullopt);
    EXPECT_EQ(sim_.Request(++n).host, sim_.HostPort("acme.localhost")) << bad;
  }
  EXPECT_EQ(api->SetNewBaseURLFromToken("not-a-jwt")->message(), "token contains an invalid number of segments");
}

TEST_F(RemoteAssistAPITest, TenantRuleNeedsAnHTTPSBaseURL) {
  // A configured base URL too short for "https://" is used as it is (and cannot be reached).
  auto api = Client("https:/");
  // The token is well formed, so the call succeeds even though the tenant can't be applied to this
  // base URL.
  ASSERT_EQ(api->SetNewBaseURLFromToken(Token(R"({"tenant":"acme"})")), std::nullopt);
  auto err = api->JoinSession("s-1");
  ASSERT_NE(err, std::nullopt);
  // The path is appended to the seven characters as they stand: "https:/" and "api/v1/..." give
  // "https:/api/v1/...".
  EXPECT_THAT(err->message(), HasSubstr(" https:/api/v1/rasessions/s-1/master : "));
  EXPECT_THAT(err->message(), Not(HasSubstr("acme")));
}

TEST_F(RemoteAssistAPITest, SessionIdIsOnePathSegment) {
  auto api = Client();
  api->SetToken("tok-1");
  // Slash, question mark and hash are escaped so that they can't start a new segment, a query or a
  // fragment. An id of just ".." also has its dots escaped, because a bare dot segment would climb
  // to the parent path. In "..%2Fx" the dots may stay, as the segment is more than dots.
  struct Case {
    std::string id, join_target, end_target;
  } cases[] = {
      {"../x?y#z", "/api/v1/rasessions/..%2Fx%3Fy%23z/master", "/api/v1/rasessions/..%2Fx%3Fy%23z"},
      {"..", "/api/v1/rasessions/%2E%2E/master", "/api/v1/rasessions/%2E%2E"},
      {"a/b/../../..", "/api/v1/rasessions/a%2Fb%2F..%2F..%2F../master", "/api/v1/rasessions/a%2Fb%2F..%2F..%2F.."},
  };
  size_t n = 0;
  // Each case sends two requests, so n grows by two per round and the join comes before the end.
  for (const auto& c : cases) {
    ASSERT_EQ(api->JoinSession(c.id), std::nullopt) << c.id;
    EXPECT_EQ(sim_.Request(++n).target, c.join_target);
    ASSERT_EQ(api->EndSession(c.id, 300, "m"), std::nullopt) << c.id;
    EXPECT_EQ(sim_.Request(++n).target, c.end_target);
  }
  // The service sees the whole id as the session, and nothing in a query.
  auto token = api->GetLaunchToken("../x?y#z", "1");
  ASSERT_TRUE(token.ok()) << token.error().message();
  EXPECT_EQ(*token, "ra-sim-launch-token-../x?y#z");
}

TEST_F(RemoteAssistAPITest, AnEndedAbortContextEndsACallToAHangingServer) {
  rasim::Fault hang;
  hang.delay = 60s;
  hang.repeat = true;
  sim_.Script(kJoin, {hang});
  // The client receives a copy of this context, and cancelling the one kept here still reaches it.
  base::Context abort;
  auto api = Client("", abort);

  auto started = std::chrono::steady_clock::now();
  // The delay lets the call get under way first, so that the cancellation interrupts it instead of
  // preventing it.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    abort.Cancel();
  });
  auto err = api->JoinSession("s-1");
  auto took = std::chrono::steady_clock::now() - started;
  // Joined before the assertions, because leaving the test with a joinable thread would terminate
  // the process.
  canceller.join();

  ASSERT_NE(err, std::nullopt);
  const std::string url = Sessions() + "s-1/master";
  EXPECT_THAT(err->message(), StartsWith("err http call " + url + " : err client do " + url + " : "));
  EXPECT_THAT(err->message(), ::testing::EndsWith("context canceled"));
  EXPECT_TRUE(err->HasKind(base::Context::kCanceled));
  EXPECT_TRUE(Pauses().empty()) << "no attempt follows the end of the context";
  // The bound lies well below the server's delay of 60 seconds and well above the 300 ms, which
  // leaves room for a slow machine.
  EXPECT_LT(took, 30s) << "the call waited for the server";

  // Every later call of the client fails the same way at once.
  auto token = api->GetLaunchToken("s-1", "1");
  // The launch token route is not scripted to hang, so this failure can only come from the ended
  // context.
  ASSERT_FALSE(token.ok());
  EXPECT_TRUE(token.error().HasKind(base::Context::kCanceled));
}

// A stop aborts the calls in flight, but an end of a session still reaches the service: one
// attempt of its own, also when the stop came while the end itself was on the wire.
TEST_F(RemoteAssistAPITest, AnEndAfterTheStopGetsOneAttemptOfItsOwn) {
  base::Context abort;
  // The context has ended before the client exists, so every attempt of this test is made after
  // the stop.
  abort.Cancel();
  auto api = Client("", abort);
  api->SetToken("tok-1");
  ASSERT_EQ(api->EndSession("s-1", 305, "Failed to launch the app on the device"), std::nullopt);
  Seen end = sim_.Request(1);
  EXPECT_EQ(end.method, "PATCH");
  EXPECT_THAT(end.body, HasSubstr(R"("code":305)"));

  // One attempt only: a refused end is not repeated, and no pause is waited.
  sim_.Script(kEnd, {Answer(502, "bad gateway"), Answer(502, "bad gateway")});
  // Two replies are scripted to expose a retry, which would raise the total to three. Two requests
  // mean one for s-1 and one for s-2, although 502 is retried while the context is live.
  EXPECT_NE(api->EndSession("s-2", 305, "m"), std::nullopt);
  EXPECT_EQ(sim_.Requests(2).size(), 2u);
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(RemoteAssistAPITest, AnEndCutShortByTheStopIsSentOnceMore) {
  rasim::Fault hang;
  hang.delay = 60s;
  // Without repeat the fault covers a single request, so the attempt made after the stop gets the
  // normal answer.
  sim_.Script(kEnd, {hang});
  base::Context abort;
  auto api = Client("", abort);
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    abort.Cancel();
  });
  base::Status err = api->EndSession("s-1", 306, "Failed to launch the app in user 1 session");
  stopper.join();
  // The first request still hangs at ra-sim (it records a request once answered): the success is
  // the second one's.
  EXPECT_EQ(err, std::nullopt) << err->message();
  Seen end = sim_.Request(1);
  EXPECT_EQ(end.method, "PATCH");
  EXPECT_THAT(end.body, HasSubstr(R"("code":306)"));
}

// Workflows, the session monitor and the IPC server share one client: requests, replies that set
// cookies and the setters run at once. Under ThreadSanitizer this shows the per-session values are
// free of data races; every request still carries one consistent form of authorisation.
TEST_F(RemoteAssistAPITest, ConcurrentUseIsSafe) {
  auto api = Client();
  const std::string tenant_token = Token(R"({"tenant":"acme"})");
  const std::string plain_token = Token(R"({})");
  std::vector<rasim::Fault> joins;
  // Twenty replies cover the joins of two callers with ten rounds each. Those with an even index
  // set a cookie, sid=c0, sid=c2 and so on, so the client keeps switching between cookies and
  // token.
  for (int i = 0; i < 20; ++i) joins.push_back(i % 2 ? Normal() : Normal({"sid=c" + std::to_string(i)}));
  sim_.Script(kJoin, joins);

  // Worker threads only count failures here, and the main thread checks the sum after joining
  // them.
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> setters;
  for (int t = 0; t < 2; ++t) {
    setters.emplace_back([&, t] {
      // Runs until the callers have finished, so the setters overlap with the requests throughout.
      // Even rounds select the configured base URL and odd rounds the tenant's.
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
  // The callers must be joined before done is set, and the setters after it, since their loops
  // have no other end.
  for (auto& th : callers) th.join();
  done = true;
  for (auto& th : setters) th.join();

  EXPECT_EQ(failures.load(), 0);
  // Two callers, ten rounds and three requests per round make 60. A retry would show up as a
  // surplus.
  auto seen = sim_.Requests(60);
  ASSERT_EQ(seen.size(), 60u);
  // The threads overwrite each other's values, so neither the token nor the host of a given
  // request is fixed. What must hold is that a request carries either a cookie or a token, never
  // both or neither, and goes to one of the two hosts.
  for (const auto& s : seen) {
    if (s.cookie.empty()) {
      EXPECT_THAT(s.authorization, StartsWith("Bearer tok-"));
    } else {
      EXPECT_THAT(s.cookie, StartsWith("sid=c"));
      EXPECT_EQ(s.authorization, "");
    }
    EXPECT_TRUE(s.host == sim_.HostPort() || s.host == sim_.HostPort("acme.localhost")) << s.host;
  }
}

}  // namespace
}  // namespace services
