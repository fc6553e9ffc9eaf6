// libFuzzer entry for the remote-assist session API client as it meets the service's replies: the
// fuzz input makes the session token and id the device agent sent, then one reply after another
// (status, "Set-Cookie" fields, body) for the join, the launch token and the end of a session,
// handed over by a fake HTTP client. The client must neither crash nor send anything but its own
// requests: every URL below the base URL for the token, with the escaped session id in one path
// segment, and the credentials (cookies or the token) as the last reply left them.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "http/body.h"
#include "http/client.h"
#include "services/path_segment.h"
#include "services/remote_assist_api.h"

namespace {

constexpr size_t kMaxText = 256;
constexpr const char* kConfiguredBase = "https://ra.us.example.invalid/";
constexpr const char* kEUBase = "https://ra.eu.example.invalid/";

// Answers each request with the next reply made from the fuzz input; checks what it is sent.
class ReplyingClient final : public httpclient::Client {
 public:
  ReplyingClient(FuzzedDataProvider& input, const std::string& session_id)
      : input_(input), segment_(services::EscapePathSegment(session_id)) {}

  base::Result<std::unique_ptr<httpclient::Response>> Send(httpclient::Request& request) override {
    CheckRequest(request);
    if (input_.ConsumeBool()) return base::Error("connection reset by peer");
    auto response = std::make_unique<httpclient::Response>();
    response->status_code = input_.ConsumeBool() ? 200 : input_.ConsumeIntegralInRange(-1, 1000);
    for (int n = input_.ConsumeIntegralInRange(0, 3); n > 0; --n) {
      response->header.Add(input_.ConsumeBool() ? "Set-Cookie" : "set-cookie", input_.ConsumeRandomLengthString(kMaxText));
    }
    response->body = std::make_unique<httpclient::BufferedBody>(input_.ConsumeRandomLengthString(kMaxText));
    return response;
  }

 private:
  void CheckRequest(const httpclient::Request& request) const {
    const std::string path = "api/v1/rasessions/" + segment_;
    const size_t at = request.url.find(path);
    if (!request.url.starts_with("https://") || at == std::string::npos) __builtin_trap();
    const std::string rest = request.url.substr(at + path.size());
    if (rest != "" && rest != "/master" && rest != "/launchtoken") __builtin_trap();
    const bool authorised = !request.header.Values("Authorization").empty();
    const bool cookies = !request.header.Values("Cookie").empty();
    if (authorised == cookies) __builtin_trap();
  }

  FuzzedDataProvider& input_;
  std::string segment_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string session_token = input.ConsumeRandomLengthString(kMaxText);
  const std::string session_id = input.ConsumeRandomLengthString(kMaxText);
  auto cfg = std::make_shared<config::RemoteAssistAPIConfig>("Bearer", kConfiguredBase, "prd", "api/v1/rasessions/",
                                                             /*retry_count=*/2, std::chrono::nanoseconds(0));
  auto client = std::make_shared<ReplyingClient>(input, session_id);
  services::RemoteAssistAPI api(cfg, "SERIAL-1",
                                {.client = client, .pause = [](std::chrono::nanoseconds) {}, .euBaseURL = kEUBase});
  api.SetToken(session_token);
  api.SetNewBaseURLFromToken(session_token);
  api.JoinSession(session_id);
  for (int i = input.ConsumeIntegralInRange(1, 3); i > 0; --i) api.GetLaunchToken(session_id, "1");
  api.EndSession(session_id, 300, "no user");
  return 0;
}
