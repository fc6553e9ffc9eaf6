// The HTTP client that sends one request: libcurl with proxies from the environment, the system's
// trusted roots, TLS 1.2 or later, redirects followed, and time limits on every send.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/base/error.h"
#include "http/request.h"

namespace httpclient {

// Kind tag of a send error caused by a server certificate whose issuing authority is not trusted.
inline constexpr std::string_view kUnknownAuthority = "x509-unknown-authority";

// Longest time to establish a connection: name resolution, TCP, proxy and TLS handshakes.
inline constexpr std::chrono::milliseconds kConnectTimeout = std::chrono::seconds(10);
// Longest time of one send from start to the last byte of the response, connecting included.
inline constexpr std::chrono::milliseconds kAttemptTimeout = std::chrono::seconds(30);

// Largest response body a send accepts. The service's replies are a few hundred bytes; a larger
// body ends the send, as soon as the limit is passed, with the reason kBodyTooLarge.
inline constexpr size_t kMaxResponseBodyBytes = size_t{4} << 20;
inline constexpr std::string_view kBodyTooLarge = "response body larger than 4 MB";

struct ClientOptions {
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds attempt_timeout = kAttemptTimeout;
  // PEM file of the trusted roots; empty: the system's trust store (on POSIX the file named by
  // SSL_CERT_FILE when set, read when the client is made).
  std::string ca_file;
};

// Sends requests one at a time.
class Client {
 public:
  virtual ~Client() = default;
  // Sends `request` once and returns the response, whatever its status, or the send error
  // (`<Method> "<url>": <reason>`; tagged kUnknownAuthority for an untrusted issuer; the reason
  // kBodyTooLarge for a body over kMaxResponseBodyBytes). When
  // request.ctx ends before or during the send, the reason is the context's error (it keeps the
  // context's kind).
  virtual base::Result<std::unique_ptr<Response>> Send(Request& request) = 0;
};

// A libcurl client that keeps its connections alive between sends; sends from several threads
// are serialised. A send notices the end of its request's context within about a second.
std::shared_ptr<Client> NewClient(ClientOptions options = {});

}  // namespace httpclient
