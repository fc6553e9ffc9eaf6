#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <cstdio>
#include <memory>

#include "common/base/format.h"
#include "platform/system_trust.h"
#include "platform/win/wide.h"
#include "platform/win/win_error.h"

namespace platform {
namespace {

struct StoreCloser {
  void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct CertificateFree {
  void operator()(PCCERT_CONTEXT cert) const { ::CertFreeCertificateContext(cert); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct EngineFree {
  void operator()(HCERTCHAINENGINE engine) const { ::CertFreeCertificateChainEngine(engine); }
};
using Engine = std::unique_ptr<void, EngineFree>;

struct ChainFree {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// The faults of a chain that make it untrustworthy for a TLS server.
constexpr DWORD kUntrusted = CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_NOT_SIGNATURE_VALID |
                             CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_CYCLIC |
                             CERT_TRUST_IS_NOT_VALID_FOR_USAGE | CERT_TRUST_IS_EXPLICIT_DISTRUST |
                             CERT_TRUST_INVALID_BASIC_CONSTRAINTS;

base::Error VerifyError(const char* step, DWORD code) {
  return base::Errorf("system certificate verification: %s: %s", step, WinErrorText(code));
}

}  // namespace

base::Result<std::string> SystemRootCertificatesPem() {
  Store root(::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                             CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG,
                             L"ROOT"));
  if (!root) return base::Errorf("open the ROOT certificate store: %s", WinErrorText(::GetLastError()));
  std::string pem;
  for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(root.get(), nullptr); cert != nullptr;
       cert = ::CertEnumCertificatesInStore(root.get(), cert)) {
    if (cert->dwCertEncodingType != X509_ASN_ENCODING) continue;
    constexpr DWORD kFlags = CRYPT_STRING_BASE64HEADER | CRYPT_STRING_NOCR;
    DWORD size = 0;
    if (!::CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, kFlags, nullptr, &size)) continue;
    std::string text(size, '\0');
    if (!::CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, kFlags, text.data(), &size)) continue;
    text.resize(size);  // without the terminating NUL
    pem += text;
  }
  return pem;
}

base::Status VerifyServerChainWithSystem(const std::vector<std::string>& chain, const std::string& server_name) {
  if (chain.empty()) return base::Error("system certificate verification: no certificate");
  // The certificates the server sent besides its own, for the chain engine to build with.
  Store sent(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!sent) return VerifyError("CertOpenStore", ::GetLastError());
  Certificate leaf;
  for (size_t i = 0; i < chain.size(); ++i) {
    PCCERT_CONTEXT added = nullptr;
    if (!::CertAddEncodedCertificateToStore(sent.get(), X509_ASN_ENCODING,
                                            reinterpret_cast<const BYTE*>(chain[i].data()),
                                            static_cast<DWORD>(chain[i].size()), CERT_STORE_ADD_ALWAYS,
                                            i == 0 ? &added : nullptr)) {
      return VerifyError("CertAddEncodedCertificateToStore", ::GetLastError());
    }
    if (i == 0) leaf.reset(added);
  }

  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  // An engine of the local machine's stores (a service's own user stores are not where machine
  // trust lives), made for this verification so that it sees the stores as they are now.
  CERT_CHAIN_ENGINE_CONFIG config{};
  // The first version of the structure, which every Windows takes; the exclusive-root members of
  // later ones stay unused.
  config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, CycleDetectionModulus) + sizeof config.CycleDetectionModulus;
  config.dwFlags = CERT_CHAIN_USE_LOCAL_MACHINE_STORE;
  HCERTCHAINENGINE engine = nullptr;
  if (!::CertCreateCertificateChainEngine(&config, &engine)) {
    return VerifyError("CertCreateCertificateChainEngine", ::GetLastError());
  }
  Engine owned_engine(engine);
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!::CertGetCertificateChain(engine, leaf.get(), nullptr, sent.get(), &para, 0, nullptr, &built)) {
    return VerifyError("CertGetCertificateChain", ::GetLastError());
  }
  Chain owned(built);

  std::wstring name = Utf8ToWide(server_name);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.empty() ? nullptr : name.data();
  CERT_CHAIN_POLICY_PARA ssl_policy{};
  ssl_policy.cbSize = sizeof ssl_policy;
  ssl_policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &ssl_policy, &status)) {
    return VerifyError("CertVerifyCertificateChainPolicy", ::GetLastError());
  }
  if (status.dwError != 0) return base::Errorf("system certificate verification: %s", WinErrorText(status.dwError));
  // The chain's own faults, which Windows' SSL policy reports itself, are checked here as well,
  // so that no implementation of the policy can pass a chain that ends in no trusted root.
  if (DWORD faults = built->TrustStatus.dwErrorStatus & kUntrusted) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lx", static_cast<unsigned long>(faults));
    return base::Errorf("system certificate verification: the chain is not trusted (trust status %s)", hex);
  }
  return std::nullopt;
}

}  // namespace platform
