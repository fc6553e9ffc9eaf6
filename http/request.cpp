#include "http/request.h"

#include <curl/curl.h>

#include "common/base/format.h"

namespace httpclient {
namespace {

// Whether `c` may appear in an HTTP token such as a method name.
bool TokenChar(unsigned char c) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return c > 0x20 && c < 0x7f && kSeparators.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

base::Result<std::unique_ptr<Request>> NewRequest(std::string method, std::string url,
                                                  std::shared_ptr<ReadSeeker> body) {
  if (method.empty()) method = "GET";
  for (unsigned char c : method) {
    if (!TokenChar(c)) return base::Errorf("invalid method %q", method);
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return base::Error("out of memory");
  CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return base::Errorf("parse %q: %s", url, curl_url_strerror(rc));
  auto request = std::make_unique<Request>();
  request->method = std::move(method);
  request->url = std::move(url);
  request->body = std::move(body);
  return request;
}

}  // namespace httpclient
