// The local server over real TLS connections on loopback, with a real gRPC client (and, for a call
// without any metadata, a bare HTTP/2 request).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <grpcpp/generic/generic_stub.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>
#include <mutex>

#include "common/tokens/jwt/token_build_parser.h"
#include "internal/ddlogger/logger.h"
#include "internal/service/directives/test_log.h"
#include "internal/service/system/command/command.h"
#include "internal/service/system/launcher.h"
#include "internal/utility/token/builder.h"
#include "localgrpc/server.h"
#include "localgrpc/test_support.h"
#include "services/session_reader.h"
#include "services/session_state.h"

namespace localgrpc {
namespace {

namespace fs = std::filesystem;
using corvane::remote_assist_agent::SessionInfo;
using corvane::remote_assist_agent::SessionStart;
using corvane::remote_assist_agent::UserLaunchToken;
using google::protobuf::Empty;
using testing::CallMetadata;
using std::chrono::milliseconds;

// A file that cannot be opened reads as an empty string, so a log that does not exist yet compares
// like an empty one.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The listening socket of this process on 127.0.0.1:`port`.
int FindListeningSocket(int port) {
  // The listing also holds files, pipes and the descriptor of the listing itself; getsockname
  // fails on those and they are passed over.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    // Connections accepted by the server have the same local address and port as the listener, so
    // SO_ACCEPTCONN is what tells the listening socket from them.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0 && addr.sin_family == AF_INET &&
        ntohs(addr.sin_port) == port && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) == 0 &&
        listening != 0) {
      return fd;
    }
  }
  return -1;
}

// Runs a real server and client in the test process, with the clock, the pauses and the process
// exit replaced. SetUp stores an active session and a launch token; the server itself starts only
// when a test calls Start, so that a test can first change the stored state, the window or the
// pause hook. The callbacks run on the server's threads, which is why what they share with the
// test is atomic or under a mutex.
class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto info = std::make_shared<SessionInfo>();
    info->set_session_id("s-1");
    services::NewSessionConfig(info, "ipc");
    services::UpdateUserLaunchToken("launch-1");
  }
  void TearDown() override {
    // The client goes first, then the server, whose destructor waits for its calls; only after
    // that is the session state cleared that those calls read.
    stub_.reset();
    server_.reset();
    services::ResetSessionConfig();
    services::ResetUserLaunchToken();
  }

  // Starts a server on a free port whose waits run on a clock that only its own pauses advance.
  void Start() {
    ServerOptions options;
    options.listen_address = "127.0.0.1:0";
    options.launch_token_window = launch_token_window_;
    // Time starts at 0 and moves only in the sleep below, so a wait of five seconds takes no real
    // time and the number of pauses is exact.
    options.now = [this] { return std::chrono::steady_clock::time_point(milliseconds(fake_ms_.load())); };
    // The clock is advanced before the hook runs, so the hook sees the time at the end of the
    // pause: 500 after the first one, 1000 after the second.
    options.sleep = [this](milliseconds pause) {
      fake_ms_ += pause.count();
      ++pauses_;
      if (on_pause_) on_pause_(milliseconds(fake_ms_.load()));
    };
    // Called on the serving thread. It records the exit and returns, so the test process lives on
    // and can look at the code and the reason.
    options.exit = [this](int code, const base::ExitReason& reason) {
      std::lock_guard lock(mu_);
      exit_reason_ = reason;
      exit_code_ = code;
      exited_.notify_all();
    };
    server_ = std::make_unique<Server>(nullptr, launcher_, logger_, host_.config_dir, nullptr, builder_,
                                       std::make_shared<services::SessionStateReader>(), options);
    base::Status err = server_->StartGRPCServer();
    ASSERT_FALSE(err.has_value()) << err->message();
    stub_ = testing::NewClient("localhost:" + std::to_string(server_->port()), host_.cert_pem);
  }

  grpc::Status GetLaunchToken(const CallMetadata& metadata, std::string* token = nullptr) {
    auto ctx = testing::ContextWith(metadata);
    UserLaunchToken reply;
    grpc::Status status = stub_->GetLaunchToken(ctx.get(), Empty(), &reply);
    // Copied whatever the status is: after a failed call the caller's string holds the empty token
    // of an unfilled reply, not its earlier value.
    if (token != nullptr) *token = reply.token();
    return status;
  }
  grpc::Status SendSas(const CallMetadata& metadata) {
    auto ctx = testing::ContextWith(metadata);
    Empty reply;
    return stub_->SendSas(ctx.get(), Empty(), &reply);
  }

  // The default is the session that SetUp makes active, so the token passes the check; another id
  // gives a well signed token for the wrong session.
  std::string Token(const std::string& session = "s-1") { return builder_->GenerateJWT(session).value(); }
  // Tests compare this with a copy taken before the call instead of expecting fixed contents.
  std::string SasLog() { return ReadFile(fs::path(host_.sysroot) / "sas.log"); }

  const testing::Host& host_ = testing::SimulatedHost();
  std::shared_ptr<directives::testing::RecordedLog> log_ = std::make_shared<directives::testing::RecordedLog>();
  std::shared_ptr<ddlogger::Logger> logger_ = directives::testing::RecordingLogger(log_);
  // The token builder's clock runs this many seconds off the real one.
  std::atomic<int64_t> builder_offset_s_{0};
  // The clock callback reads builder_offset_s_ through this, so that member has to be declared,
  // and thereby initialized, before the builder.
  std::shared_ptr<token::Builder> builder_ =
      token::NewTokenBuilder(common::jwt::CryptoRandom, [this] {
        return std::chrono::system_clock::now() + std::chrono::seconds(builder_offset_s_.load());
      }).value();
  std::shared_ptr<winsystem::Launcher> launcher_ =
      std::make_shared<winsystem::Launcher>(winsystem::RunCommand, "Darera vidodu executable not found");
  milliseconds launch_token_window_ = kLaunchTokenWindow;
  std::atomic<int64_t> fake_ms_{0};
  std::atomic<int> pauses_{0};
  // Runs on the server thread that is waiting for the launch token. No lock guards the function
  // object itself, so tests set it before Start.
  std::function<void(milliseconds)> on_pause_;
  // Guards exit_code_ and exit_reason_, which the serving thread writes and the test reads.
  std::mutex mu_;
  std::condition_variable exited_;
  std::optional<int> exit_code_;
  std::optional<base::ExitReason> exit_reason_;
  // Declared after the members its callbacks use, so even without TearDown it would be destroyed
  // before them.
  std::unique_ptr<Server> server_;
  std::unique_ptr<corvane::remote_assist_agent::LocalGRPC::Stub> stub_;
};

