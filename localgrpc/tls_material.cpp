/*
 * Makes an RSA key and a self-signed certificate for it with OpenSSL, and stores each as a PEM
 * file. The key comes first, since the certificate embeds its public half and is signed with its
 * private half. Certificate building runs in a fixed order: random serial, then the fields and
 * extensions, then the signature over all of them, then DER. Failures travel up as false or null
 * while OpenSSL's error queue keeps the reason, which the exported functions turn into an error
 * text.
 */
#include "localgrpc/tls_material.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>

#include "common/base/format.h"
#include "platform/files.h"
#include "localgrpc/pem.h"

namespace localgrpc {

namespace {

// The free function is a template argument, not a stored pointer, so an Owned is no larger than a
// raw pointer. unique_ptr never calls it on null.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

// The text of OpenSSL's latest error, which also empties its error queue.
base::Error OpenSSLError(const char* what) {
  // Peeking at the last entry gives the most recent failure; the older entries are dropped by the
  // clear, so they cannot show up in a later error. An empty queue gives 0, and then `what` stands
  // alone.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return base::Error(what);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return base::Errorf("%s: %s", what, text);
}

// Frees the stack and its elements, in the one-argument form that Deleter needs.
void FreeExtendedKeyUsage(EXTENDED_KEY_USAGE* usage) { sk_ASN1_OBJECT_pop_free(usage, ASN1_OBJECT_free); }

// Adds the extension `nid` holding `value` to `cert`.
template <typename T>
bool AddExtension(X509* cert, int nid, T* value, bool critical) {
  // The value is encoded into the certificate, so the caller still owns and frees it.
  // X509V3_ADD_DEFAULT fails if the extension is already there, so each nid can be added once.
  return X509_add1_ext_i2d(cert, nid, value, critical ? 1 : 0, X509V3_ADD_DEFAULT) == 1;
}

// The subject alternative names of `hosts`: an entry that reads as an IP address is one, any
// other a DNS name.
Owned<GENERAL_NAMES, GENERAL_NAMES_free> AlternativeNames(const std::vector<std::string>& hosts) {
  Owned<GENERAL_NAMES, GENERAL_NAMES_free> names(GENERAL_NAMES_new());
  if (names == nullptr) return nullptr;
  for (const std::string& host : hosts) {
    Owned<GENERAL_NAME, GENERAL_NAME_free> name(GENERAL_NAME_new());
    if (name == nullptr) return nullptr;
    if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str()); ip != nullptr) {
      // set0 hands the string over to `name`, which frees it from here on.
      GENERAL_NAME_set0_value(name.get(), GEN_IPADD, ip);
    } else {
      ERR_clear_error();  // a DNS name is not an error
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      // Until set0 below, nothing owns `dns`, so a failure here must free it by hand. Freeing null
      // is harmless.
      if (dns == nullptr || ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size())) != 1) {
        ASN1_IA5STRING_free(dns);
        return nullptr;
      }
      GENERAL_NAME_set0_value(name.get(), GEN_DNS, dns);
    }
    // The stack stores the bare pointer. Ownership is released only after the push succeeds:
    // earlier would leak the name on a failure, and never would free it twice.
    if (sk_GENERAL_NAME_push(names.get(), name.get()) == 0) return nullptr;
    name.release();
  }
  return names;
}

// Fills in everything of `cert` but its serial number and signature; false on a failure, whose
// text OpenSSL keeps.
bool Describe(X509* cert, EVP_PKEY* key, const std::vector<std::string>& hosts, std::chrono::hours validity) {
  // Extensions are allowed only in version 3 certificates.
  if (X509_set_version(cert, X509_VERSION_3) != 1) return false;

  X509_NAME* name = X509_get_subject_name(cert);
  // The first -1 takes the length from the terminating zero, the second appends the entry after
  // those already there.
  auto add = [name](int nid, const char* value) {
    return X509_NAME_add_entry_by_NID(name, nid, V_ASN1_PRINTABLESTRING,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1;
  };
  if (!add(NID_countryName, "US") || !add(NID_organizationName, "Corvane")) return false;
  // The issuer is a copy of the subject, so this must follow the last add; equal names mark the
  // certificate as self-issued.
  if (X509_set_issuer_name(cert, name) != 1) return false;

  const time_t now = std::time(nullptr);
  // The validity is split into days and a remainder, which keeps both numbers small where long has
  // 32 bits: 36 hours are 129600 seconds, passed as 1 day and 43200 seconds.
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(validity).count();
  if (ASN1_TIME_set(X509_getm_notBefore(cert), now) == nullptr ||
      ASN1_TIME_adj(X509_getm_notAfter(cert), now, static_cast<int>(seconds / 86400),
                    static_cast<long>(seconds % 86400)) == nullptr) {
    return false;
  }
  // Must come before the subject key identifier below, which is hashed from the key stored in the
  // certificate.
  if (X509_set_pubkey(cert, key) != 1) return false;

  Owned<ASN1_BIT_STRING, ASN1_BIT_STRING_free> usage(ASN1_BIT_STRING_new());
  if (usage == nullptr) return false;
  for (int bit : {0 /* digitalSignature */, 2 /* keyEncipherment */, 5 /* keyCertSign */}) {
    if (ASN1_BIT_STRING_set_bit(usage.get(), bit, 1) != 1) return false;
  }
  if (!AddExtension(cert, NID_key_usage, usage.get(), true)) return false;

  Owned<EXTENDED_KEY_USAGE, FreeExtendedKeyUsage> extended(sk_ASN1_OBJECT_new_null());
  // OBJ_nid2obj returns a built-in object here, on which the freeing of the stack's elements has
  // no effect.
  if (extended == nullptr || sk_ASN1_OBJECT_push(extended.get(), OBJ_nid2obj(NID_server_auth)) == 0 ||
      !AddExtension(cert, NID_ext_key_usage, extended.get(), false)) {
    return false;
  }

  Owned<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free> constraints(BASIC_CONSTRAINTS_new());
  if (constraints == nullptr) return false;
  constraints->ca = 1;  // and no path length
  if (!AddExtension(cert, NID_basic_constraints, constraints.get(), true)) return false;

  auto names = AlternativeNames(hosts);
  if (names == nullptr || !AddExtension(cert, NID_subject_alt_name, names.get(), false)) return false;

  // RFC 5280 method 1: SHA-1 of the subject public key's bit string.
  const ASN1_BIT_STRING* public_key = X509_get0_pubkey_bitstr(cert);
  // Room for the largest digest; SHA-1 fills 20 bytes, and digest_size limits the identifier to
  // those.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int digest_size = 0;
  if (public_key == nullptr || EVP_Digest(public_key->data, static_cast<size_t>(public_key->length), digest.data(),
                                          &digest_size, EVP_sha1(), nullptr) != 1) {
    return false;
  }
  Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> key_id(ASN1_OCTET_STRING_new());
  return key_id != nullptr && ASN1_OCTET_STRING_set(key_id.get(), digest.data(), static_cast<int>(digest_size)) == 1 &&
         AddExtension(cert, NID_subject_key_identifier, key_id.get(), false);
}

}  // namespace

