#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/config/testenv.h"
#include "http/client.h"
#include "http/test_fixture.h"

namespace httpclient {
namespace {

using namespace std::chrono_literals;
using common::config::ScopedEnv;

class CurlClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> TrustingClient(ClientOptions options = {}) {
    options.ca_file = pki_.ca.cert_file();
    return NewClient(options);
  }

  TestPki pki_;
  Gate gate_;  // outlives the server, whose handlers may wait on it
  testsupport::TestHttpServer server_{pki_.server_cert};
};

TEST_F(CurlClientTest, SendsHeadersAndCookiesAndReadsResponseHeadersAndCookies) {
  httplib::Request seen;
  server_.server().Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req;
    res.set_header("Set-Cookie", "session=s1; Path=/; HttpOnly");
    res.set_header("Set-Cookie", "lb=node7");
    res.set_header("X-Trace", "t-42");
    res.set_content("ok", "text/plain");
  });
  server_.Start();

  auto req = MustRequest("GET", server_.Url("/h"));
  req->header.Set("Authorization", "Bearer tok");
  req->header.Set("Content-Type", "application/json");
  req->AddCookie({"a", "1"});
  req->AddCookie({"b", "2"});
  auto res = TrustingClient()->Send(*req);
  ASSERT_TRUE(res.ok()) << res.error().message();

  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer tok");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Cookie"), "a=1; b=2");
  EXPECT_EQ((*res)->status_code, 200);
  EXPECT_EQ((*res)->header.Get("x-trace"), "t-42");
  EXPECT_EQ((*res)->Cookies(), (std::vector<Cookie>{{"session", "s1"}, {"lb", "node7"}}));
  EXPECT_EQ(BodyText(**res), "ok");
}

TEST_F(CurlClientTest, StreamsBodiesChunkedWithTheRequestMethod) {
  struct Seen {
    std::string method, body, transfer_encoding;
    bool has_length = false;
  };
  std::mutex mu;
  Seen seen;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu);
    seen = {req.method, req.body, req.get_header_value("Transfer-Encoding"),
            req.has_header("Content-Length")};
    res.status = 200;
  };
  server_.server().Post("/b", record).Patch("/b", record).Put("/b", record).Delete("/b", record);
  server_.Start();
  auto client = TrustingClient();

  std::string big(200 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  for (const char* method : {"POST", "PATCH", "PUT"}) {
    auto req = MustRequest(method, server_.Url("/b"), std::make_shared<BytesReader>(big));
    auto res = client->Send(*req);
    ASSERT_TRUE(res.ok()) << method << ": " << res.error().message();
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.method, method);
    EXPECT_EQ(seen.transfer_encoding, "chunked") << method;
    EXPECT_FALSE(seen.has_length) << method;
    EXPECT_EQ(seen.body.size(), big.size()) << method;
    EXPECT_TRUE(seen.body == big) << method;
  }

  auto del = MustRequest("DELETE", server_.Url("/b"));
  ASSERT_TRUE(client->Send(*del).ok());
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "DELETE");
  EXPECT_EQ(seen.body, "");
}

TEST_F(CurlClientTest, ReusesTheConnectionAndFollowsRedirects) {
  std::vector<int> ports;
  server_.server().Get("/old", [&](const httplib::Request& req, httplib::Response& res) {
    ports.push_back(req.remote_port);
    res.set_redirect("/new");
  });
  server_.server().Get("/new", [&](const httplib::Request& req, httplib::Response& res) {
    ports.push_back(req.remote_port);
    res.set_header("X-Final", "yes");
    res.set_content("moved here", "text/plain");
  });
  server_.Start();
  auto client = TrustingClient();

  auto first = client->Send(*MustRequest("GET", server_.Url("/old")));
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->status_code, 200);
  EXPECT_EQ((*first)->header.Get("X-Final"), "yes");
  EXPECT_TRUE((*first)->header.Get("Location").empty()) << "headers of the redirect leaked";
  EXPECT_EQ(BodyText(**first), "moved here");

  auto second = client->Send(*MustRequest("GET", server_.Url("/new")));
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]) << "the second send opened a new connection";
}

