#include "tests/support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace testsupport {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void Fail(const std::string& what) {
  std::string detail;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    detail = std::string(": ") + buf;
  }
  ERR_clear_error();
  throw std::runtime_error("test PKI: " + what + detail);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Fail("key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) Fail("extension " + value);
  int ok = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (ok != 1) Fail("adding extension " + value);
}

// A certificate for `key` named `common_name`, issued by `issuer` (itself when null).
CertPtr NewCert(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  CertPtr cert(X509_new());
  if (!cert) Fail("X509_new");
  X509_set_version(cert.get(), 2);
  BIGNUM* serial = BN_new();
  if (serial == nullptr || BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) == nullptr) {
    BN_free(serial);
    Fail("serial number");
  }
  BN_free(serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  if (X509_set_pubkey(cert.get(), key) != 1) Fail("public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  const auto* cn = reinterpret_cast<const unsigned char*>(common_name.c_str());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  BioPtr bio(BIO_new_file(path.c_str(), "w"));
  if (!bio) Fail("open " + path);
  bool ok = cert != nullptr ? PEM_write_bio_X509(bio.get(), cert) == 1
                            : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                                       nullptr) == 1;
  if (!ok) Fail("write " + path);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

TempDir::TempDir() {
  std::filesystem::path base = std::filesystem::temp_directory_path() / "dedaru-test-XXXXXX";
  std::string pattern = base.string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Join(std::string_view name) const {
  return (std::filesystem::path(path_) / name).string();
}

struct TestCa::Impl {
  std::string dir;
  std::string cert_file;
  KeyPtr key;
  CertPtr cert;

  CertKeyFiles Issue(const std::string& stem, const std::string& common_name,
                     const std::string& extended_usage, const std::string& alt_names) {
    KeyPtr leaf_key = NewKey();
    CertPtr leaf = NewCert(leaf_key.get(), common_name, cert.get());
    AddExtension(leaf.get(), cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(leaf.get(), cert.get(), NID_key_usage, "critical,digitalSignature");
    AddExtension(leaf.get(), cert.get(), NID_ext_key_usage, extended_usage);
    AddExtension(leaf.get(), cert.get(), NID_authority_key_identifier, "keyid:always");
    if (!alt_names.empty()) {
      AddExtension(leaf.get(), cert.get(), NID_subject_alt_name, alt_names);
    }
    if (X509_sign(leaf.get(), key.get(), EVP_sha256()) == 0) Fail("signing " + stem);
    CertKeyFiles files{JoinPath(dir, stem + ".crt"), JoinPath(dir, stem + ".key")};
    WritePem(files.cert, leaf.get(), nullptr);
    WritePem(files.key, nullptr, leaf_key.get());
    return files;
  }
};

TestCa::TestCa(const std::string& dir, const std::string& name) : impl_(std::make_unique<Impl>()) {
  impl_->dir = dir;
  impl_->key = NewKey();
  impl_->cert = NewCert(impl_->key.get(), "DEDAru " + name + " CA", nullptr);
  X509* cert = impl_->cert.get();
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  if (X509_sign(cert, impl_->key.get(), EVP_sha256()) == 0) Fail("signing the CA");
  impl_->cert_file = JoinPath(dir, name + "-ca.crt");
  WritePem(impl_->cert_file, cert, nullptr);
  WritePem(JoinPath(dir, name + "-ca.key"), nullptr, impl_->key.get());
}

TestCa::~TestCa() = default;

const std::string& TestCa::cert_file() const { return impl_->cert_file; }

std::string TestCa::cert_pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), impl_->cert.get()) != 1) Fail("PEM of the CA");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

CertKeyFiles TestCa::IssueServer(const std::string& stem, const std::vector<std::string>& dns_names,
                                 const std::vector<std::string>& ip_addresses) {
  std::string alt;
  for (const auto& n : dns_names) alt += (alt.empty() ? "DNS:" : ",DNS:") + n;
  for (const auto& ip : ip_addresses) alt += (alt.empty() ? "IP:" : ",IP:") + ip;
  std::string common_name = dns_names.empty() ? stem : dns_names.front();
  return impl_->Issue(stem, common_name, "serverAuth", alt);
}

CertKeyFiles TestCa::IssueClient(const std::string& stem, const std::string& common_name) {
  return impl_->Issue(stem, common_name, "clientAuth", "");
}

}  // namespace testsupport
