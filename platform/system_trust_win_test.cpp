/*
 * Runs the system verifier and the root export against test certificates whose root is put into
 * the local machine's ROOT store and taken out again. The fixture removes the root before and
 * after each test, so a test starts with it untrusted and calls TrustTestRoot for the other state.
 * Both tests look at the result without the root and then with it, which shows that the store
 * decides. The store is shared by the whole machine, so tests that change it must not run at the
 * same time.
 */
#include "platform/system_trust.h"

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace platform {
namespace {

// A root, an intermediate made by it, and two server certificates made by the intermediate, for
// "ra.test.invalid" and "other.test.invalid" (EC P-256, valid for a hundred years; made for these
// tests with the openssl command).
const char kTestRoot[] = R"(-----BEGIN CERTIFICATE-----
MIIBnTCCAUOgAwIBAgIUQCiqOuhgNSdmnUAujs8Zl4WmyuQwCgYIKoZIzj0EAwIw
GzEZMBcGA1UEAwwQREVEQXJ1IFRlc3QgUm9vdDAgFw0yNjEyMTcxNTM1MjhaGA8y
MTI2MTEyMzE1MzUyOFowGzEZMBcGA1UEAwwQREVEQXJ1IFRlc3QgUm9vdDBZMBMG
ByqGSM49AgEGCCqGSM49AwEHA0IABJlt+5cXjLBQMPiVFVViAj1gaAuROG/zqS3f
KGC/ZbA0M5IdK+Quu8TFHlBm2hwASoA0GPs6fEM1EuWOk1IhIvWjYzBhMB0GA1Ud
DgQWBBT0EpOeHmBz7cQ+vmXRX+cmcO6gATAfBgNVHSMEGDAWgBT0EpOeHmBz7cQ+
vmXRX+cmcO6gATAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwIBBjAKBggq
hkjOPQQDAgNIADBFAiEAszXJXt0wI/o1aaWgfbzZ5FzabXAWRnYsepOYP/jVCHoC
IEN3EpAXjoxmg95tRZmYG7MQ2iDvL3e8DQfzBmANLsFR
-----END CERTIFICATE-----
)";
// Goes second in the chains below, as a server would send it; the tests do not put it in the
// machine's store, so without it nothing links the server certificate to the root.
const char kTestIntermediate[] = R"(-----BEGIN CERTIFICATE-----
MIIBpjCCAU2gAwIBAgITQT9/cKepGcRzu89VST7U1JOFSjAKBggqhkjOPQQDAjAb
MRkwFwYDVQQDDBBERURBcnUgVGVzdCBSb290MCAXDTI2MTIxNzE1MzUyOFoYDzIx
MjUwNzExMTUzNTI4WjAjMSEwHwYDVQQDDBhERURBcnUgVGVzdCBJbnRlcm1lZGlh
dGUwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAT09W5fsZaMVWcixxA2JkG+vz9d
R1nUOgerlpbih4e31Gund0Hjbbw4yyw5uACzgI2pia3OfnhsNrE2SKLdh/2po2Yw
ZDASBgNVHRMBAf8ECDAGAQH/AgEAMA4GA1UdDwEB/wQEAwIBBjAdBgNVHQ4EFgQU
k7BbWb5SyIaMPUUhosr7layq6OwwHwYDVR0jBBgwFoAU9BKTnh5gc+3EPr5l0V/n
JnDuoAEwCgYIKoZIzj0EAwIDRwAwRAIgC3bn0v9nFtGeWFL5bTbPLi2O2Lz5t0Rl
3QYqFrKzhhgCIAODswIzMOIztgR2pFf6F2asmdjwWlrDj7kpP4DFA3d7
-----END CERTIFICATE-----
)";
const char kServerCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIB1DCCAXqgAwIBAgIUdQ8NVpbN3Ufa1jYphQPpn4lLULYwCgYIKoZIzj0EAwIw
IzEhMB8GA1UEAwwYREVEQXJ1IFRlc3QgSW50ZXJtZWRpYXRlMCAXDTI2MTIxNzE1
MzUyOFoYDzIxMjIxMDE1MTUzNTI4WjAaMRgwFgYDVQQDDA9yYS50ZXN0LmludmFs
aWQwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAARMTtTy5OeHT54fwccOl5vLfLuW
bwD17ZJHCELA7GCvwLPYuVrKtFGrIQNDnLhS8f4WL4qemzp9WrUPvExx5IYno4GS
MIGPMAwGA1UdEwEB/wQCMAAwDgYDVR0PAQH/BAQDAgeAMBMGA1UdJQQMMAoGCCsG
AQUFBwMBMBoGA1UdEQQTMBGCD3JhLnRlc3QuaW52YWxpZDAfBgNVHSMEGDAWgBST
sFtZvlLIhow9RSGiyvuVrKro7DAdBgNVHQ4EFgQUM76DQNXzc+ZA/BAuDGMNaM6J
NeswCgYIKoZIzj0EAwIDSAAwRQIgSQbmvnQfukELdQQvfkDq+g7crTMFrwN8fFaD
8JY+g88CIQCxEaOj+ST6UEZoLGhqTq9Hn4IugV59oCNHaBrFlkdPYA==
-----END CERTIFICATE-----
)";
// Comes from the same intermediate as the one above, so its chain is sound and only the name can
// be the reason to refuse it.
const char kOtherServerCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIB2zCCAYCgAwIBAgIUdQ8NVpbN3Ufa1jYphQPpn4lLULcwCgYIKoZIzj0EAwIw
IzEhMB8GA1UEAwwYREVEQXJ1IFRlc3QgSW50ZXJtZWRpYXRlMCAXDTI2MTIxNzE1
MzUyOFoYDzIxMjIxMDE1MTUzNTI4WjAdMRswGQYDVQQDDBJvdGhlci50ZXN0Lmlu
dmFsaWQwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAT7F3sT2flL9is5uBqXnifx
xLsntmnv8uLT2uFnICEeGT01nzQcqokX7gPWL792S9hQPE8gZ6A7p25qVYvkmU1+
o4GVMIGSMAwGA1UdEwEB/wQCMAAwDgYDVR0PAQH/BAQDAgeAMBMGA1UdJQQMMAoG
CCsGAQUFBwMBMB0GA1UdEQQWMBSCEm90aGVyLnRlc3QuaW52YWxpZDAfBgNVHSME
GDAWgBSTsFtZvlLIhow9RSGiyvuVrKro7DAdBgNVHQ4EFgQUNzLLzVG1hwu7YOLM
ySVmMH/HHIswCgYIKoZIzj0EAwIDSQAwRgIhAKShg6uATxuYOOIuh0nHTDz5ejfN
QihdTDIOuK+TB89zAiEAxqxzJvbzV3XPK5yJtu0uO+220NLn+UHYsPgvHNrdQvc=
-----END CERTIFICATE-----
)";