TEST_F(LocalServer, CallsWithoutAValidTokenAreRejected) {
  Start();
  const std::string valid = Token();
  // A second builder has a key of its own: the session is right, but the signature does not match
  // the server's builder.
  const std::string other_key = token::NewTokenBuilder().value()->GenerateJWT("s-1").value();
  // The token is issued as if three hours ago. The offset then returns to 0, so the server checks
  // it at the real time, when its life is over.
  builder_offset_s_ = -3 * 3600;
  const std::string expired = Token();
  builder_offset_s_ = 0;
  // This token and the next break one rule each: here only "iss" is overridden, there "browser"
  // stands in place of "rur". Both come from the server's own builder and have an hour to run, so
  // neither the key nor the expiry can be the reason for the refusal.
  common::jwt::StandardClaims claims{"s-1", "rur", std::chrono::hours(1)};
  const std::string other_issuer =
      builder_->Tb->Build(&claims, {common::jwt::WithClaims({{"iss", "someone"}})}).value().Encoded;
  common::jwt::StandardClaims other_audience_claims{"s-1", "browser", std::chrono::hours(1)};
  const std::string other_audience = builder_->Tb->Build(&other_audience_claims).value().Encoded;
  const std::string other_session = Token("s-2");

  // message is what the client receives, while logged and logged_error are the text and the error
  // field of the server's record; the two sides word the same refusal differently.
  struct Case {
    std::string name;
    CallMetadata metadata;
    bool session_ended;
    grpc::StatusCode code;
    std::string message;
    std::string logged;
    std::string logged_error;
  };
  const std::string no_token = "unable to get JWT tokens from GRPC Request metadata";
  const std::string invalid = "Invalid JWT Token";
  std::vector<Case> cases = {
      {"jwt absent", {{"other", valid}}, false, grpc::UNAUTHENTICATED, "JWT Token doesn't exist", no_token,
       "metadata not present"},
      {"jwt twice", {{"jwt", valid}, {"jwt", valid}}, false, grpc::UNAUTHENTICATED, "JWT Token doesn't exist",
       no_token, "metadata not present"},
      {"another key", {{"jwt", other_key}}, false, grpc::UNKNOWN, "error parsing JWT Token : malformed token",
       invalid, "malformed token"},
      {"not a token", {{"jwt", "abc"}}, false, grpc::UNKNOWN, "error parsing JWT Token : malformed token", invalid,
       "malformed token"},
      {"expired", {{"jwt", expired}}, false, grpc::UNKNOWN, "error parsing JWT Token : expired token", invalid,
       "expired token"},
      {"other issuer", {{"jwt", other_issuer}}, false, grpc::UNKNOWN, "error parsing JWT Token : unknown issuer",
       invalid, "unknown issuer"},
      {"other audience", {{"jwt", other_audience}}, false, grpc::UNKNOWN,
       "error parsing JWT Token : token not issued to the assist app", invalid, "token not issued to the assist app"},
      {"another session's token", {{"jwt", other_session}}, false, grpc::UNKNOWN,
       "error parsing JWT Token : token of another session", invalid, "token of another session"},
      {"no active session", {{"jwt", valid}}, true, grpc::UNKNOWN, "error parsing JWT Token : no active session",
       invalid, "no active session"},
  };
  const std::string sas_before = SasLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is not put back afterwards, so a case with session_ended has to stay last; any
    // case after it would be refused for want of a session.
    if (c.session_ended) services::ResetSessionConfig();
    // Both methods get the same metadata, which shows that the check stands in front of each of
    // them and that the record names the right path.
    for (const char* method : {kGetLaunchTokenPath, kSendSasPath}) {
      SCOPED_TRACE(method);
      std::string token = "untouched";
      grpc::Status status = std::string(method) == kSendSasPath ? SendSas(c.metadata) : GetLaunchToken(c.metadata, &token);
      EXPECT_EQ(status.error_code(), c.code);
      EXPECT_EQ(status.error_message(), c.message);
      EXPECT_NE(token, "launch-1");
      auto records = log_->Records();
      ASSERT_FALSE(records.empty());
      // Calls are made one at a time, so the last record is the one of the call just finished.
      EXPECT_EQ(records.back()["msg"], c.logged);
      EXPECT_EQ(records.back()["level"], "error");
      EXPECT_EQ(records.back()["error"], c.logged_error);
      EXPECT_EQ(records.back()["rpc.path"], method);
    }
  }
  EXPECT_EQ(log_->WithMessage("local grpc request successful").size(), 0u);
  EXPECT_EQ(SasLog(), sas_before) << "no handler ran";
}