base::Result<PrivateKey> generatePrivateKey(int bits) {
  Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  Owned<BIGNUM, BN_free> exponent(BN_new());
  // The order matters: the size, prime count and exponent can be set only after keygen_init. Some
  // of these calls return negative values on failure, hence the tests for <= 0.
  if (ctx == nullptr || exponent == nullptr || BN_set_word(exponent.get(), kPublicExponent) != 1 ||
      EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), 2) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0) {
    return OpenSSLError("rsa key generation set-up");
  }
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &key) <= 0) return OpenSSLError("rsa key generation");
  // A shared_ptr to EVP_PKEY needs its free function given here, as its type does not carry one.
  return PrivateKey(key, EVP_PKEY_free);
}

base::Status savePrivateKeyPemFile(const PrivateKey& key, const std::string& path) {
  // A null pointer makes i2d_PrivateKey allocate the buffer, which then has to be freed here.
  unsigned char* der = nullptr;
  int size = i2d_PrivateKey(key.get(), &der);  // PKCS#1 RSAPrivateKey for an RSA key
  if (size <= 0) return OpenSSLError("encoding the private key");
  std::string pem = EncodePEM("RSA PRIVATE KEY", {der, static_cast<size_t>(size)});
  // The DER and PEM copies of the private key are wiped before their memory is given back. The
  // write's outcome is kept in `err` so that the PEM text is wiped after a failed write too.
  OPENSSL_clear_free(der, static_cast<size_t>(size));
  base::Status err = platform::WriteNewFile(path, pem, platform::FileAccess::kOwnerOnly);
  OPENSSL_cleanse(pem.data(), pem.size());
  return err;
}

base::Result<std::vector<unsigned char>> generateSelfSignedCert(const PrivateKey& key,
                                                                const std::vector<std::string>& hosts,
                                                                std::chrono::hours validity,
                                                                const common::jwt::RandomSource& random) {
  std::array<unsigned char, kSerialBytes> serial_bytes;
  if (auto err = random(serial_bytes)) return base::Errorf("failed to generate serial number: %s", *err);

  Owned<X509, X509_free> cert(X509_new());
  // The bytes are read as one unsigned big-endian number, so 16 of them give 0 to 2^128 - 1.
  Owned<BIGNUM, BN_free> serial(BN_bin2bn(serial_bytes.data(), static_cast<int>(serial_bytes.size()), nullptr));
  // Signing comes last because the signature covers everything set before it. X509_sign returns
  // the signature's size, so success is any positive value.
  if (cert == nullptr || serial == nullptr || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr ||
      !Describe(cert.get(), key.get(), hosts, validity) || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
    return base::Errorf("failed to create certificate: %s", OpenSSLError("x509"));
  }
  unsigned char* der = nullptr;
  int size = i2d_X509(cert.get(), &der);
  if (size <= 0) return base::Errorf("failed to create certificate: %s", OpenSSLError("x509 encoding"));
  // Copied out so that the buffer can go back to OpenSSL's own allocator.
  std::vector<unsigned char> out(der, der + size);
  OPENSSL_free(der);
  return out;
}

base::Status saveCertPemFile(const std::vector<unsigned char>& der, const std::string& path) {
  return platform::WriteNewFile(path, EncodePEM("CERTIFICATE", der), platform::FileAccess::kReadableByAll);
}

}  // namespace localgrpc
