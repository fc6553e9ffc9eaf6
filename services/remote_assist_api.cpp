#include "services/remote_assist_api.h"

#include <utility>

#include "common/base/format.h"
#include "common/tokens/jwt/unverified.h"
#include "http/body.h"
#include "http/retry_client.h"
#include "platform/identity.h"
#include "services/launch_token_reply.h"
#include "services/path_segment.h"
#include "services/session_base_url.h"

namespace services {

namespace {

constexpr int kStatusOK = 200;
constexpr const char* kEndedStatus = "ended";

}  // namespace

std::string EUBaseURL() { return DEDARU_EU_BASE_URL_DEFAULT; }

RemoteAssistAPI::RemoteAssistAPI(std::shared_ptr<const config::RemoteAssistAPIConfig> cfg,
                                 std::string serial_no, RemoteAssistAPIOptions options)
    : cfg(std::move(cfg)),
      newBaseURL(this->cfg->BaseURL()),
      serialNo(std::move(serial_no)),
      client_(options.client ? std::move(options.client) : httpclient::NewClient()),
      pause_(std::move(options.pause)),
      euBaseURL_(options.euBaseURL.empty() ? EUBaseURL() : std::move(options.euBaseURL)),
      abort_(std::move(options.abort)),
      endAfterStop_(options.endAfterStop) {}

void RemoteAssistAPI::SetToken(const std::string& token) {
  std::lock_guard lock(mu_);
  this->token = token;
}

void RemoteAssistAPI::ResetCookie() {
  std::lock_guard lock(mu_);
  cookie.clear();
}

base::Status RemoteAssistAPI::SetNewBaseURLFromToken(const std::string& token) {
  auto claims = common::jwt::DecodeClaimsUnverified(token);
  if (!claims.ok()) return std::move(claims).error();
  std::string url = SessionBaseURL(cfg->BaseURL(), euBaseURL_, ClaimText(*claims, "tenant"),
                                   ClaimText(*claims, "env"));
  std::lock_guard lock(mu_);
  newBaseURL = std::move(url);
  return std::nullopt;
}

base::Status RemoteAssistAPI::JoinSession(const std::string& session_id) {
  const Credentials creds = snapshot();
  auto reply =
      send("POST", sessionURL(creds, session_id, "/master"), models::Marshal(deviceDescription()), creds, normal());
  if (!reply.ok()) return std::move(reply).error();
  return std::nullopt;
}

base::Result<std::string> RemoteAssistAPI::GetLaunchToken(const std::string& session_id,
                                                          const std::string& win_session) {
  const Credentials creds = snapshot();
  models::User user{.ID = win_session, .Name = win_session};
  auto reply = send("POST", sessionURL(creds, session_id, "/launchtoken"), models::Marshal(user), creds, normal());
  if (!reply.ok()) return std::move(reply).error();
  auto launch_token = DecodeLaunchToken(*reply);
  if (!launch_token.ok()) return base::Errorf("err unamrshalling : %w", launch_token.error());
  return launch_token;
}

base::Status RemoteAssistAPI::EndSession(const std::string& session_id, uint32_t code,
                                         const std::string& message) {
  const Credentials creds = snapshot();
  models::RASession session;
  session.EndReason = models::EndReason{.Code = code, .Message = message};
  session.Master = deviceDescription();
  session.Status = kEndedStatus;
  const std::string url = sessionURL(creds, session_id, "");
  const std::string body = models::Marshal(session);
  // An end is what a session still open at the service waits for, so a stop does not cut it off:
  // once the stop has begun (before the call or during it), the end gets one attempt of its own,
  // bounded by endAfterStop_.
  const bool stopped_before = abort_.Done();
  auto reply = stopped_before ? send("PATCH", url, body, creds, afterStop()) : send("PATCH", url, body, creds, normal());
  if (!reply.ok() && !stopped_before && abort_.Done()) reply = send("PATCH", url, body, creds, afterStop());
  if (!reply.ok()) return std::move(reply).error();
  ResetCookie();
  return std::nullopt;
}

RemoteAssistAPI::Bounds RemoteAssistAPI::normal() const {
  return Bounds{abort_, static_cast<int>(cfg->RetryCount())};
}

RemoteAssistAPI::Bounds RemoteAssistAPI::afterStop() const {
  return Bounds{base::Context::WithTimeout(endAfterStop_), 1};
}

RemoteAssistAPI::Credentials RemoteAssistAPI::snapshot() const {
  std::lock_guard lock(mu_);
  return Credentials{cookie, newBaseURL, token};
}

std::string RemoteAssistAPI::sessionURL(const Credentials& creds, const std::string& session_id,
                                        const std::string& suffix) const {
  return creds.newBaseURL + cfg->RASessionsURL() + EscapePathSegment(session_id) + suffix;
}

models::Master RemoteAssistAPI::deviceDescription() const {
  models::Master master;
  master.SystemInfo = {.Hostname = platform::HostName(), .Serialno = serialNo};
  if (auto account = platform::CurrentAccount()) {
    master.UserInfo = {.ID = account->id, .Name = account->name};
  }
  return master;
}

base::Result<std::string> RemoteAssistAPI::send(const std::string& method, const std::string& url,
                                                std::string body, const Credentials& creds, const Bounds& bounds) {
  auto request = httpclient::NewRequest(method, url, std::make_shared<httpclient::BytesReader>(std::move(body)));
  if (!request.ok()) return base::Errorf("err creating new http request %s : %w", url, request.error());
  (*request)->ctx = bounds.ctx;
  auto reply = httpCall(**request, creds, bounds.retryCount);
  if (!reply.ok()) return base::Errorf("err http call %s : %w", url, reply.error());
  return reply;
}

void RemoteAssistAPI::setHeaders(httpclient::Request& request, const Credentials& creds) const {
  request.header.Set("Content-Type", "application/json");
  if (!creds.cookie.empty()) {
    for (const auto& c : creds.cookie) request.AddCookie(c);
    return;
  }
  request.header.Set("Authorization", cfg->AuthTokenType() + " " + creds.token);
}

base::Result<std::string> RemoteAssistAPI::httpCall(httpclient::Request& request, const Credentials& creds,
                                                    int retryCount) {
  setHeaders(request, creds);
  httpclient::RetryClient retry{
      .client = client_,
      .retryCount = retryCount,
      .retryInterval = cfg->RetryInterval(),
      .pause = pause_,
  };
  httpclient::DoResult result = retry.Do(request);
  if (result.error) {
    if (result.response && result.response->body) result.response->body->Close();
    return base::Errorf("err client do %s : %w", request.url, *result.error);
  }
  httpclient::Response& response = *result.response;
  if (auto set = response.Cookies(); !set.empty()) {
    std::lock_guard lock(mu_);
    cookie = std::move(set);
  }
  auto body = httpclient::ReadAll(*response.body);
  response.body->Close();
  if (!body.ok()) return base::Errorf("err reading body : %w", body.error());
  if (response.status_code != kStatusOK) {
    return base::Error(base::Sprintf("err status code is not ok %s, %s", request.url, *body));
  }
  return body;
}

std::shared_ptr<RemoteAssistAPI> NewRemoteAssistAPI(std::shared_ptr<const config::RemoteAssistAPIConfig> cfg,
                                                    std::string serial_no, RemoteAssistAPIOptions options) {
  return std::make_shared<RemoteAssistAPI>(std::move(cfg), std::move(serial_no), std::move(options));
}

}  // namespace services