// A bare HTTP/2 request without any header but the protocol's own: gRPC's own clients always send
// their user agent, so no call of theirs comes without metadata.
TEST_F(LocalServer, ACallWithoutAnyMetadataIsRejected) {
  Start();
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string url =
      "https://localhost:" + std::to_string(server_->port()) + "/corvane.remote_assist_agent.LocalGRPC/GetLaunchToken";
  curl_slist* headers = nullptr;
  // The first two headers are what gRPC asks of a request. A name with nothing after the colon
  // tells libcurl to leave out a header it would add by itself, and a user agent would count as
  // metadata here.
  for (const char* h : {"Content-Type: application/grpc", "TE: trailers", "User-Agent:", "Accept:", "Content-Length:"}) {
    headers = curl_slist_append(headers, h);
  }
  // A gRPC message starts with a compression flag of one byte and a length of four bytes; with all
  // five zero, no body follows.
  const char frame[5] = {0, 0, 0, 0, 0};  // one empty message
  std::string received_headers;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // HTTP/2 is agreed on during the TLS handshake, without an upgrade request in HTTP/1.1.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(curl, CURLOPT_CAINFO, host_.cert_file.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps the pointer and makes no copy, so the array must live until the transfer is
  // over.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, frame);
  // The size has to be given: libcurl would otherwise take the length with strlen, which is 0 for
  // a frame that starts with a zero byte.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 5L);
  // The plus sign turns the lambda into a plain function pointer, which a variadic function needs.
  // Returning fewer bytes than were received would abort the transfer. Trailers arrive through
  // this callback too, so the gRPC status is found wherever the server puts it.
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received_headers);
  // Swallows the body, which libcurl would otherwise print to standard output.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);

  // 16 is UNAUTHENTICATED. The line end belongs to the search text, so that a longer number or
  // message does not match.
  EXPECT_NE(received_headers.find("grpc-status: 16\r\n"), std::string::npos) << received_headers;
  EXPECT_NE(received_headers.find("grpc-message: Unable to get Metadata from GRPC request\r\n"), std::string::npos)
      << received_headers;
  auto records = log_->WithMessage("unable to get Metadata from GRPC Request");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "error");
  EXPECT_EQ(records[0]["error"], "metadata not present");
  EXPECT_EQ(records[0]["rpc.path"], kGetLaunchTokenPath);
}

