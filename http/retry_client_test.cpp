#include "http/retry_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/base/format.h"
#include "http/test_fixture.h"

namespace httpclient {
namespace {

using namespace std::chrono_literals;

// Counts the sends that reach the wrapped client.
class CountingClient final : public Client {
 public:
  explicit CountingClient(std::shared_ptr<Client> inner) : inner_(std::move(inner)) {}
  base::Result<std::unique_ptr<Response>> Send(Request& request) override {
    ++sends;
    return inner_->Send(request);
  }
  int sends = 0;

 private:
  std::shared_ptr<Client> inner_;
};

// An HTTPS server answering /r with a script of statuses (the last one repeats), recording the
// body of every request; and a retry client whose pauses are recorded instead of slept.
class RetryClientTest : public ::testing::Test {
 protected:
  void Serve(std::vector<int> script) {
    script_ = std::move(script);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      bodies_.push_back(req.body);
      size_t i = std::min(bodies_.size(), script_.size()) - 1;
      res.status = script_[i];
      res.set_content("answer " + std::to_string(bodies_.size()), "text/plain");
    };
    server_.server().Get("/r", handler).Post("/r", handler);
    server_.Start();
  }

  RetryClient Retrying(int count, std::chrono::nanoseconds interval,
                       std::shared_ptr<Client> client = nullptr) {
    counting_ = std::make_shared<CountingClient>(
        client ? client : NewClient({.ca_file = pki_.ca.cert_file()}));
    RetryClient rc{counting_, count, interval};
    rc.pause = [this](std::chrono::nanoseconds d) { pauses_.push_back(d); };
    return rc;
  }

  int Attempts() const { return counting_->sends; }
  size_t Requests() {
    std::lock_guard lock(mu_);
    return bodies_.size();
  }

  TestPki pki_;
  std::mutex mu_;
  std::vector<int> script_;
  std::vector<std::string> bodies_;
  std::vector<std::chrono::nanoseconds> pauses_;
  testsupport::TestHttpServer server_{pki_.server_cert};
  // Destroyed before the server, so that no kept-alive connection holds up its stop.
  std::shared_ptr<CountingClient> counting_;
};

TEST_F(RetryClientTest, GatewayStatusesAreRetriedUntilSuccess) {
  Serve({503, 503, 503, 503, 200});
  auto rc = Retrying(5, 5s);
  auto result = rc.Do(*MustRequest("GET", server_.Url("/r")));
  EXPECT_FALSE(result.error) << result.error->message();
  ASSERT_NE(result.response, nullptr);
  EXPECT_EQ(result.response->status_code, 200);
  EXPECT_EQ(BodyText(*result.response), "answer 5");
  EXPECT_EQ(Attempts(), 5);
  EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>(4, 5s));
}

TEST_F(RetryClientTest, ExhaustedGatewayRetriesReturnTheLastResponseWithTheError) {
  Serve({503});
  auto rc = Retrying(5, 5s);
  auto result = rc.Do(*MustRequest("GET", server_.Url("/r")));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "err status code 503, retrying");
  ASSERT_NE(result.response, nullptr);
  EXPECT_EQ(result.response->status_code, 503);
  EXPECT_EQ(BodyText(*result.response), "answer 5") << "the last response comes back unread";
  EXPECT_EQ(Attempts(), 5);
  EXPECT_EQ(pauses_.size(), 4u);
}

TEST_F(RetryClientTest, EachGatewayStatusIsRetriedAndOtherStatusesAreFinal) {
  Serve({502, 504, 500, 404});
  auto rc = Retrying(5, 1s);
  auto result = rc.Do(*MustRequest("GET", server_.Url("/r")));
  EXPECT_FALSE(result.error);
  ASSERT_NE(result.response, nullptr);
  EXPECT_EQ(result.response->status_code, 500);
  EXPECT_EQ(Attempts(), 3);
  EXPECT_EQ(pauses_.size(), 2u);
}

TEST_F(RetryClientTest, OtherStatusesAreReturnedAfterOneAttempt) {
  server_.server().Get("/status", [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("code"));
  });
  Serve({200});
  for (int status : {500, 404, 400, 200, 204}) {
    pauses_.clear();
    auto rc = Retrying(5, 1s);
    auto result = rc.Do(*MustRequest("GET", server_.Url("/status?code=" + std::to_string(status))));
    EXPECT_FALSE(result.error) << status;
    ASSERT_NE(result.response, nullptr);
    EXPECT_EQ(result.response->status_code, status);
    EXPECT_EQ(Attempts(), 1) << status;
    EXPECT_TRUE(pauses_.empty()) << status;
  }
}

