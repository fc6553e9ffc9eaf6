// Throw-away TLS material for tests: a temporary folder and a certificate authority that issues
// server and client certificates into it. Every failure throws std::runtime_error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary directory, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` joined with `name`.
  std::string Join(std::string_view name) const;

 private:
  std::string path_;
};

// The paths of a PEM certificate file and of its unencrypted PEM private key file.
struct CertKeyFiles {
  std::string cert;
  std::string key;
};

// A self-signed certificate authority (P-256 key, valid from an hour ago for two days) whose
// certificate and key are written to `dir` as <name>-ca.crt and <name>-ca.key.
class TestCa {
 public:
  explicit TestCa(const std::string& dir, const std::string& name = "test");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // Path of the CA certificate file.
  const std::string& cert_file() const;
  // The CA certificate in PEM form.
  std::string cert_pem() const;

  // Issues a server certificate (serverAuth) for the given DNS names and IP addresses and writes
  // <stem>.crt and <stem>.key to the CA's folder.
  CertKeyFiles IssueServer(const std::string& stem,
                           const std::vector<std::string>& dns_names = {"localhost"},
                           const std::vector<std::string>& ip_addresses = {"127.0.0.1", "::1"});
  // Issues a client certificate (clientAuth) with the subject common name `common_name` and
  // writes <stem>.crt and <stem>.key to the CA's folder.
  CertKeyFiles IssueClient(const std::string& stem, const std::string& common_name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
