#include "common/config/client_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base/format.h"
#include "common/base/oserror.h"
#include "platform/files.h"

namespace common::config {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

base::Result<std::string> ReadFile(const std::string& path) {
  platform::UniqueFile file = platform::OpenFile(path, "rb");
  if (!file) return base::PathErrno("open", path, errno);
  std::string text;
  char buffer[16384];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) text.append(buffer, n);
  if (std::ferror(file.get())) return base::PathErrno("read", path, errno);
  return text;
}

// The pass phrase callback of key reading: there is nobody to ask (a service has no console, and
// OpenSSL's own callback would wait on the terminal), so an encrypted key does not load.
int RefusePassphrase(char*, int, int, void*) { return -1; }

std::string Pem(X509* cert) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), cert) != 1) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// The certificates of the PEM "CERTIFICATE" blocks of `pem` that parse, in order; other blocks
// and text between blocks are skipped.
std::vector<X509Ptr> ParseCertificates(std::string_view pem) {
  std::vector<X509Ptr> certs;
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) return certs;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(in.get(), &name, &header, &data, &len) != 1) break;
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      const unsigned char* p = data;
      X509Ptr cert(d2i_X509(nullptr, &p, len));
      if (cert) certs.push_back(std::move(cert));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  return certs;
}

// The client certificate and key named by "cert" and "key", or none when neither is set.
base::Result<std::shared_ptr<const KeyPair>> LoadClientCertificate(const Source& source) {
  std::string cert = source.GetString("cert");
  std::string key = source.GetString("key");
  if (cert.empty() && key.empty()) return std::shared_ptr<const KeyPair>();
  if (cert.empty()) return base::Error("could not load cert/key pair: key specified without cert");
  if (key.empty()) return base::Error("could not load cert/key pair: cert specified without key");
  auto pair = LoadX509KeyPair(cert, key);
  if (!pair) return base::Errorf("could not load cert/key pair: %s", pair.error());
  return std::make_shared<const KeyPair>(std::move(pair).value());
}

// The pool of the CA file named by "cacert", or none when it is not set.
base::Result<std::shared_ptr<const CertPool>> LoadRoots(const Source& source) {
  std::string cacert = source.GetString("cacert");
  if (cacert.empty()) return std::shared_ptr<const CertPool>();
  auto pem = ReadFile(cacert);
  if (!pem) return base::Errorf("could not load ca: %s", pem.error());
  auto pool = std::make_shared<CertPool>();
  if (!pool->AppendCertsFromPEM(*pem)) return base::Error("could not load ca: failed to append");
  return std::shared_ptr<const CertPool>(std::move(pool));
}

}  // namespace

std::string ClientAuthName(ClientAuthType type) {
  switch (type) {
    case ClientAuthType::kNoClientCert: return "none";
    case ClientAuthType::kRequestClientCert: return "request";
    case ClientAuthType::kRequireAnyClientCert: return "require_any";
    case ClientAuthType::kVerifyClientCertIfGiven: return "verify";
    case ClientAuthType::kRequireAndVerifyClientCert: return "require_and_verify";
  }
  return "unknown";
}

bool CertPool::AppendCertsFromPEM(std::string_view pem) {
  bool added = false;
  for (const auto& cert : ParseCertificates(pem)) {
    std::string text = Pem(cert.get());
    if (text.empty()) continue;
    pem_ += text;
    ++count_;
    added = true;
  }
  return added;
}

base::Result<KeyPair> LoadX509KeyPair(const std::string& cert_file, const std::string& key_file) {
  auto cert_pem = ReadFile(cert_file);
  if (!cert_pem) return cert_pem.error();
  auto key_pem = ReadFile(key_file);
  if (!key_pem) return key_pem.error();

  std::vector<X509Ptr> certs = ParseCertificates(*cert_pem);
  if (certs.empty()) return base::Error("tls: failed to find any PEM data in certificate input");
  BioPtr key_in(BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size())));
  KeyPtr key(key_in ? PEM_read_bio_PrivateKey(key_in.get(), nullptr, RefusePassphrase, nullptr) : nullptr);
  ERR_clear_error();
  if (!key) {
    const bool encrypted = key_pem->find("ENCRYPTED") != std::string::npos;
    return base::Error(encrypted ? "tls: failed to parse private key: encrypted, and no pass phrase is taken"
                                 : "tls: failed to find any PEM data in key input");
  }
  if (X509_check_private_key(certs.front().get(), key.get()) != 1) {
    ERR_clear_error();
    return base::Error("tls: private key does not match public key");
  }

  KeyPair pair;
  for (const auto& cert : certs) pair.cert_chain_pem += Pem(cert.get());
  BioPtr key_out(BIO_new(BIO_s_mem()));
  if (!key_out || PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                           nullptr) != 1) {
    ERR_clear_error();
    return base::Error("tls: failed to encode the private key");
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(key_out.get(), &data);
  pair.private_key_pem.assign(data, static_cast<size_t>(size));
  return pair;
}

std::shared_ptr<ClientTLSConfig> Clone(const ClientTLSConfig* config) {
  if (config == nullptr) return nullptr;
  return std::make_shared<ClientTLSConfig>(*config);
}

std::optional<LogFieldMap> LogFields(const ClientTLSConfig* config) {
  if (config == nullptr) return std::nullopt;
  LogFieldMap fields;
  if (!config->server_name.empty()) fields["server_name"] = config->server_name;
  if (config->certificate) fields["certs"] = "present";
  if (config->root_cas) fields["ca"] = "present";
  if (config->client_cas) {
    fields["client_ca"] = "present";
    fields["client_auth"] = ClientAuthName(config->client_auth);
  }
  return fields;
}

base::Result<std::shared_ptr<ClientTLSConfig>> NewClientTLSConfig(const Source& source) {
  auto certificate = LoadClientCertificate(source);
  if (!certificate) return certificate.error();
  auto roots = LoadRoots(source);
  if (!roots) return roots.error();
  auto config = std::make_shared<ClientTLSConfig>();
  config->server_name = source.GetString("server_name");
  config->root_cas = std::move(roots).value();
  config->certificate = std::move(certificate).value();
  return config;
}

}  // namespace common::config
