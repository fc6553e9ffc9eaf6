#include "http/retry_client.h"

#include <algorithm>

#include "common/base/format.h"

namespace httpclient {

DoResult RetryClient::Do(Request& request) const {
  int n = retryCount;
  std::chrono::nanoseconds interval = retryInterval;
  if (n <= 0) {
    n = kUnsetRetryAttempts;
    if (interval <= std::chrono::nanoseconds::zero()) interval = kUnsetRetryPause;
  }
  for (;; --n) {
    if (auto ended = request.ctx.Err()) return {nullptr, std::move(ended)};
    if (request.body) {
      if (auto err = request.body->SeekStart()) {
        return {nullptr, base::Errorf("failed to seek body : %v", *err)};
      }
    }
    auto sent = client->Send(request);
    std::unique_ptr<Response> response;
    base::Status send_error;
    if (sent) {
      response = std::move(sent).value();
    } else {
      send_error = std::move(sent).error();
    }
    RetryDecision decision = retryPolicy(response.get(), send_error);
    if (!decision.error || n == 1 || !decision.retry || request.ctx.Done()) {
      return {std::move(response), std::move(decision.error)};
    }
    if (response) {
      if (auto err = drainBody(*response->body)) return {nullptr, std::move(err)};
    }
    if (pause) {
      pause(interval);
    } else {
      request.ctx.WaitFor(interval);
    }
  }
}

RetryDecision retryPolicy(const Response* response, const base::Status& send_error) {
  if (send_error) return {!send_error->HasKind(kUnknownAuthority), send_error};
  if (response != nullptr) {
    int status = response->status_code;
    if (status == 502 || status == 503 || status == 504) {
      return {true, base::Errorf("err status code %d, retrying", status)};
    }
  }
  return {false, std::nullopt};
}

base::Status drainBody(ReadCloser& body) {
  struct CloseOnExit {
    ReadCloser& body;
    ~CloseOnExit() { body.Close(); }
  } close_on_exit{body};
  char buffer[kDrainLimit];
  size_t left = kDrainLimit;
  while (left > 0) {
    auto n = body.Read(buffer, left);
    if (!n) return base::Errorf("err reading response body : %w", n.error());
    if (*n == 0) break;
    left -= std::min(*n, left);
  }
  return std::nullopt;
}

}  // namespace httpclient
