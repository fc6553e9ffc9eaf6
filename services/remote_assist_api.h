// Client of the remote-assist service's session API: join a session as its device side, fetch a
// launch token for a Windows session, end a session with a reason. Between calls it keeps the
// session token, the cookies the service set, and the base URL derived from the token.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "http/client.h"
#include "http/header.h"
#include "http/request.h"
#include "internal/models/models.h"
#include "internal/service/config/remote_assist.h"

namespace services {

// The remote-assist service's EU-region base URL (absolute, ending in "/"), fixed at build time.
std::string EUBaseURL();

// The bound of the one attempt that an end of a session gets once the service began to stop; with
// the failed start's kill of the app it fits the stop's 5-second grace.
inline constexpr std::chrono::milliseconds kEndAfterStopLimit{2000};

// What the session workflows use of the client.
class RemoteAssistAPIInterface {
 public:
  virtual ~RemoteAssistAPIInterface() = default;
  // Ends the session `session_id` with `code` and `message`; on success the cookies are emptied.
  virtual base::Status EndSession(const std::string& session_id, uint32_t code,
                                  const std::string& message) = 0;
  // The launch token for the Windows session `win_session` (decimal) of session `session_id`.
  virtual base::Result<std::string> GetLaunchToken(const std::string& session_id,
                                                   const std::string& win_session) = 0;
  // Joins session `session_id` as its device side.
  virtual base::Status JoinSession(const std::string& session_id) = 0;
  // Empties the cookie list, so the next request is authorised by the token again.
  virtual void ResetCookie() = 0;
  // Derives the base URL of later requests from the claims of `token` (read unverified); fails,
  // changing nothing, when `token` is not a JWT.
  virtual base::Status SetNewBaseURLFromToken(const std::string& token) = 0;
  // Stores the session token sent as "Authorization: <type> <token>" while there are no cookies.
  virtual void SetToken(const std::string& token) = 0;
};

// What tests replace; production uses the defaults.
struct RemoteAssistAPIOptions {
  // Sends every attempt; null means a new libcurl client with the platform's defaults.
  std::shared_ptr<httpclient::Client> client = nullptr;
  // Waits between attempts; null means waiting until the pause has passed or `abort` has ended.
  std::function<void(std::chrono::nanoseconds)> pause = nullptr;
  // The EU-region base URL; empty means EUBaseURL().
  std::string euBaseURL = "";
  // When it ends, the request on the wire is aborted and no further attempt is made, so every
  // call returns promptly with an error holding "context canceled"; the default never ends.
  // EndSession is the exception: after `abort` has ended it makes one attempt of its own, bounded
  // by `endAfterStop`, so that the service hears of the end.
  base::Context abort = base::Context();
  std::chrono::milliseconds endAfterStop = kEndAfterStopLimit;
};

// Safe for use by several threads: the token, base URL and cookies are read and changed under a
// lock, which is not held while a request is on the wire. Requests of one thread go out in order.
class RemoteAssistAPI final : public RemoteAssistAPIInterface {
 public:
  RemoteAssistAPI(std::shared_ptr<const config::RemoteAssistAPIConfig> cfg, std::string serial_no,
                  RemoteAssistAPIOptions options);

  // Ends the session; after the client's abort context has ended, with one attempt bounded by
  // RemoteAssistAPIOptions::endAfterStop (also when the abort cut a call short).
  base::Status EndSession(const std::string& session_id, uint32_t code,
                          const std::string& message) override;
  base::Result<std::string> GetLaunchToken(const std::string& session_id,
                                           const std::string& win_session) override;
  base::Status JoinSession(const std::string& session_id) override;
  void ResetCookie() override;
  base::Status SetNewBaseURLFromToken(const std::string& token) override;
  void SetToken(const std::string& token) override;

 private:
  // How long one call may take and how often it is repeated.
  struct Bounds {
    base::Context ctx;
    int retryCount;
  };

  // The per-session values as one request uses them.
  struct Credentials {
    std::vector<httpclient::Cookie> cookie;
    std::string newBaseURL;
    std::string token;
  };

  Credentials snapshot() const;
  // newBaseURL + sessions path + the escaped session id + `suffix`.
  std::string sessionURL(const Credentials& creds, const std::string& session_id,
                         const std::string& suffix) const;
  // The host name, serial number and the service's account.
  models::Master deviceDescription() const;
  // Calls bounded by the abort context, with the configured repetitions.
  Bounds normal() const;
  // One attempt bounded by endAfterStop_ from now.
  Bounds afterStop() const;
  // Builds the request and sends it with httpCall within `bounds`; the reply body on status 200.
  base::Result<std::string> send(const std::string& method, const std::string& url,
                                 std::string body, const Credentials& creds, const Bounds& bounds);
  // "Content-Type", then the cookies, or "Authorization" when there are none.
  void setHeaders(httpclient::Request& request, const Credentials& creds) const;
  // Sends with the retry client, takes the cookies of the reply, reads its body; only 200 succeeds.
  base::Result<std::string> httpCall(httpclient::Request& request, const Credentials& creds, int retryCount);

  const std::shared_ptr<const config::RemoteAssistAPIConfig> cfg;
  mutable std::mutex mu_;  // guards cookie, newBaseURL and token
  std::vector<httpclient::Cookie> cookie;
  std::string newBaseURL;
  const std::string serialNo;
  std::string token;

  const std::shared_ptr<httpclient::Client> client_;
  const std::function<void(std::chrono::nanoseconds)> pause_;
  const std::string euBaseURL_;
  const base::Context abort_;
  const std::chrono::milliseconds endAfterStop_;
};

// A client for `cfg` (base URL, sessions path, retries) that describes the device with
// `serial_no`; no cookies, no token, and the configured base URL until a token says otherwise.
std::shared_ptr<RemoteAssistAPI> NewRemoteAssistAPI(std::shared_ptr<const config::RemoteAssistAPIConfig> cfg,
                                                    std::string serial_no,
                                                    RemoteAssistAPIOptions options = {});

}  // namespace services