TEST_F(LocalServer, GetLaunchTokenWithTheTokenStoredAnswersAtOnce) {
  Start();
  std::string token;
  grpc::Status status = GetLaunchToken({{"jwt", Token()}, {"x-other", "kept apart"}}, &token);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(token, "launch-1");
  // SetUp has stored the token, so the first read finds it and the wait never begins.
  EXPECT_EQ(pauses_, 0);
  auto records = log_->WithMessage("local grpc request successful");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "info");
  EXPECT_EQ(records[0]["rpc.path"], kGetLaunchTokenPath);
  EXPECT_EQ(logger_->CurrentFields()["rpc.path"], kGetLaunchTokenPath) << "the field stays for later records";
}

TEST_F(LocalServer, GetLaunchTokenWaitsForATokenStoredLater) {
  services::ResetUserLaunchToken();
  // Does nothing at 500, 1000 and 1500 ms and stores the token at 2000 ms; the read after that
  // fourth pause finds it, hence the 4 pauses and 2000 ms expected below.
  on_pause_ = [](milliseconds now) {
    if (now >= milliseconds(2000)) services::UpdateUserLaunchToken("stored later");
  };
  Start();
  std::string token;
  grpc::Status status = GetLaunchToken({{"jwt", Token()}}, &token);
  ASSERT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(token, "stored later");
  EXPECT_EQ(fake_ms_, 2000);
  EXPECT_EQ(pauses_, 4);
}

TEST_F(LocalServer, GetLaunchTokenGivesUpAfterFiveSeconds) {
  services::ResetUserLaunchToken();
  Start();
  grpc::Status status = GetLaunchToken({{"jwt", Token()}});
  EXPECT_EQ(status.error_code(), grpc::UNKNOWN);
  EXPECT_EQ(status.error_message(), "unable to get valid launchToken");
  // The window of 5000 ms divided into pauses of 500 ms gives exactly 10 pauses before the server
  // gives up.
  EXPECT_EQ(fake_ms_, 5000);
  EXPECT_EQ(pauses_, 10);
  auto records = log_->WithMessage("userLaunchToken not available");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "error");
  EXPECT_EQ(records[0]["error"], "unable to get valid launchToken");
}

// Unary calls made without waiting, through the generic stub, with any request bytes.
class RawCall {
 public:
  // Calls `method` with `request` and waits for the status.
  static grpc::Status Call(const std::shared_ptr<grpc::Channel>& channel, const std::string& method,
                           const CallMetadata& metadata, const std::string& request) {
    grpc::GenericStub stub(channel);
    auto ctx = testing::ContextWith(metadata);
    grpc::Slice slice(request);
    grpc::ByteBuffer sent(&slice, 1);
    grpc::ByteBuffer received;
    // The callback holds a reference to this local promise. Blocking on the future before
    // returning keeps it, the context and both buffers alive until the call has ended.
    std::promise<grpc::Status> done;
    stub.UnaryCall(ctx.get(), method, grpc::StubOptions(), &sent, &received,
                   [&done](grpc::Status status) { done.set_value(std::move(status)); });
    return done.get_future().get();
  }
};

// An Empty request padded to `size` bytes with an unknown field, which Empty's parser skips.
std::string PaddedEmpty(size_t size) {
  // 0x0a is the tag of field 1 with wire type 2, a length followed by that many bytes.
  std::string field_header = "\x0a";
  // One byte goes to the tag and four to the length, so the result is exactly `size` bytes long.
  // This needs a size of at least 5 and a length below 2^28, the most that four groups of 7 bits
  // hold.
  size_t length = size - 1 - 4;
  for (size_t rest = length, i = 0; i < 4; ++i, rest >>= 7) {
    // Writes the length as a varint, lowest 7 bits first, with the top bit set on the first three
    // bytes to say that more follow. For a size of 524288 the length is 524283, written FB FF 9F
    // 00; the last byte is sent although it is zero, to keep the header at four bytes.
    field_header += static_cast<char>((rest & 0x7f) | (i < 3 ? 0x80 : 0));
  }
  return field_header + std::string(length, 'p');
}

