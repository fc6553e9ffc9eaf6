// ra-sim in process for the tests of the remote-assist API client and of the workflows over it,
// and session tokens with chosen claims.
#pragma once

#include <strings.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/tokens/jwt/base64url.h"
#include "tests/support/test_pki.h"
#include "tools/ra-sim/simulator.h"

namespace services::testing {

// One request as ra-sim recorded it.
struct Seen {
  std::string method, target, host, authorization, cookie, content_type, body;
};

inline std::string Header(const rasim::RecordedRequest& r, const std::string& name) {
  for (const auto& [key, value] : r.headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

// ra-sim in process, serving localhost, acme.localhost and 127.0.0.1. Clients are configured with
// https://localhost:<port>/ and the EU-region base URL https://127.0.0.1:<port>/, so the Host
// header of a request shows which base URL it used.
class RaSim {
 public:
  RaSim() {
    rasim::AddAllRoutes(sim_);
    sim_.Start();
  }

  std::string Base(const std::string& host = "localhost") const { return "https://" + HostPort(host) + "/"; }
  std::string HostPort(const std::string& host = "localhost") const {
    return host + ":" + std::to_string(sim_.port());
  }
  const std::string& ca_file() const { return ca_.cert_file(); }

  void Script(const std::string& route, std::vector<rasim::Fault> faults) { sim_.Script(route, std::move(faults)); }

  // The requests, once there are `count` of them (ra-sim records a request after answering it).
  std::vector<Seen> Requests(size_t count) {
    EXPECT_TRUE(sim_.WaitForRequests(count, std::chrono::seconds(30))) << "fewer than " << count << " requests";
    std::vector<Seen> seen;
    for (const auto& r : sim_.Requests()) {
      seen.push_back(Seen{r.method, r.target, Header(r, "Host"), Header(r, "Authorization"), Header(r, "Cookie"),
                          Header(r, "Content-Type"), r.body});
    }
    return seen;
  }
  // Request number `n` (from 1).
  Seen Request(size_t n) {
    auto seen = Requests(n);
    return seen.size() >= n ? seen[n - 1] : Seen{};
  }

 private:
  static rasim::Simulator::Options Options(const testsupport::CertKeyFiles& cert) {
    rasim::Simulator::Options options;
    options.cert_file = cert.cert;
    options.key_file = cert.key;
    return options;
  }

  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path()};
  rasim::Simulator sim_{Options(ca_.IssueServer("ra", {"localhost", "acme.localhost"}, {"127.0.0.1"}))};
};

// A token with the given claims and a signature nobody checks.
inline std::string Token(const std::string& claims_json) {
  using common::jwt::EncodeSegment;
  return EncodeSegment(R"({"alg":"RS256","typ":"JWT"})") + "." + EncodeSegment(claims_json) + "." +
         EncodeSegment("signature");
}

}  // namespace services::testing
