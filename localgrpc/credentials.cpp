#include "localgrpc/credentials.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <grpcpp/security/server_credentials.h>

#include "internal/utility/filetext.h"

namespace localgrpc {

namespace {

bool HasPEMBlock(const std::string& text) { return text.find("-----BEGIN ") != std::string::npos; }

// Never asks for a pass phrase: an encrypted key does not load.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Checks that `cert` holds a certificate and `key` the private key of its public key.
base::Status CheckPair(const std::string& cert, const std::string& key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new_mem_buf(cert.data(), static_cast<int>(cert.size())),
                                                     BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())),
                                                    BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, NoPassphrase, nullptr), EVP_PKEY_free);
  bool matches = x509 != nullptr && pkey != nullptr && X509_check_private_key(x509.get(), pkey.get()) == 1;
  ERR_clear_error();
  if (x509 == nullptr) {
    return base::Error(HasPEMBlock(cert) ? "x509: malformed certificate"
                                         : "tls: failed to find any PEM data in certificate input");
  }
  if (pkey == nullptr) {
    return base::Error(HasPEMBlock(key) ? "tls: failed to parse private key"
                                        : "tls: failed to find any PEM data in key input");
  }
  if (!matches) return base::Error("tls: private key does not match public key");
  return std::nullopt;
}

}  // namespace

base::Result<std::shared_ptr<grpc::ServerCredentials>> LoadServerCredentials(const std::string& certFile,
                                                                             const std::string& keyFile) {
  auto cert = utility::ReadWholeFile(certFile);
  if (!cert.ok()) return cert.error();
  auto key = utility::ReadWholeFile(keyFile);
  if (!key.ok()) return key.error();
  base::Status err = CheckPair(*cert, *key);
  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (!err) {
    grpc::SslServerCredentialsOptions options(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
    options.pem_key_cert_pairs.push_back({*key, *cert});
    credentials = grpc::SslServerCredentials(options);
    OPENSSL_cleanse(options.pem_key_cert_pairs[0].private_key.data(), options.pem_key_cert_pairs[0].private_key.size());
  }
  OPENSSL_cleanse(key->data(), key->size());
  if (err) return *err;
  return credentials;
}

}  // namespace localgrpc
