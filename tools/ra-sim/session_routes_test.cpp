#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "http/body.h"
#include "http/client.h"
#include "tests/support/test_pki.h"
#include "tools/ra-sim/flags.h"
#include "tools/ra-sim/script_file.h"
#include "tools/ra-sim/simulator.h"

namespace rasim {
namespace {

using ::testing::HasSubstr;

struct Answer {
  int status = 0;
  std::string body;
  std::vector<std::string> set_cookies;
};

class SessionRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddAllRoutes(sim_);
    sim_.Start();
  }

  static Simulator::Options Options(const testsupport::CertKeyFiles& cert) {
    Simulator::Options options;
    options.cert_file = cert.cert;
    options.key_file = cert.key;
    return options;
  }

  Answer Send(const std::string& method, const std::string& path, const std::string& body,
              const std::string& authorization = "Bearer t") {
    auto request = httpclient::NewRequest(method, sim_.BaseURL() + path.substr(1),
                                          std::make_shared<httpclient::BytesReader>(body));
    if (!request.ok()) throw std::runtime_error(request.error().message());
    (*request)->header.Set("Content-Type", "application/json");
    if (!authorization.empty()) (*request)->header.Set("Authorization", authorization);
    auto response = client_->Send(**request);
    if (!response.ok()) throw std::runtime_error(response.error().message());
    auto text = httpclient::ReadAll(*(*response)->body);
    (*response)->body->Close();
    return Answer{(*response)->status_code, text.ok() ? *text : "", (*response)->header.Values("Set-Cookie")};
  }

  // The requests recorded so far, once there are `count` of them.
  std::vector<RecordedRequest> Recorded(size_t count) {
    EXPECT_TRUE(sim_.WaitForRequests(count, std::chrono::seconds(30)));
    return sim_.Requests();
  }

  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path()};
  std::shared_ptr<httpclient::Client> client_ = httpclient::NewClient({.ca_file = ca_.cert_file()});
  Simulator sim_{Options(ca_.IssueServer("ra-sim", {"localhost"}))};
};

TEST_F(SessionRoutesTest, AnswersTheSessionCallsAndRecordsThem) {
  Answer join = Send("POST", "/api/v1/rasessions/s-1/master", R"({"systemInfo":{},"userInfo":{}})");
  EXPECT_EQ(join.status, 200);
  EXPECT_EQ(join.body, "{}");
  Answer token = Send("POST", "/api/v1/rasessions/s-1/launchtoken", R"({"id":"2","name":"2"})");
  EXPECT_EQ(token.status, 200);
  EXPECT_EQ(token.body, R"({"token":"ra-sim-launch-token-s-1"})");
  Answer end = Send("PATCH", "/api/v1/rasessions/s-1", R"({"status":"ended"})", "");
  EXPECT_EQ(end.status, 401);

  auto seen = Recorded(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/v1/rasessions/s-1/master");
  EXPECT_EQ(seen[0].headers.at("Authorization"), "Bearer t");
  EXPECT_EQ(seen[0].body, R"({"systemInfo":{},"userInfo":{}})");
  EXPECT_EQ(seen[0].status, 200);
  EXPECT_EQ(seen[1].body, R"({"id":"2","name":"2"})");
  EXPECT_EQ(seen[2].method, "PATCH");
  EXPECT_EQ(seen[2].status, 401);
  EXPECT_EQ(seen[2].headers.count("Authorization"), 0u);
}

TEST_F(SessionRoutesTest, EscapedSessionIdsStayInTheRecordAsSent) {
  Answer token = Send("POST", "/api/v1/rasessions/..%2Fx%3Fy%23z/launchtoken", "{}");
  EXPECT_EQ(token.status, 200);
  EXPECT_EQ(token.body, R"({"token":"ra-sim-launch-token-../x?y#z"})");
  auto seen = Recorded(1);
  EXPECT_EQ(seen[0].target, "/api/v1/rasessions/..%2Fx%3Fy%23z/launchtoken");
}

TEST_F(SessionRoutesTest, ScriptedBodiesCookiesAndStatuses) {
  auto scripts = ParseScript(R"({
    "POST /api/v1/rasessions/(.+)/master": [
      {"status": 201, "body": "created", "set_cookie": ["sid=a; Path=/; HttpOnly", "lb=1"]},
      {"set_cookie": ["sid=b"]},
      {},
      {"body": "{\"Token\":\"x\"}", "repeat": true}
    ]})");
  ASSERT_TRUE(scripts.ok()) << scripts.error().message();
  for (auto& [route, faults] : *scripts) sim_.Script(route, std::move(faults));

  Answer first = Send("POST", "/api/v1/rasessions/s/master", "{}");
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, "created");
  EXPECT_EQ(first.set_cookies, (std::vector<std::string>{"sid=a; Path=/; HttpOnly", "lb=1"}));
  Answer second = Send("POST", "/api/v1/rasessions/s/master", "{}");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "{}");
  EXPECT_EQ(second.set_cookies, (std::vector<std::string>{"sid=b"}));
  Answer third = Send("POST", "/api/v1/rasessions/s/master", "{}");
  EXPECT_EQ(third.status, 200);
  EXPECT_TRUE(third.set_cookies.empty());
  for (int i = 0; i < 2; ++i) {
    Answer kept = Send("POST", "/api/v1/rasessions/s/master", "{}");
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.body, R"({"Token":"x"})");
  }
}

