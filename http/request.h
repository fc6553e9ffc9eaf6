// HTTP requests and responses.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"
#include "http/body.h"
#include "http/header.h"

namespace httpclient {

// One HTTP request. The body (or none) is sent without a declared length, as a chunked stream,
// and is rewound before each send, so a request can be sent again with the same body.
struct Request {
  std::string method;
  std::string url;
  Header header;
  std::shared_ptr<ReadSeeker> body;
  // When it ends, a send in progress is aborted and no further attempt or pause is made. The
  // default never ends.
  base::Context ctx;

  // Appends `cookie` to the request's "Cookie" header.
  void AddCookie(const Cookie& cookie) { httpclient::AddCookie(header, cookie); }
};

// A received response: status code, header fields and the body, which the receiver closes.
struct Response {
  int status_code = 0;
  Header header;
  std::unique_ptr<ReadCloser> body;

  // The cookies that the response's "Set-Cookie" fields set.
  std::vector<Cookie> Cookies() const { return SetCookies(header); }
};

// A request for `method` ("" means "GET") on the absolute URL `url`, with `body` or none. Fails
// with `invalid method "<method>"` or `parse "<url>": <reason>`.
base::Result<std::unique_ptr<Request>> NewRequest(std::string method, std::string url,
                                                  std::shared_ptr<ReadSeeker> body);

}  // namespace httpclient
