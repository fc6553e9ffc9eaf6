// An HTTP call with a bounded number of attempts: send errors and the gateway statuses 502, 503
// and 504 are tried again after a pause, with the request body rewound before each attempt.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/base/error.h"
#include "http/client.h"
#include "http/request.h"

namespace httpclient {

// Attempts and pause of a client whose retryCount is 0 or less.
inline constexpr int kUnsetRetryAttempts = 3;
inline constexpr std::chrono::nanoseconds kUnsetRetryPause = std::chrono::seconds(2);

// Bytes of a response body read and discarded before the body of a retried attempt is closed.
inline constexpr size_t kDrainLimit = 4096;

// The outcome of Do: a response, an error, or both (a gateway status on the last attempt).
struct DoResult {
  std::unique_ptr<Response> response;
  base::Status error;
};

struct RetryClient {
  // Sends each attempt; must be set.
  std::shared_ptr<Client> client;
  // Greatest number of attempts of one Do; 0 or less means kUnsetRetryAttempts.
  int retryCount = 0;
  // Pause after a failed attempt; with retryCount 0 or less a pause of 0 means kUnsetRetryPause.
  std::chrono::nanoseconds retryInterval{0};
  // Waits for the pause; empty: waits until the pause has passed or request.ctx has ended. Tests
  // replace it.
  std::function<void(std::chrono::nanoseconds)> pause = nullptr;

  // Sends `request` until an attempt succeeds, may not be retried, or the attempts run out.
  // Without error the response has a status other than 502, 503 and 504. With the error
  // "err status code <status>, retrying" the last response comes too, its body unread. Once
  // request.ctx has ended no further attempt is made: the last attempt's outcome is returned, or
  // the context's error when it ended during a pause. The caller closes the body of any response
  // returned.
  DoResult Do(Request& request) const;
};

// What to do after one attempt.
struct RetryDecision {
  bool retry = false;
  base::Status error;
};

// Send errors are retried except an untrusted certificate issuer; 502, 503 and 504 are retried
// with the error "err status code <status>, retrying"; anything else ends the call without error.
RetryDecision retryPolicy(const Response* response, const base::Status& send_error);

// Reads and discards at most kDrainLimit bytes of `body`, then closes it (on every way out).
base::Status drainBody(ReadCloser& body);

}  // namespace httpclient