TEST_F(SessionRoutesTest, ScriptedLargeBodiesAndResetConnections) {
  auto scripts = ParseScript(R"({
    "POST /api/v1/rasessions/(.+)/master": [{"body_size": 10}, {"status": 503, "body_size": 3},
                                            {"body_size": 5242880}, {"reset": true}, {}]})");
  ASSERT_TRUE(scripts.ok()) << scripts.error().message();
  for (auto& [route, faults] : *scripts) sim_.Script(route, std::move(faults));

  Answer small = Send("POST", "/api/v1/rasessions/s/master", "{}");
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body, "xxxxxxxxxx");
  Answer failed = Send("POST", "/api/v1/rasessions/s/master", "{}");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body, "xxx");
  // The client's cap ends the transfer of the large body.
  EXPECT_THAT([&] { Send("POST", "/api/v1/rasessions/s/master", "{}"); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr(httpclient::kBodyTooLarge)));
  try {
    Send("POST", "/api/v1/rasessions/s/master", "{}");
    ADD_FAILURE() << "the reset connection was answered";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(httpclient::kBodyTooLarge)));
  }
  // A reset costs the simulator nothing: the next request on a new connection is answered.
  EXPECT_EQ(Send("POST", "/api/v1/rasessions/s/master", "{}").status, 200);

  auto seen = Recorded(5);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].status, 200);
  EXPECT_EQ(seen[3].status, 0) << "a reset is recorded with status 0";
}

TEST(ParseScript, RejectsMalformedScripts) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "a script must be an object of routes"},
      {R"({"POST":[]})", "want \"<METHOD> <pattern>\""},
      {R"({"POST /a":{}})", "want an array of answers"},
      {R"({"POST /a":[1]})", "an answer must be an object"},
      {R"({"POST /a":[{"status":99}]})", "invalid status 99"},
      {R"({"POST /a":[{"status":"200"}]})", "invalid status"},
      {R"({"POST /a":[{"delay":"soon"}]})", "soon"},
      {R"({"POST /a":[{"body":1}]})", "\"body\" must be text"},
      {R"({"POST /a":[{"set_cookie":"a=1"}]})", "\"set_cookie\" must be an array of texts"},
      {R"({"POST /a":[{"repeat":1}]})", "\"repeat\" must be true or false"},
      {R"({"POST /a":[{"body_size":-1}]})", "\"body_size\" must be a number of bytes"},
      {R"({"POST /a":[{"reset":"yes"}]})", "\"reset\" must be true or false"},
      {R"({"POST /a":[{"cookie":["a=1"]}]})", "unknown answer member \"cookie\""},
      {"{", "json: "},
  };
  for (const auto& c : cases) {
    auto scripts = ParseScript(c.text);
    ASSERT_FALSE(scripts.ok()) << c.text;
    EXPECT_THAT(scripts.error().message(), HasSubstr(c.error)) << c.text;
  }
}

TEST(ParseFlags, ScriptFilesAndTenantHosts) {
  testsupport::TempDir dir;
  const std::string script = dir.Join("script.json");
  std::ofstream(script) << R"js({"PATCH /api/v1/rasessions/(.+)":[{"status":500,"repeat":true}]})js";

  auto flags = ParseFlags({"--tls-dir", dir.path(), "--script", script, "--tenant-host", "acme",
                           "--tenant-host=b-2"});
  ASSERT_TRUE(flags.ok()) << flags.error().message();
  EXPECT_EQ(flags->tenant_hosts, (std::vector<std::string>{"acme", "b-2"}));
  ASSERT_EQ(flags->faults.size(), 1u);
  EXPECT_EQ(flags->faults[0].first, "PATCH /api/v1/rasessions/(.+)");
  ASSERT_EQ(flags->faults[0].second.size(), 1u);
  EXPECT_EQ(flags->faults[0].second[0].status, 500);
  EXPECT_TRUE(flags->faults[0].second[0].repeat);

  for (const char* bad : {"evil.example", "-a", "", "a/b"}) {
    auto rejected = ParseFlags({"--tls-dir", dir.path(), "--tenant-host", bad});
    ASSERT_FALSE(rejected.ok()) << bad;
    EXPECT_THAT(rejected.error().message(), HasSubstr("--tenant-host")) << bad;
  }
  auto missing = ParseFlags({"--tls-dir", dir.path(), "--script", dir.Join("none.json")});
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), HasSubstr("none.json"));
}

// The logs intake takes a JSON array of at most 1,000 items and 5,000,000 bytes.
TEST_F(SessionRoutesTest, TheLogsIntakeKeepsToItsLimitsPerPost) {
  auto post = [&](const std::string& body) {
    auto request = httpclient::NewRequest("POST", sim_.BaseURL() + "api/v2/logs",
                                          std::make_shared<httpclient::BytesReader>(body));
    if (!request.ok()) throw std::runtime_error(request.error().message());
    (*request)->header.Set("DD-API-KEY", "k");
    auto response = client_->Send(**request);
    if (!response.ok()) throw std::runtime_error(response.error().message());
    (*response)->body->Close();
    return (*response)->status_code;
  };
  auto items = [](size_t count, size_t message_bytes) {
    nlohmann::json array = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) array.push_back({{"message", std::string(message_bytes, 'm')}});
    return array.dump();
  };
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"1000 items", items(1000, 10), 202},
      {"1001 items", items(1001, 10), 413},
      {"just under 5 MB", items(4, 1'249'000), 202},
      {"over 5 MB", items(4, 1'251'000), 413},
      {"not an array", R"({"message":"m"})", 400},
      {"empty array", "[]", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(post(c.body), c.status) << c.name;
}

}  // namespace
}  // namespace rasim
