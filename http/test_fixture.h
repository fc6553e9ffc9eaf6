// Test helpers of the HTTP client tests: an HTTPS server with its own CA and a client trusting it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "http/client.h"
#include "http/request.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_server.h"

namespace httpclient {

// A folder with a test CA and a server certificate for localhost issued by it.
struct TestPki {
  testsupport::TempDir dir;
  testsupport::TestCa ca{dir.path()};
  testsupport::CertKeyFiles server_cert = ca.IssueServer("server");
};

// A gate that handlers wait on until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

inline std::unique_ptr<Request> MustRequest(const std::string& method, const std::string& url,
                                            std::shared_ptr<ReadSeeker> body = nullptr) {
  auto req = NewRequest(method, url, std::move(body));
  if (!req.ok()) throw std::runtime_error(req.error().message());
  return std::move(req).value();
}

inline std::string BodyText(Response& response) {
  auto text = ReadAll(*response.body);
  response.body->Close();
  if (!text.ok()) throw std::runtime_error(text.error().message());
  return *text;
}

}  // namespace httpclient