TEST_F(CurlClientTest, TagsAnUntrustedIssuerAsUnknownAuthority) {
  server_.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server_.Start();
  testsupport::TestCa other(pki_.dir.path(), "other");

  auto res = NewClient({.ca_file = other.cert_file()})->Send(*MustRequest("GET", server_.Url("/")));
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().HasKind(kUnknownAuthority)) << res.error().message();
  EXPECT_TRUE(res.error().message().starts_with("Get \"" + server_.Url("/") + "\": "))
      << res.error().message();
}

TEST(CurlClient, ANameMismatchIsAVerificationFailureOfAnotherKind) {
  TestPki pki;
  testsupport::TestHttpServer server(pki.ca.IssueServer("elsewhere", {"elsewhere.invalid"}, {}));
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server.Start();

  auto res = NewClient({.ca_file = pki.ca.cert_file()})->Send(*MustRequest("GET", server.Url("/")));
  ASSERT_FALSE(res.ok());
  EXPECT_FALSE(res.error().HasKind(kUnknownAuthority)) << res.error().message();
}

TEST_F(CurlClientTest, TrustsTheFileNamedBySslCertFile) {
  server_.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server_.Start();
  ScopedEnv env("SSL_CERT_FILE", pki_.ca.cert_file());

  auto res = NewClient()->Send(*MustRequest("GET", server_.Url("/")));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ((*res)->status_code, 204);
}

TEST(CurlClient, SendsThroughTheProxyOfTheEnvironment) {
  testsupport::TestHttpServer proxy;
  std::string target;
  proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    target = req.target;
    res.set_content("from proxy", "text/plain");
  });
  proxy.Start();
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv http_proxy("http_proxy", proxy_url);
  ScopedEnv no_proxy("no_proxy", std::nullopt);
  ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

  auto res = NewClient()->Send(*MustRequest("GET", "http://origin.invalid/via?x=1"));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(target, "http://origin.invalid/via?x=1");
  EXPECT_EQ(BodyText(**res), "from proxy");
}

TEST(CurlClient, AHostOfNoProxyIsReachedDirectly) {
  testsupport::TestHttpServer proxy;
  std::atomic<int> proxied{0};
  proxy.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("from proxy", "text/plain");
  });
  proxy.Start();
  testsupport::TestHttpServer origin;
  origin.server().Get("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("from origin", "text/plain");
  });
  origin.Start();
  ScopedEnv http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  ScopedEnv no_proxy("no_proxy", "127.0.0.1");

  auto res = NewClient()->Send(*MustRequest("GET", "http://127.0.0.1:" + std::to_string(origin.port()) + "/direct"));
  ASSERT_TRUE(res.ok()) << res.error().message();
  EXPECT_EQ(BodyText(**res), "from origin");
  EXPECT_EQ(proxied.load(), 0);
}

TEST(CurlClient, AStalledHandshakeEndsAtTheConnectTimeout) {
  testsupport::SilentListener silent;
  auto client = NewClient({.connect_timeout = 300ms, .attempt_timeout = 60s, .ca_file = {}});
  auto started = std::chrono::steady_clock::now();
  auto res = client->Send(
      *MustRequest("GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().message().find("timeout"), std::string::npos) << res.error().message();
  EXPECT_LT(took, 30s);
}

TEST_F(CurlClientTest, AStalledResponseEndsAtTheAttemptTimeout) {
  server_.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    gate_.Wait();
    res.status = 200;
  });
  server_.Start();
  auto client = TrustingClient({.connect_timeout = 10s, .attempt_timeout = 500ms, .ca_file = {}});
  auto started = std::chrono::steady_clock::now();
  auto res = client->Send(*MustRequest("GET", server_.Url("/slow")));
  auto took = std::chrono::steady_clock::now() - started;
  gate_.Open();
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().message().find("timed out"), std::string::npos) << res.error().message();
  EXPECT_LT(took, 30s);
}