TEST_F(LocalServer, OversizedRequestsAndMetadataAreRefusedAndTheServerGoesOn) {
  Start();
  auto channel = testing::NewChannel("localhost:" + std::to_string(server_->port()), host_.cert_pem);
  const CallMetadata valid = {{"jwt", Token()}};

  // Half the limit, 512 KiB, shows that the padding itself does no harm, so the refusal of the
  // next call comes from its size alone.
  grpc::Status fits = RawCall::Call(channel, kGetLaunchTokenPath, valid, PaddedEmpty(kMaxReceiveMessageBytes / 2));
  EXPECT_TRUE(fits.ok()) << fits.error_message();

  grpc::Status big = RawCall::Call(channel, kGetLaunchTokenPath, valid, PaddedEmpty(2 * kMaxReceiveMessageBytes));
  EXPECT_EQ(big.error_code(), grpc::RESOURCE_EXHAUSTED) << big.error_message();

  // Metadata over the limit may cost the sender its connection; it is sent on one of its own.
  auto offender = testing::NewClient("localhost:" + std::to_string(server_->port()), host_.cert_pem);
  // Two MiB of metadata against a limit of 8 KiB.
  auto big_ctx = testing::ContextWith({{"jwt", std::string(2 << 20, 'j')}});
  Empty reply;
  grpc::Status big_token = offender->SendSas(big_ctx.get(), Empty(), &reply);
  EXPECT_FALSE(big_token.ok());
  // UNKNOWN is what the token check answers to a value that is no token, so any other error means
  // the call was stopped before it got there.
  EXPECT_NE(big_token.error_code(), grpc::UNKNOWN) << "the token reached the check: " << big_token.error_message();

  EXPECT_EQ(log_->WithMessage("local grpc request successful").size(), 1u) << "only the call that fits ran";
  std::string token;
  // Uses the fixture's own client, whose connection the refused calls did not share.
  grpc::Status after = GetLaunchToken(valid, &token);
  ASSERT_TRUE(after.ok()) << after.error_message();
  EXPECT_EQ(token, "launch-1");
}

// Holds every GetLaunchToken call that waits for the launch token until released.
class HeldCalls : public LocalServer {
 protected:
  void SetUp() override {
    LocalServer::SetUp();
    // The base SetUp has stored a token; without it each valid call goes into its first pause and
    // stays in the hook below.
    services::ResetUserLaunchToken();
    launch_token_window_ = std::chrono::hours(1);  // only the release ends a held call
    // Blocks the server thread that runs the call, so a held call occupies a thread just as a long
    // wait would. Once released_ is set it stays set, and later pauses go straight through.
    on_pause_ = [this](milliseconds) {
      std::unique_lock lock(gate_mu_);
      ++held_;
      most_held_ = std::max(most_held_, held_);
      gate_cv_.wait(lock, [this] { return released_; });
      --held_;
    };
  }
  void TearDown() override {
    // Comes before the base TearDown because the server's destructor waits for its calls: if a
    // test stopped early with calls still held, that wait would not end. Releasing twice does no
    // harm.
    Release();
    LocalServer::TearDown();
  }