TEST_F(RetryClientTest, ThePostBodyIsSentWholeOnEveryAttempt) {
  Serve({502, 503, 200});
  std::string body = R"({"systemInfo":{"hostname":"pc-1"},"userInfo":{"id":"S-1-5-18"}})";
  body += std::string(20000, 'p');
  auto rc = Retrying(5, 1s);
  auto result = rc.Do(*MustRequest("POST", server_.Url("/r"), std::make_shared<BytesReader>(body)));
  EXPECT_FALSE(result.error);
  ASSERT_EQ(Requests(), 3u);
  for (const auto& got : bodies_) EXPECT_TRUE(got == body) << "got " << got.size() << " bytes";
}

TEST_F(RetryClientTest, AnUnknownAuthorityEndsAfterOneAttempt) {
  Serve({200});
  testsupport::TestCa other(pki_.dir.path(), "other");
  auto rc = Retrying(5, 1s, NewClient({.ca_file = other.cert_file()}));
  auto result = rc.Do(*MustRequest("GET", server_.Url("/r")));
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->HasKind(kUnknownAuthority)) << result.error->message();
  EXPECT_EQ(result.response, nullptr);
  EXPECT_EQ(Attempts(), 1);
  EXPECT_TRUE(pauses_.empty());
  EXPECT_EQ(Requests(), 0u);
}

TEST_F(RetryClientTest, SendErrorsAreRetriedAndTheLastOneReturned) {
  auto rc = Retrying(3, 2s);
  std::string url = "https://127.0.0.1:" + std::to_string(testsupport::RefusingPort()) + "/r";
  auto result = rc.Do(*MustRequest("GET", url));
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->message().starts_with("Get \"" + url + "\": "))
      << result.error->message();
  EXPECT_EQ(result.response, nullptr);
  EXPECT_EQ(Attempts(), 3);
  EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>(2, 2s));
}

TEST_F(RetryClientTest, ACountOfOneMakesExactlyOneAttempt) {
  Serve({503});
  auto rc = Retrying(1, 5s);
  auto gateway = rc.Do(*MustRequest("GET", server_.Url("/r")));
  ASSERT_TRUE(gateway.error);
  EXPECT_EQ(gateway.error->message(), "err status code 503, retrying");
  ASSERT_NE(gateway.response, nullptr);
  EXPECT_EQ(Attempts(), 1);

  auto refused = Retrying(1, 5s);
  auto send_error =
      refused.Do(*MustRequest("GET", "https://127.0.0.1:" + std::to_string(testsupport::RefusingPort()) + "/"));
  ASSERT_TRUE(send_error.error);
  EXPECT_EQ(send_error.response, nullptr);
  EXPECT_EQ(Attempts(), 1);
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(RetryClientTest, ACountOfZeroOrLessIsBoundedAndPauses) {
  Serve({503});
  struct Case {
    int count;
    std::chrono::nanoseconds interval, want_pause;
  };
  for (const auto& c : std::vector<Case>{{0, 0s, kUnsetRetryPause},
                                         {-3, 0s, kUnsetRetryPause},
                                         {0, 7s, 7s}}) {
    pauses_.clear();
    auto rc = Retrying(c.count, c.interval);
    auto result = rc.Do(*MustRequest("GET", server_.Url("/r")));
    ASSERT_TRUE(result.error) << c.count;
    EXPECT_EQ(result.error->message(), "err status code 503, retrying");
    EXPECT_EQ(Attempts(), kUnsetRetryAttempts) << c.count;
    EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>(kUnsetRetryAttempts - 1, c.want_pause))
        << c.count;
  }
}

TEST_F(RetryClientTest, AServerThatNeverAnswersEndsWithinTheTimeouts) {
  testsupport::SilentListener silent;
  auto rc = Retrying(2, 1s, NewClient({.connect_timeout = 300ms, .attempt_timeout = 1s, .ca_file = {}}));
  auto started = std::chrono::steady_clock::now();
  auto result =
      rc.Do(*MustRequest("POST", "https://127.0.0.1:" + std::to_string(silent.port()) + "/",
                         std::make_shared<BytesReader>("{}")));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result.error);
  // libcurl names a handshake that never ends "SSL connection timeout", or "Connection timed out
  // after N milliseconds" when the time runs out between its steps (on a loaded machine).
  const std::string& message = result.error->message();
  EXPECT_TRUE(message.find("timeout") != std::string::npos || message.find("timed out") != std::string::npos)
      << message;
  EXPECT_EQ(result.response, nullptr);
  EXPECT_EQ(Attempts(), 2);
  EXPECT_LT(took, 60s);
}

