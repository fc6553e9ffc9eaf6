#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <cstring>
#include <mutex>
#include <optional>

#include "common/base/format.h"
#include "http/client.h"
#include "http/proxy_env.h"
#include "http/trust_store.h"
#include "common/environment/environment.h"

namespace httpclient {
namespace {

// libcurl's and OpenSSL's set-up read the environment, so it runs under the environment lock.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { environment::WithEnvironmentLocked([] { curl_global_init(CURL_GLOBAL_DEFAULT); }); });
}

// "Post" for "POST": the operation name that starts a send error.
std::string Operation(const std::string& method) {
  std::string op = method;
  for (size_t i = 1; i < op.size(); ++i) {
    if (op[i] >= 'A' && op[i] <= 'Z') op[i] = static_cast<char>(op[i] - 'A' + 'a');
  }
  return op;
}

// Whether an OpenSSL verification result means that no trusted issuer was found for the chain.
bool UnknownAuthority(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      return true;
    default:
      return false;
  }
}

// State of one send, shared with libcurl's callbacks.
struct Transfer {
  const base::Context* ctx = nullptr;
  ReadSeeker* body = nullptr;
  std::optional<base::Error> body_error;
  std::string response_body;
  bool body_too_large = false;
  Header response_header;
};

size_t ReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto n = t->body->Read(buffer, size * count);
  if (!n) {
    t->body_error = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

int SeekBody(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (auto err = t->body->SeekStart()) {
    t->body_error = *err;
    return CURL_SEEKFUNC_FAIL;
  }
  return CURL_SEEKFUNC_OK;
}

// Called by libcurl often while data moves and about once a second while it waits; a non-zero
// answer aborts the transfer.
int TransferProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

// Keeps the response body, up to kMaxResponseBodyBytes; a short count past it aborts the transfer.
size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (n > kMaxResponseBodyBytes - t->response_body.size()) {
    t->body_too_large = true;
    return 0;
  }
  t->response_body.append(data, n);
  return n;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: the fields seen so far belonged to an interim or redirect response.
    t->response_header = Header();
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view value = line.substr(colon + 1);
    size_t first = value.find_first_not_of(" \t");
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response_header.Add(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// The request's header fields as libcurl lines, or the reason they cannot be sent.
base::Result<HeaderList> HeaderLines(const Request& request) {
  HeaderList lines;
  auto append = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(lines.get(), line.c_str());
    if (head != nullptr && !lines) lines.reset(head);
    return head != nullptr;
  };
  for (const auto& [name, value] : request.header.fields()) {
    if (!ValidHeaderName(name)) return base::Errorf("invalid header field name %q", name);
    if (!ValidHeaderValue(value)) return base::Errorf("invalid header field value for %q", name);
    // libcurl sends "Name;" as an empty field and drops "Name:".
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      return base::Error("out of memory");
    }
  }
  // No "Expect: 100-continue" round trip before a streamed body, and no form content type that
  // libcurl would otherwise claim for a POST body.
  if (!append("Expect:")) return base::Error("out of memory");
  if (request.header.Values("Content-Type").empty() && !append("Content-Type:")) {
    return base::Error("out of memory");
  }
  return lines;
}

// Sets the method and, when there is one, the body, which goes out chunked for want of a size.
void SetMethodAndBody(CURL* h, const Request& request, Transfer& transfer) {
  const std::string& method = request.method;
  if (request.body) {
    transfer.body = request.body.get();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ReadBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &SeekBody);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // These methods announce an empty body with "Content-Length: 0".
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options)
      : options_(std::move(options)), easy_(nullptr, &curl_easy_cleanup) {
    GlobalInit();
    if (options_.ca_file.empty()) options_.ca_file = TrustStoreOverride();
  }

  base::Result<std::unique_ptr<Response>> Send(Request& request) override {
    std::lock_guard lock(mu_);
    const std::string op = Operation(request.method);
    auto fail = [&](const std::string& reason) {
      return base::Errorf("%s %q: %s", op, request.url, reason);
    };

    auto headers = HeaderLines(request);
    if (!headers) return fail(headers.error().message());
    if (auto ended = request.ctx.Err()) return base::Errorf("%s %q: %w", op, request.url, *ended);

    if (!easy_) easy_.reset(curl_easy_init());
    if (!easy_) return fail("curl_easy_init failed");
    CURL* h = easy_.get();
    // Reset keeps the live connections, so consecutive sends to one server reuse them. Resetting
    // on the way out also drops the handle's pointers into this call's locals.
    curl_easy_reset(h);
    struct ResetOnExit {
      CURL* h;
      ~ResetOnExit() { curl_easy_reset(h); }
    } reset_on_exit{h};

    Transfer transfer;
    transfer.ctx = &request.ctx;
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Given explicitly, so that libcurl does not read the proxy variables itself, unlocked.
    const size_t scheme_end = request.url.find("://");
    const ProxySettings proxy =
        ProxyFromEnvironment(scheme_end == std::string::npos ? "http" : request.url.substr(0, scheme_end));
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.attempt_timeout.count()));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    ApplyTrustStore(h, options_.ca_file);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &WriteHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &TransferProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    SetMethodAndBody(h, request, transfer);

    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      if (auto ended = request.ctx.Err()) return base::Errorf("%s %q: %w", op, request.url, *ended);
    }
    if (rc != CURLE_OK) {
      std::string reason = transfer.body_error      ? transfer.body_error->message()
                           : transfer.body_too_large ? std::string(kBodyTooLarge)
                           : error_text[0] != '\0'  ? std::string(error_text)
                                                   : std::string(curl_easy_strerror(rc));
      base::Error err = fail(reason);
      long verify_result = 0;
      if (rc == CURLE_PEER_FAILED_VERIFICATION &&
          curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify_result) == CURLE_OK &&
          UnknownAuthority(verify_result)) {
        err = err.WithKind(std::string(kUnknownAuthority));
      }
      return err;
    }

    auto response = std::make_unique<Response>();
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response->status_code = static_cast<int>(status);
    response->header = std::move(transfer.response_header);
    response->body = std::make_unique<BufferedBody>(std::move(transfer.response_body));
    return response;
  }

 private:
  ClientOptions options_;
  std::mutex mu_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy_;
};

}  // namespace

std::shared_ptr<Client> NewClient(ClientOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

}  // namespace httpclient