  // Stores the launch token and lets the held calls go on.
  void Release() {
    // The token is stored before the gate opens, so a call let go finds it at its next read and
    // does not pause again.
    services::UpdateUserLaunchToken("launch-1");
    std::lock_guard lock(gate_mu_);
    released_ = true;
    gate_cv_.notify_all();
  }
  // Waits until `ready` holds for the count of held calls, looking again every 10 ms; false
  // after 30 s.
  bool WaitUntil(const std::function<bool(int)>& ready) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(milliseconds(10))) {
      // Held gives its lock back before ready runs, so ready may take other locks, as it does when
      // it calls Done.
      if (ready(Held())) return true;
    }
    return false;
  }
  int Held() {
    std::lock_guard lock(gate_mu_);
    return held_;
  }
  int MostHeld() {
    std::lock_guard lock(gate_mu_);
    return most_held_;
  }

  // Outcomes of calls made without waiting; their statuses, in the order of the calls.
  struct Calls {
    std::mutex mu;
    std::condition_variable finished;
    // The same index stands for the same call in all three vectors. A status stays empty until the
    // call has finished.
    std::vector<std::optional<grpc::Status>> statuses;
    // gRPC uses the context and the reply until the callback runs. Each is allocated separately,
    // so their addresses hold while the vectors grow.
    std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
    std::vector<std::unique_ptr<UserLaunchToken>> replies;
    int done = 0;
  };
  // Starts a GetLaunchToken call with `metadata` on `stub`.
  void StartCall(corvane::remote_assist_agent::LocalGRPC::Stub& stub, const CallMetadata& metadata) {
    grpc::ClientContext* ctx;
    UserLaunchToken* reply;
    size_t i;
    {
      // Earlier calls may be finishing, writing their statuses.
      std::lock_guard lock(calls_.mu);
      i = calls_.statuses.size();
      calls_.statuses.emplace_back();
      ctx = calls_.contexts.emplace_back(testing::ContextWith(metadata)).get();
      reply = calls_.replies.emplace_back(std::make_unique<UserLaunchToken>()).get();
    }
    // Has to outlive this function, since the call may still read it after the return; it never
    // changes, so all calls share one.
    static const Empty request;
    // Started after the lock is given back, because the callback takes the same mutex.
    stub.async()->GetLaunchToken(ctx, &request, reply,
                                 [this, i](grpc::Status status) {
                                   std::lock_guard lock(calls_.mu);
                                   // Looked up by index under the lock: calls started later may
                                   // have moved the vector's elements, so a reference kept from
                                   // before could be stale.
                                   calls_.statuses[i] = std::move(status);
                                   ++calls_.done;
                                   calls_.finished.notify_all();
                                 });
  }
  int Done() {
    std::lock_guard lock(calls_.mu);
    return calls_.done;
  }
  bool WaitForAllCalls() {
    std::unique_lock lock(calls_.mu);
    // Compares with the number of calls started so far, so it is meant for when all have been
    // started. Gives false after 60 seconds.
    return calls_.finished.wait_for(lock, std::chrono::seconds(60),
                                    [this] { return calls_.done == static_cast<int>(calls_.statuses.size()); });
  }

  // Guards held_, most_held_ and released_; the outcomes of the calls have their own mutex in
  // calls_.
  std::mutex gate_mu_;
  std::condition_variable gate_cv_;
  int held_ = 0;
  int most_held_ = 0;
  bool released_ = false;
  Calls calls_;
};

TEST_F(HeldCalls, OneConnectionRunsABoundedNumberOfCallsAndAnotherIsStillServed) {
  Start();
  const std::string target = "localhost:" + std::to_string(server_->port());
  auto hog = testing::NewClient(target, host_.cert_pem);
  const CallMetadata valid = {{"jwt", Token()}};
  // All 50 share one connection: the server takes up 8 of them and the other 42 wait in the client
  // for a free stream.
  for (int i = 0; i < 50; ++i) StartCall(*hog, valid);
  ASSERT_TRUE(WaitUntil([](int held) { return held >= kMaxConcurrentStreams; }));

  auto app = testing::NewClient(target, host_.cert_pem);
  auto ctx = testing::ContextWith(valid);
  Empty reply;
  // SendSas does not wait for the launch token, so it can finish while the other connection has
  // its 8 calls held.
  grpc::Status sas = app->SendSas(ctx.get(), Empty(), &reply);
  EXPECT_TRUE(sas.ok()) << sas.error_code() << " " << sas.error_message();
  EXPECT_EQ(Done(), 0) << "the calls beyond the limit wait in the client";

  Release();
  ASSERT_TRUE(WaitForAllCalls());
  // Equality checks both sides: the limit was reached and never passed. Calls that get their turn
  // after the release find the token at once and are not held.
  EXPECT_EQ(MostHeld(), kMaxConcurrentStreams);
  for (size_t i = 0; i < calls_.statuses.size(); ++i) {
    EXPECT_TRUE(calls_.statuses[i]->ok()) << i << ": " << calls_.statuses[i]->error_message();
    EXPECT_EQ(calls_.replies[i]->token(), "launch-1") << i;
  }
}

