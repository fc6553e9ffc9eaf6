#include "internal/ddlogger/logs_api.h"

#include <curl/curl.h>

#include <mutex>
#include <string_view>

#include "common/base/format.h"
#include "http/client.h"
#include "http/header.h"
#include "http/trust_store.h"

namespace ddlogger {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The answer's status text ("403 Forbidden"), taken from its status line, and the size of its body.
struct Answer {
  std::string status_text;
  size_t body_bytes = 0;
  bool body_too_large = false;
};

// Discards the answer's body; a short count once it passes the HTTP client's limit aborts the
// transfer, so that an intake cannot hold a submission with an endless reply.
size_t DiscardBody(char*, size_t size, size_t count, void* user) {
  auto* answer = static_cast<Answer*>(user);
  size_t n = size * count;
  if (n > httpclient::kMaxResponseBodyBytes - answer->body_bytes) {
    answer->body_too_large = true;
    return 0;
  }
  answer->body_bytes += n;
  return n;
}

// Called by libcurl often while data moves and about once a second while it waits; a non-zero
// answer aborts the transfer.
int AbortWhenEnded(void* abort, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const base::Context*>(abort)->Done() ? 1 : 0;
}

size_t ReadStatusLine(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // "HTTP/1.1 403 Forbidden": everything after the protocol version.
    size_t blank = line.find(' ');
    static_cast<Answer*>(user)->status_text =
        blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
  }
  return size * count;
}

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

}  // namespace

struct LogsAPI::Impl {
  LogsAPIOptions options;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, &curl_easy_cleanup};
};

LogsAPI::LogsAPI(LogsAPIOptions options) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->options = std::move(options);
  if (impl_->options.ca_file.empty()) impl_->options.ca_file = httpclient::TrustStoreOverride();
}

LogsAPI::~LogsAPI() = default;

SubmitResult LogsAPI::SubmitLog(const DatadogContext& ctx, const std::string& body,
                                const base::Context& abort) {
  auto fail = [&](const std::string& reason) {
    return SubmitResult{0, base::Errorf("Post %q: %s", ctx.intake_url, reason)};
  };
  if (!impl_->easy) impl_->easy.reset(curl_easy_init());
  if (!impl_->easy) return fail("curl_easy_init failed");
  CURL* h = impl_->easy.get();

  // The key comes from a file and a document of the network: it never reaches the request
  // unchecked.
  if (!httpclient::ValidHeaderValue(ctx.api_key)) return fail("invalid header field value for \"DD-API-KEY\"");
  Slist headers;
  for (const std::string& line :
       {std::string("Content-Type: application/json"), std::string("Accept: application/json"),
        // libcurl leaves out a field written "Name:" but sends "Name;" as an empty one.
        ctx.api_key.empty() ? std::string("DD-API-KEY;") : "DD-API-KEY: " + ctx.api_key,
        std::string("Expect:")}) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (head == nullptr) return fail("out of memory");
    if (!headers) headers.reset(head);
  }

  // Reset keeps the handle's live connection, so consecutive submissions reuse it; resetting on
  // the way out drops the handle's pointers into this call's locals.
  curl_easy_reset(h);
  struct ResetOnExit {
    CURL* h;
    ~ResetOnExit() { curl_easy_reset(h); }
  } reset_on_exit{h};

  Answer answer;
  char error_text[CURL_ERROR_SIZE] = {};
  const LogsAPIOptions& o = impl_->options;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, ctx.intake_url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  httpclient::ApplyTrustStore(h, o.ca_file);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DiscardBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ReadStatusLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortWhenEnded);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &abort);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    if (base::Status ended = abort.Err()) return fail(ended->message());
  }
  if (rc != CURLE_OK) {
    if (answer.body_too_large) return fail(std::string(httpclient::kBodyTooLarge));
    return fail(error_text[0] != '\0' ? std::string(error_text)
                                      : std::string(curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  SubmitResult result{static_cast<int>(status), std::nullopt};
  if (status < 200 || status > 299) {
    result.error = base::Error(answer.status_text.empty() ? std::to_string(status)
                                                          : answer.status_text);
  }
  return result;
}

}  // namespace ddlogger
