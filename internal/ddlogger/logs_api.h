// The Datadog logs intake client: one HTTPS POST of a JSON array of log items per submission,
// uncompressed, over one libcurl handle whose connection is kept alive between submissions.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/base/context.h"
#include "common/base/error.h"
#include "internal/ddlogger/logger.h"

namespace ddlogger {

struct LogsAPIOptions {
  // PEM file of the trusted roots; empty: the system's trust store.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout = kIntakeConnectTimeout;
  std::chrono::milliseconds timeout = kIntakeTimeout;
};

// The outcome of one submission.
struct SubmitResult {
  // The HTTP status of the answer; 0 when there was none.
  int status = 0;
  // Set unless the intake accepted the items with a 2xx status: the send error
  // (`Post "<url>": <reason>`, also for an answer whose body passes the HTTP client's limit) or
  // the answer's status ("403 Forbidden").
  base::Status error;
};

class LogsAPI {
 public:
  explicit LogsAPI(LogsAPIOptions options);
  ~LogsAPI();
  LogsAPI(const LogsAPI&) = delete;
  LogsAPI& operator=(const LogsAPI&) = delete;

  // Posts `body`, a JSON array of log items, to the intake URL of `ctx` with its API key in the
  // header "DD-API-KEY". Once `abort` has ended, the post stops within about a second (libcurl's
  // progress calls) and fails with `Post "<url>": <abort's error>`. Not safe for concurrent use:
  // the caller serialises submissions.
  SubmitResult SubmitLog(const DatadogContext& ctx, const std::string& body,
                         const base::Context& abort = base::Context());

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ddlogger