// The DER bytes of a PEM certificate.
std::string Der(const char* pem) {
  DWORD size = 0;
  // The first call only asks for the size, the second fills the buffer; a length of 0 means the
  // text ends at its NUL.
  EXPECT_TRUE(::CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr));
  std::string der(size, '\0');
  EXPECT_TRUE(::CryptStringToBinaryA(pem, 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                                     nullptr, nullptr));
  der.resize(size);
  return der;
}

// The base64 body of a PEM certificate on one line.
std::string Body(const char* pem) {
  std::string text(pem), body;
  size_t begin = text.find('\n') + 1, end = text.find("-----END");
  for (char c : text.substr(begin, end - begin)) {
    if (c != '\n' && c != '\r') body += c;
  }
  return body;
}

// The local machine's ROOT store, opened for changes.
struct StoreCloser {
  void operator()(HCERTSTORE store) const { ::CertCloseStore(store, 0); }
};
// Opened without the read-only flag; changing this store needs administrator rights. The result is
// null when the open fails, which callers must check.
std::unique_ptr<void, StoreCloser> MachineRoot() {
  return std::unique_ptr<void, StoreCloser>(
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT"));
}

// Removes the test root from the local machine's ROOT store: from the registry, where the store
// keeps it under its SHA-1 thumbprint (Wine's store does not drop a certificate deleted through it).
void RemoveTestRoot() {
  std::string der = Der(kTestRoot);
  PCCERT_CONTEXT root = ::CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                       static_cast<DWORD>(der.size()));
  ASSERT_NE(root, nullptr);
  BYTE hash[20];
  DWORD size = sizeof hash;
  ASSERT_TRUE(::CertGetCertificateContextProperty(root, CERT_SHA1_HASH_PROP_ID, hash, &size));
  ::CertFreeCertificateContext(root);
  std::wstring key = L"Software\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\";
  for (DWORD i = 0; i < size; ++i) {
    wchar_t hex[3];
    // Two uppercase digits per byte, with the leading zero kept (0x0A gives "0A"), so 20 bytes
    // make a key name of 40 digits.
    std::swprintf(hex, 3, L"%02X", hash[i]);
    key += hex;
  }
  LSTATUS status = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  // A missing key is a success too: SetUp normally runs when the root is not there.
  ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

// The test root is in the machine's store only while a test puts it there.
class SystemTrustTest : public ::testing::Test {
 protected:
  // Clears what an interrupted earlier run may have left; a fatal failure here keeps the test body
  // from running.
  void SetUp() override { RemoveTestRoot(); }
  void TearDown() override { RemoveTestRoot(); }

  static void TrustTestRoot() {
    auto store = MachineRoot();
    ASSERT_NE(store, nullptr);
    std::string der = Der(kTestRoot);
    ASSERT_TRUE(::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING,
                                                   reinterpret_cast<const BYTE*>(der.data()),
                                                   static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                   nullptr))
        << ::GetLastError();
  }
};