TEST_F(RetryClientTest, AnEndedRequestContextEndsThePauseAndTheCall) {
  Serve({503});
  auto rc = Retrying(5, 1h);
  rc.pause = nullptr;  // the production pause, which waits on the request's context
  auto request = MustRequest("GET", server_.Url("/r"));
  std::thread canceller([&] {
    // Once the 503 has been answered, the client is soon in its hour-long pause.
    while (Requests() == 0) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    request->ctx.Cancel();
  });
  auto result = rc.Do(*request);
  canceller.join();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "context canceled");
  EXPECT_EQ(result.response, nullptr);
  EXPECT_EQ(Attempts(), 1);

  // Ended before the first attempt: nothing is sent.
  auto ended = MustRequest("GET", server_.Url("/r"));
  ended->ctx.Cancel();
  auto unsent = Retrying(5, 1s).Do(*ended);
  ASSERT_TRUE(unsent.error);
  EXPECT_TRUE(unsent.error->HasKind(base::Context::kCanceled));
  EXPECT_EQ(Attempts(), 0);
  EXPECT_EQ(Requests(), 1u);
}

// A body that cannot be rewound.
class UnseekableBody final : public ReadSeeker {
 public:
  base::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
  base::Status SeekStart() override { return base::Error("seek on a pipe"); }
};

TEST_F(RetryClientTest, ABodyThatCannotBeRewoundEndsBeforeSending) {
  auto rc = Retrying(5, 1s);
  auto result = rc.Do(*MustRequest("POST", "https://127.0.0.1:1/", std::make_shared<UnseekableBody>()));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "failed to seek body : seek on a pipe");
  EXPECT_EQ(result.error->cause(), nullptr);
  EXPECT_EQ(result.response, nullptr);
  EXPECT_EQ(Attempts(), 0);
}

// A response body that yields `size` bytes in reads of at most 1000, or fails on its first read.
class FakeBody final : public ReadCloser {
 public:
  FakeBody(size_t size, bool fail) : left_(size), fail_(fail) {}
  base::Result<size_t> Read(char*, size_t size) override {
    if (closed) return base::Error("read after close");
    if (fail_) return base::Error("connection reset");
    size_t n = std::min({size, left_, size_t{1000}});
    left_ -= n;
    consumed += n;
    return n;
  }
  void Close() override { closed = true; }

  size_t consumed = 0;
  bool closed = false;

 private:
  size_t left_;
  bool fail_;
};

// A client that answers every send with a 503 whose body fails to read.
class BrokenBodyClient final : public Client {
 public:
  base::Result<std::unique_ptr<Response>> Send(Request&) override {
    auto res = std::make_unique<Response>();
    res->status_code = 503;
    res->body = std::make_unique<FakeBody>(10, true);
    return res;
  }
};

TEST_F(RetryClientTest, ABodyThatCannotBeDrainedEndsTheCall) {
  auto rc = Retrying(5, 1s, std::make_shared<BrokenBodyClient>());
  auto result = rc.Do(*MustRequest("GET", "https://example.invalid/"));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "err reading response body : connection reset");
  ASSERT_NE(result.error->cause(), nullptr);
  EXPECT_EQ(result.error->cause()->message(), "connection reset");
  EXPECT_EQ(result.response, nullptr);
  EXPECT_EQ(Attempts(), 1);
  EXPECT_TRUE(pauses_.empty());
}

TEST(DrainBody, ReadsAtMostTheLimitAndAlwaysCloses) {
  struct Case {
    size_t size;
    bool fail;
    size_t want_consumed;
  };
  for (const auto& c : std::vector<Case>{{100, false, 100},
                                         {kDrainLimit, false, kDrainLimit},
                                         {100000, false, kDrainLimit},
                                         {100, true, 0}}) {
    FakeBody body(c.size, c.fail);
    base::Status err = drainBody(body);
    EXPECT_EQ(err.has_value(), c.fail) << c.size;
    EXPECT_EQ(body.consumed, c.want_consumed) << c.size;
    EXPECT_TRUE(body.closed) << c.size;
  }
}

}  // namespace
}  // namespace httpclient