TEST_F(HeldCalls, ManyConcurrentCallsAreAnsweredOrRefusedWithinTheThreadLimit) {
  Start();
  const std::string target = "localhost:" + std::to_string(server_->port());
  // 200 calls in all. Ten connections with 8 streams each allow up to 80 at the same time, far
  // above the 16 threads, so some must be refused.
  constexpr int kConnections = 10;
  constexpr int kCallsPerConnection = 20;
  // The connections are made first: the calls, not the handshakes, are what arrives at once.
  std::vector<std::unique_ptr<corvane::remote_assist_agent::LocalGRPC::Stub>> stubs;
  for (int c = 0; c < kConnections; ++c) {
    auto channel = testing::NewChannel(target, host_.cert_pem);
    ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(30)));
    stubs.push_back(corvane::remote_assist_agent::LocalGRPC::NewStub(channel));
  }
  const CallMetadata valid = {{"jwt", Token()}};
  const CallMetadata invalid = {{"jwt", "abc"}};
  for (int i = 0; i < kCallsPerConnection; ++i) {
    // Whole rounds alternate, so each connection sends 10 calls with a good token and 10 with a
    // bad one.
    for (auto& stub : stubs) StartCall(*stub, i % 2 == 0 ? valid : invalid);
  }
  const int total = kConnections * kCallsPerConnection;
  // Every call is either held by the server or finished: none is left waiting for a thread.
  ASSERT_TRUE(WaitUntil([&](int held) { return held > 0 && held + Done() == total; }))
      << "held " << Held() << ", finished " << Done();
  // Strictly below the limit, because the threads that poll for new work count towards it as well.
  EXPECT_LT(MostHeld(), kMaxServerThreads);

  Release();
  ASSERT_TRUE(WaitForAllCalls());
  int served = 0, refused = 0, exhausted = 0;
  for (int i = 0; i < total; ++i) {
    const grpc::Status& status = *calls_.statuses[i];
    // Calls are numbered round by round, 10 to a round: call 25 is in round 2 and carries the good
    // token, call 37 is in round 3 and carries the bad one.
    bool valid_call = (i / kConnections) % 2 == 0;
    // Asked first, because a call may find no thread whatever its token is.
    if (status.error_code() == grpc::RESOURCE_EXHAUSTED) {
      ++exhausted;
    } else if (valid_call) {
      EXPECT_TRUE(status.ok()) << i << ": " << status.error_code() << " " << status.error_message();
      EXPECT_EQ(calls_.replies[i]->token(), "launch-1") << i;
      ++served;
    } else {
      EXPECT_EQ(status.error_code(), grpc::UNKNOWN) << i << ": " << status.error_message();
      ++refused;
    }
  }
  EXPECT_GT(served, 0);
  // Guards the test itself: without a single such refusal it would say nothing about the thread
  // limit.
  EXPECT_GT(exhausted, 0) << "the thread limit was never reached";
  std::cout << "served " << served << ", refused for the token " << refused << ", refused for want of a thread "
            << exhausted << ", most held at once " << MostHeld() << "\n";

  std::string token;
  grpc::Status after = GetLaunchToken(valid, &token);
  ASSERT_TRUE(after.ok()) << after.error_message();
  EXPECT_EQ(token, "launch-1");
}

TEST_F(LocalServer, SendSasSetsThePolicyAndGeneratesTheSequence) {
  Start();
  const std::string sas_before = SasLog();
  grpc::Status status = SendSas({{"jwt", Token()}});
  ASSERT_TRUE(status.ok()) << status.error_message();
  // The simulated registry is a JSON file under the host's root, so the policy value can be read
  // back directly.
  auto registry = nlohmann::json::parse(ReadFile(fs::path(host_.sysroot) / "registry.json"));
  EXPECT_EQ(registry[std::string("HKEY_LOCAL_MACHINE\\") + winsystem::kSystemPolicyKey][winsystem::kSASPolicyValue],
            (nlohmann::json{{"type", "REG_DWORD"}, {"data", 1}}));
  std::string sas = SasLog();
  ASSERT_GT(sas.size(), sas_before.size());
  // Only the part added by this call is searched, so a line that was there before cannot satisfy
  // the check.
  EXPECT_NE(sas.substr(sas_before.size()).find("SendSAS AsUser=FALSE"), std::string::npos);
  EXPECT_EQ(log_->WithMessage("local grpc request successful")[0]["rpc.path"], kSendSasPath);
}

