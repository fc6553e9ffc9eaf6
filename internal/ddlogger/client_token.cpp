#include "internal/ddlogger/client_token.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/base/format.h"
#include "common/filetrust/filetrust.h"
#include "http/retry_client.h"
#include "platform/files.h"
#include "internal/utility/filetext.h"
#include "internal/utility/jsonfile.h"

namespace ddlogger {

namespace {

using Clock = std::chrono::steady_clock;

// Sends each request through a client of its own whose connect and transfer limits end at
// `deadline`; a request sent after the deadline fails at once.
class DeadlineClient final : public httpclient::Client {
 public:
  DeadlineClient(std::string ca_file, Clock::time_point deadline)
      : ca_file_(std::move(ca_file)), deadline_(deadline) {}

  base::Result<std::unique_ptr<httpclient::Response>> Send(httpclient::Request& request) override {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      return base::Errorf("%q: time limit of the token fetch reached", request.url);
    }
    auto client = httpclient::NewClient({
        .connect_timeout = std::min(httpclient::kConnectTimeout, left),
        .attempt_timeout = std::min(httpclient::kAttemptTimeout, left),
        .ca_file = ca_file_,
    });
    return client->Send(request);
  }

 private:
  std::string ca_file_;
  Clock::time_point deadline_;
};

}  // namespace

std::string FallbackClientToken() { return DEDARU_DD_FALLBACK_CLIENT_TOKEN; }

base::Result<std::string> getDDClientToken(const TokenSource& source, bool cache_allowed,
                                           std::optional<Clock::time_point> deadline,
                                           const base::Context& abort) {
  if (cache_allowed) {
    // A cache that a user could have planted or linked elsewhere is taken for absent (and the fetch
    // below replaces it); so is one whose token could not go into a header.
    base::Result<std::optional<std::string>> distrust = filetrust::Distrust(source.cache_path);
    if (distrust.ok() && !*distrust) {
      auto cached = utility::GetKeyFromJSONFile(source.cache_path, kClientTokenMember);
      if (cached.ok() && IsClientTokenForm(*cached)) return cached;
    }
  }

  auto request = httpclient::NewRequest("GET", source.settings_url, nullptr);
  if (!request.ok()) return request.error();
  (*request)->ctx = abort;

  // A count and pause of 0 give the retry client its bound for an unset count, so start-up
  // cannot wait forever for the settings document.
  httpclient::RetryClient retry{httpclient::NewClient({.ca_file = source.ca_file}), 0,
                                std::chrono::nanoseconds(0)};
  if (source.pause) retry.pause = source.pause;
  if (deadline) {
    retry.client = std::make_shared<DeadlineClient>(source.ca_file, *deadline);
    // A pause ends by the deadline too (and, unless a test waits it out, when `abort` ends).
    retry.pause = [wait = source.pause, end = *deadline, abort](std::chrono::nanoseconds pause) {
      std::chrono::nanoseconds left = end - Clock::now();
      left = std::clamp(left, std::chrono::nanoseconds::zero(), pause);
      if (wait) {
        wait(left);
      } else {
        abort.WaitFor(left);
      }
    };
  }
  httpclient::DoResult done = retry.Do(**request);
  if (done.response) {
    struct CloseOnExit {
      httpclient::ReadCloser& body;
      ~CloseOnExit() { body.Close(); }
    } close_on_exit{*done.response->body};
    if (done.error) return *done.error;
    auto body = httpclient::ReadAll(*done.response->body);
    if (!body.ok()) return body.error();
    auto token = ClientTokenFromSettings(*body);
    if (token.ok()) saveDDTokenToFile(source, *token);
    return token;
  }
  return *done.error;
}

base::Result<std::string> ClientTokenFromSettings(const std::string& body) {
  auto document = utility::ParseJSONText(body);
  if (!document.ok()) return document.error();
  if (!document->is_object()) {
    return base::Error(base::Sprintf("json: cannot unmarshal %s into an object", document->type_name()));
  }
  auto member = document->find(kClientTokenMember);
  if (member == document->end() || !member->is_string()) {
    return base::Error("datadog client token not found in ui-settings");
  }
  std::string token = member->get<std::string>();
  if (!IsClientTokenForm(token)) return base::Error("datadog client token in ui-settings is malformed");
  return token;
}

bool IsClientTokenForm(const std::string& token) {
  if (token.size() > kMaxClientTokenLength) return false;
  for (unsigned char c : token) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

base::Status saveDDTokenToFile(const TokenSource& source, const std::string& token) {
  if (!source.protected_root.empty()) {
    if (auto err = platform::MakeProtectedFolders(source.protected_root, source.protected_folder)) return err;
  }
  return utility::SaveJSONFile(source.cache_path, {{kClientTokenMember, token}});
}

}  // namespace ddlogger