TEST_F(CurlClientTest, AnEndedRequestContextAbortsTheSend) {
  std::atomic<int> arrived = 0;
  server_.server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    ++arrived;
    gate_.Wait();
    res.status = 200;
  });
  server_.Start();
  auto client = TrustingClient({.connect_timeout = 10s, .attempt_timeout = 120s, .ca_file = {}});

  auto request = MustRequest("GET", server_.Url("/hang"));
  std::thread canceller([&] {
    while (arrived == 0) std::this_thread::sleep_for(10ms);
    request->ctx.Cancel();
  });
  auto res = client->Send(*request);
  canceller.join();
  // The server still holds the request: only the abort can have ended the send.
  gate_.Open();
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "Get \"" + server_.Url("/hang") + "\": context canceled");
  EXPECT_TRUE(res.error().HasKind(base::Context::kCanceled));

  // A context that has ended already sends nothing.
  auto late = MustRequest("GET", server_.Url("/hang"));
  late->ctx.Cancel();
  res = client->Send(*late);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "Get \"" + server_.Url("/hang") + "\": context canceled");
  EXPECT_EQ(arrived, 1);
}

TEST_F(CurlClientTest, TakesABodyUpToTheLimitAndFailsOneOverIt) {
  server_.server().Get("/size/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "text/plain");
  });
  server_.Start();
  auto client = TrustingClient();

  auto at_limit = client->Send(*MustRequest("GET", server_.Url("/size/" + std::to_string(kMaxResponseBodyBytes))));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().message();
  EXPECT_EQ(BodyText(**at_limit).size(), kMaxResponseBodyBytes);

  std::string over_url = server_.Url("/size/" + std::to_string(kMaxResponseBodyBytes + 1));
  auto over = client->Send(*MustRequest("GET", over_url));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "Get \"" + over_url + "\": response body larger than 4 MB");

  // The client goes on serving after the aborted send.
  auto after = client->Send(*MustRequest("GET", server_.Url("/size/2")));
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(BodyText(**after), "bb");
}

TEST_F(CurlClientTest, AnEndlessBodyIsAbortedOnceItPassesTheLimit) {
  constexpr size_t kServed = size_t{100} << 20;
  constexpr size_t kChunk = 64 * 1024;
  // Shared with the handler, which may still be failing its last write when the test ends.
  struct Progress {
    std::atomic<size_t> written = 0;
    std::atomic<bool> finished = false;
  };
  auto progress = std::make_shared<Progress>();
  server_.server().Get("/huge", [progress](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [progress](size_t, httplib::DataSink& sink) {
      std::string chunk(kChunk, 'x');
      while (progress->written < kServed) {
        if (!sink.write(chunk.data(), chunk.size())) return false;
        progress->written += chunk.size();
      }
      progress->finished = true;
      sink.done();
      return true;
    });
  });
  server_.Start();

  auto res = TrustingClient()->Send(*MustRequest("GET", server_.Url("/huge")));
  const size_t written_at_return = progress->written;
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "Get \"" + server_.Url("/huge") + "\": response body larger than 4 MB");
  EXPECT_FALSE(progress->finished) << "the whole body was read before the send failed";
  EXPECT_LT(written_at_return, kServed / 2);
}

// A body whose reads fail after the first piece.
class BrokenBody final : public ReadSeeker {
 public:
  base::Result<size_t> Read(char* buffer, size_t) override {
    if (reads_++ > 0) return base::Error("disk went away");
    buffer[0] = 'x';
    return size_t{1};
  }
  base::Status SeekStart() override { return std::nullopt; }

 private:
  int reads_ = 0;
};

TEST_F(CurlClientTest, RejectsHeaderInjectionAndReportsBodyReadErrors) {
  server_.server().Post("/", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  server_.Start();
  auto client = TrustingClient();

  auto injected = MustRequest("POST", server_.Url("/"));
  injected->header.Set("X-Note", "a\r\nX-Injected: 1");
  auto res = client->Send(*injected);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(),
            "Post \"" + server_.Url("/") + "\": invalid header field value for \"X-Note\"");

  auto broken = MustRequest("POST", server_.Url("/"), std::make_shared<BrokenBody>());
  res = client->Send(*broken);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "Post \"" + server_.Url("/") + "\": disk went away");
}

}  // namespace
}  // namespace httpclient