TEST_F(SystemTrustTest, TheSystemVerifierJudgesTheChainAndTheName) {
  const std::vector<std::string> chain{Der(kServerCertificate), Der(kTestIntermediate)};
  // A status with a value is an error, and an empty one means trusted.
  base::Status untrusted = VerifyServerChainWithSystem(chain, "ra.test.invalid");
  ASSERT_TRUE(untrusted.has_value());
  EXPECT_TRUE(untrusted->message().starts_with("system certificate verification: ")) << untrusted->message();
  // An engine that could not be created would also give an error, so this rules out that cause for
  // the refusal.
  EXPECT_EQ(untrusted->message().find("CertCreateCertificateChainEngine"), std::string::npos) << untrusted->message();

  // The verifier creates a new chain engine on each call, so the root added here counts for the
  // next one.
  TrustTestRoot();
  base::Status trusted = VerifyServerChainWithSystem(chain, "ra.test.invalid");
  EXPECT_FALSE(trusted.has_value()) << trusted->message();
  // With an empty name the verifier passes no name to the SSL policy, and the same chain is
  // accepted.
  EXPECT_FALSE(VerifyServerChainWithSystem(chain, "").has_value());

  struct Case {
    const char* name;
    std::vector<std::string> chain;
    std::string server_name;
  };
  // The root stays trusted here, so each refusal comes from the case's own fault. "not DER" fails
  // when it is added to the memory store, and the empty chain before any Windows call.
  for (const Case& c : std::vector<Case>{
           {"another server's name", chain, "other.test.invalid"},
           {"a certificate for another name", {Der(kOtherServerCertificate), Der(kTestIntermediate)}, "ra.test.invalid"},
           {"the intermediate missing", {Der(kServerCertificate)}, "ra.test.invalid"},
           {"not a certificate", {"not DER"}, "ra.test.invalid"},
           {"nothing", {}, "ra.test.invalid"},
       }) {
    base::Status refused = VerifyServerChainWithSystem(c.chain, c.server_name);
    ASSERT_TRUE(refused.has_value()) << c.name;
    EXPECT_TRUE(refused->message().starts_with("system certificate verification: ")) << refused->message();
  }
}

TEST_F(SystemTrustTest, TheRootCertificatesAreThoseOfTheMachinesStore) {
  auto before = SystemRootCertificatesPem();
  ASSERT_TRUE(before.ok()) << before.error().message();
  // The exported PEM text is wrapped at 64 characters, so the first 64 fit on one line and can be
  // found without joining lines; the whole body would not match the wrapped text.
  EXPECT_EQ(before->find(Body(kTestRoot).substr(0, 64)), std::string::npos);

  TrustTestRoot();
  auto after = SystemRootCertificatesPem();
  ASSERT_TRUE(after.ok()) << after.error().message();
  // Joining the lines lets the whole body match however it was wrapped.
  std::string one_line;
  for (char c : *after) {
    if (c != '\n') one_line += c;
  }
  EXPECT_NE(one_line.find(Body(kTestRoot)), std::string::npos);
  EXPECT_EQ(after->find('\r'), std::string::npos);
  EXPECT_TRUE(after->starts_with("-----BEGIN CERTIFICATE-----\n")) << after->substr(0, 40);
}

}  // namespace
}  // namespace platform