TEST_F(LocalServer, SendSasPassesTheLaunchersErrorOn) {
  Start();
  fs::path registry = fs::path(host_.sysroot) / "registry.json";
  // Read before the next line, since opening the file for writing empties it.
  const std::string saved = ReadFile(registry);
  // The temporary stream closes at the end of the statement, so the broken text is on disk before
  // the call is made.
  std::ofstream(registry) << "not json";
  grpc::Status status = SendSas({{"jwt", Token()}});
  // Put back right after the call and before the checks, so that a failed expectation does not
  // leave the registry broken for other tests.
  std::ofstream(registry) << saved;
  EXPECT_EQ(status.error_code(), grpc::UNKNOWN);
  EXPECT_EQ(status.error_message(), "failed to open registry key: " + registry.string() + ": not a JSON object");
}

TEST_F(LocalServer, RegisterIsNotTokenCheckedButNotImplemented) {
  Start();
  grpc::ClientContext ctx;
  // Sends no "jwt" at all; a checked method would answer UNAUTHENTICATED, so UNIMPLEMENTED below
  // shows that the stream bypasses the token check.
  auto stream = stub_->Register(&ctx, Empty());
  SessionStart message;
  // Read gives false because the stream ends without a message; the reason comes only from Finish.
  EXPECT_FALSE(stream->Read(&message));
  grpc::Status status = stream->Finish();
  EXPECT_EQ(status.error_code(), grpc::UNIMPLEMENTED);
  EXPECT_EQ(status.error_message(), "not implemented");
  EXPECT_EQ(log_->Records().size(), 1u) << "nothing is logged after the start";
}

TEST_F(LocalServer, ServingThatEndsWithAnErrorEndsTheProcessWithCode1) {
  Start();
  int fd = FindListeningSocket(server_->port());
  ASSERT_GE(fd, 0);
  ::shutdown(fd, SHUT_RDWR);  // the listener fails for good
  {
    // The block gives the mutex back before TearDown. The predicate also covers an exit that was
    // recorded before the wait began.
    std::unique_lock lock(mu_);
    ASSERT_TRUE(exited_.wait_for(lock, std::chrono::seconds(30), [this] { return exit_code_.has_value(); }));
    EXPECT_EQ(*exit_code_, 1);
    ASSERT_TRUE(exit_reason_);
    EXPECT_EQ(exit_reason_->message, "unable to start local grpc server");
    ASSERT_TRUE(exit_reason_->error);
    // Linux fails accept with EINVAL once the listening socket is shut down, which is the "invalid
    // argument" at the end.
    EXPECT_EQ(exit_reason_->error->message(), "accept tcp 127.0.0.1:" + std::to_string(server_->port()) + ": invalid argument");
  }
}

TEST_F(LocalServer, StartFailsWithTheErrorOfTheTLSStep) {
  config::TestDir dir;
  // A plain file used as a folder in the first case's path, which makes looking up anything below
  // it fail with "not a directory".
  std::string file = dir.Write("file", "x");
  dir.Write("garbage/localRemoteAssistAgent.key", "not a key");
  // A well-formed key that can be loaded, but not the one the certificate was made for, so the
  // failure comes only when the two are put together.
  auto other_key = generatePrivateKey(2048);
  ASSERT_TRUE(other_key.ok());
  fs::create_directories(dir.path() / "other");
  ASSERT_FALSE(savePrivateKeyPemFile(*other_key, dir.Path("other/localRemoteAssistAgent.key")).has_value());

  struct Case {
    std::string config_dir, want;
  };
  for (const Case& c : std::vector<Case>{
           {file + "/config", "getTLSFiles: error determining if configpath exists, err:stat " + file +
                                  "/config: not a directory"},
           {dir.Path("garbage"), "tls: failed to find any PEM data in key input"},
           {dir.Path("other"), "tls: private key does not match public key"},
       }) {
    ServerOptions options;
    options.listen_address = "127.0.0.1:0";
    // Each server is destroyed after its failed start, which also exercises the destructor with no
    // listener, thread or gRPC server to stop.
    Server server(nullptr, launcher_, logger_, c.config_dir, nullptr, builder_,
                  std::make_shared<services::SessionStateReader>(), options);
    base::Status err = server.StartGRPCServer();
    ASSERT_TRUE(err.has_value()) << c.want;
    EXPECT_EQ(err->message(), c.want);
  }
  // Checked after the loop, so it covers all three failed starts.
  EXPECT_TRUE(log_->WithMessage("local grpc server start succesful").empty());
}

TEST_F(LocalServer, StartLogsItsSuccess) {
  Start();
  auto records = log_->WithMessage("local grpc server start succesful");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "info");
}

}  // namespace
}  // namespace localgrpc
