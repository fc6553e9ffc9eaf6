#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/config/testenv.h"
#include "internal/service/config/test_dir.h"
#include "localgrpc/grpc_certs.h"

namespace localgrpc {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The process's umask, which new files and folders take off their modes.
mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// One small key for the tests that do not look at the key size, made once: RSA keys take long.
const PrivateKey& SmallKey() {
  static const PrivateKey key = generatePrivateKey(2048).value();
  return key;
}

// Hands out SmallKey and counts how often it was asked.
struct CountingKeyMaker {
  int calls = 0;
  KeyMaker maker() {
    return [this]() -> base::Result<PrivateKey> {
      ++calls;
      return SmallKey();
    };
  }
};

// The one PEM block of `pem`: its type and DER bytes; fails the test unless the text is exactly
// one block without headers in lines of 64 characters.
std::pair<std::string, std::vector<unsigned char>> SinglePEMBlock(const std::string& pem) {
  std::istringstream in(pem);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_GE(lines.size(), 3u);
  EXPECT_EQ(pem.back(), '\n');
  for (size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
  EXPECT_LE(lines[lines.size() - 2].size(), 64u);
  EXPECT_EQ(lines.back().rfind("-----END ", 0), 0u);

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  EXPECT_EQ(PEM_read_bio(bio.get(), &name, &header, &data, &length), 1);
  std::pair<std::string, std::vector<unsigned char>> block{name ? name : "", {data, data + length}};
  EXPECT_STREQ(header, "") << "no headers";
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  // The second read clears the pointers it is given, so the first block's are freed before it.
  name = header = nullptr;
  data = nullptr;
  EXPECT_EQ(PEM_read_bio(bio.get(), &name, &header, &data, &length), 0) << "a second block";
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return block;
}

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

X509Ptr ParseCert(const std::vector<unsigned char>& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

bool IsCritical(X509* cert, int nid) {
  int index = X509_get_ext_by_NID(cert, nid, -1);
  EXPECT_GE(index, 0) << OBJ_nid2sn(nid);
  return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(cert, index)) == 1;
}

class TLSMaterial : public ::testing::Test {
 protected:
  config::TestDir dir_;
  std::string config_dir_ = dir_.Path("config");
  std::string cert_dir_ = dir_.Path("certs");
  std::string key_path_ = dir_.Path("config/localRemoteAssistAgent.key");
  std::string cert_path_ = dir_.Path("certs/localRemoteAssistAgent.crt");
  CountingKeyMaker keys_;
};

// The certificate and key as made in production, checked row by row; the key is the real 4096-bit
// one, so this test takes a few seconds.
TEST_F(TLSMaterial, NeitherFilePresentMakesBothAsTheTableSays) {
  const mode_t mask = CurrentUmask();
  std::string deep_cert_dir = dir_.Path("programdata/Corvane/Darera Vidodu Agent");
  const time_t before = std::time(nullptr);
  auto files = getTLSFiles(config_dir_, deep_cert_dir);
  const time_t after = std::time(nullptr);
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(files->key_path, key_path_);
  EXPECT_EQ(files->cert_path, deep_cert_dir + "/localRemoteAssistAgent.crt");
  EXPECT_EQ(ModeOf(deep_cert_dir), (0755u & ~mask)) << "the missing folder is made with its parents";
  EXPECT_EQ(ModeOf(files->key_path), (0600u & ~mask));
  EXPECT_EQ(ModeOf(files->cert_path), (0644u & ~mask));

  // The key: one "RSA PRIVATE KEY" block of PKCS#1 DER, RSA 4096 with exponent 65537, two primes.
  auto [key_type, key_der] = SinglePEMBlock(Read(files->key_path));
  EXPECT_EQ(key_type, "RSA PRIVATE KEY");
  const unsigned char* p = key_der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(key_der.size())), EVP_PKEY_free);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 4096);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 65537u);
  BN_free(e);
  BIGNUM* third_prime = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR3, &third_prime), 0) << "two primes only";
  BN_free(third_prime);
  // PKCS#1 RSAPrivateKey: SEQUENCE { version 0 (two primes), modulus, ... }.
  ASSERT_GT(key_der.size(), 8u);
  EXPECT_EQ(key_der[0], 0x30);
  EXPECT_EQ(std::vector<unsigned char>(key_der.begin() + 4, key_der.begin() + 7), (std::vector<unsigned char>{2, 1, 0}));

  auto [cert_type, cert_der] = SinglePEMBlock(Read(files->cert_path));
  EXPECT_EQ(cert_type, "CERTIFICATE");
  X509Ptr cert = ParseCert(cert_der);
  ASSERT_NE(cert, nullptr);
  X509* c = cert.get();

  EXPECT_EQ(X509_get_version(c), X509_VERSION_3);
  // Serial number: non-negative, below 2^128.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(c), nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  EXPECT_LE(BN_num_bits(serial), 128);
  BN_free(serial);
  // Subject and issuer: C=US, O=Corvane, nothing else.
  X509_NAME* subject = X509_get_subject_name(c);
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(c)), 0);
  ASSERT_EQ(X509_NAME_entry_count(subject), 2);
  char text[64];
  EXPECT_GT(X509_NAME_get_text_by_NID(subject, NID_countryName, text, sizeof text), 0);
  EXPECT_STREQ(text, "US");
  EXPECT_GT(X509_NAME_get_text_by_NID(subject, NID_organizationName, text, sizeof text), 0);
  EXPECT_STREQ(text, "Corvane");
  // Validity: from the moment of creation for 876000 hours.
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(c), nullptr), -1);
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(c), X509_get0_notAfter(c)), 1);
  EXPECT_EQ(days, 36500);
  EXPECT_EQ(seconds, 0);
  time_t early = before - 1, late = after + 1;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(c), &early), 1);
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(c), &late), -1);

  // Exactly the five extensions.
  EXPECT_EQ(X509_get_ext_count(c), 5);
  EXPECT_TRUE(IsCritical(c, NID_key_usage));
  EXPECT_EQ(X509_get_key_usage(c), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT | KU_KEY_CERT_SIGN));
  EXPECT_FALSE(IsCritical(c, NID_ext_key_usage));
  auto* extended = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(c, NID_ext_key_usage, nullptr, nullptr));
  ASSERT_NE(extended, nullptr);
  ASSERT_EQ(sk_ASN1_OBJECT_num(extended), 1);
  EXPECT_EQ(OBJ_obj2nid(sk_ASN1_OBJECT_value(extended, 0)), NID_server_auth);
  sk_ASN1_OBJECT_pop_free(extended, ASN1_OBJECT_free);
  EXPECT_TRUE(IsCritical(c, NID_basic_constraints));
  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(c, NID_basic_constraints, nullptr, nullptr));
  ASSERT_NE(constraints, nullptr);
  EXPECT_TRUE(constraints->ca);
  EXPECT_EQ(constraints->pathlen, nullptr);
  BASIC_CONSTRAINTS_free(constraints);
  EXPECT_FALSE(IsCritical(c, NID_subject_alt_name));
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(c, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
  GENERAL_NAME* dns = sk_GENERAL_NAME_value(names, 0);
  ASSERT_EQ(dns->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns->d.dNSName)),
                        static_cast<size_t>(ASN1_STRING_length(dns->d.dNSName))),
            "localhost");
  GENERAL_NAME* ip = sk_GENERAL_NAME_value(names, 1);
  ASSERT_EQ(ip->type, GEN_IPADD);
  EXPECT_EQ(std::vector<unsigned char>(ASN1_STRING_get0_data(ip->d.iPAddress),
                                       ASN1_STRING_get0_data(ip->d.iPAddress) + ASN1_STRING_length(ip->d.iPAddress)),
            (std::vector<unsigned char>{127, 0, 0, 1}));
  GENERAL_NAMES_free(names);
  // Subject key identifier: SHA-1 of the public key's bit string; no authority key identifier.
  const ASN1_BIT_STRING* public_key = X509_get0_pubkey_bitstr(c);
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int sha1_size = 0;
  ASSERT_EQ(EVP_Digest(public_key->data, static_cast<size_t>(public_key->length), sha1, &sha1_size, EVP_sha1(), nullptr), 1);
  const ASN1_OCTET_STRING* key_id = X509_get0_subject_key_id(c);
  ASSERT_NE(key_id, nullptr);
  EXPECT_FALSE(IsCritical(c, NID_subject_key_identifier));
  EXPECT_EQ(std::vector<unsigned char>(ASN1_STRING_get0_data(key_id), ASN1_STRING_get0_data(key_id) + ASN1_STRING_length(key_id)),
            std::vector<unsigned char>(sha1, sha1 + sha1_size));
  EXPECT_LT(X509_get_ext_by_NID(c, NID_authority_key_identifier, -1), 0);
  // Signed with SHA-256 and RSA by the key of the key file.
  EXPECT_EQ(X509_get_signature_nid(c), NID_sha256WithRSAEncryption);
  EXPECT_EQ(X509_check_private_key(c, key.get()), 1);

  // The certificate is its own trust anchor, for a TLS server named localhost or 127.0.0.1.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    ASSERT_EQ(X509_STORE_add_cert(store.get(), c), 1);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
    ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), c, nullptr), 1);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (std::string(host) == "localhost") {
      X509_VERIFY_PARAM_set1_host(param, host, 0);
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(param, host);
    }
    EXPECT_EQ(X509_verify_cert(ctx.get()), 1)
        << host << ": " << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  }
}

TEST_F(TLSMaterial, OnlyTheCertificatePresentReplacesBoth) {
  dir_.Write("certs/localRemoteAssistAgent.crt", "an old certificate");
  auto files = getTLSFiles(config_dir_, cert_dir_, keys_.maker());
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(keys_.calls, 1);
  EXPECT_EQ(SinglePEMBlock(Read(cert_path_)).first, "CERTIFICATE");
  EXPECT_EQ(SinglePEMBlock(Read(key_path_)).first, "RSA PRIVATE KEY");
}

TEST_F(TLSMaterial, OnlyTheKeyPresentReplacesBoth) {
  dir_.Write("config/localRemoteAssistAgent.key", "an old key");
  ASSERT_TRUE(getTLSFiles(config_dir_, cert_dir_, keys_.maker()).ok());
  EXPECT_EQ(keys_.calls, 1);
  EXPECT_NE(Read(key_path_), "an old key");
  EXPECT_EQ(SinglePEMBlock(Read(cert_path_)).first, "CERTIFICATE");
}

TEST_F(TLSMaterial, BothPresentAreReusedUnreadEvenWithAnExpiredCertificate) {
  auto expired = generateSelfSignedCert(SmallKey(), kCertHosts, std::chrono::hours(-1));
  ASSERT_TRUE(expired.ok());
  fs::create_directories(config_dir_);
  fs::create_directories(cert_dir_);
  ASSERT_FALSE(saveCertPemFile(*expired, cert_path_).has_value());
  ASSERT_FALSE(savePrivateKeyPemFile(SmallKey(), key_path_).has_value());
  X509Ptr cert = ParseCert(SinglePEMBlock(Read(cert_path_)).second);
  ASSERT_EQ(X509_cmp_time(X509_get0_notAfter(cert.get()), nullptr), -1) << "the certificate has expired";
  std::string key_before = Read(key_path_);
  std::string cert_before = Read(cert_path_);

  auto files = getTLSFiles(config_dir_, cert_dir_, keys_.maker());
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(keys_.calls, 0);
  EXPECT_EQ(Read(key_path_), key_before);
  EXPECT_EQ(Read(cert_path_), cert_before);

  // Not even their content is looked at.
  dir_.Write("config/localRemoteAssistAgent.key", "not a key");
  EXPECT_TRUE(getTLSFiles(config_dir_, cert_dir_, keys_.maker()).ok());
  EXPECT_EQ(keys_.calls, 0);
}

// The key file is made 0600 when it is created, never widened or narrowed afterwards: a watch on
// its folder sees it appear and sees no change of its attributes, even where an older, readable key
// file stood before.
TEST_F(TLSMaterial, TheKeyFileIsPrivateFromItsCreation) {
  const mode_t mask = CurrentUmask();
  dir_.Write("config/localRemoteAssistAgent.key", "an old key");
  fs::permissions(key_path_, fs::perms(0666));
  fs::create_directories(cert_dir_);

  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, config_dir_.c_str(), IN_CREATE | IN_ATTRIB | IN_DELETE), 0);
  ASSERT_FALSE(generateAndSaveSelfSignedCert(key_path_, cert_path_, keys_.maker()).has_value());

  std::vector<uint32_t> key_events;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len > 0 && std::string(event->name) == "localRemoteAssistAgent.key") key_events.push_back(event->mask);
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(key_events, (std::vector<uint32_t>{IN_DELETE, IN_CREATE})) << "no IN_ATTRIB: the mode was never changed";
  EXPECT_EQ(ModeOf(key_path_), (0600u & ~mask));
  EXPECT_EQ(ModeOf(cert_path_), (0644u & ~mask));
}

TEST_F(TLSMaterial, FolderAndExistenceFailures) {
  std::string file = dir_.Write("file", "x");
  fs::create_symlink(dir_.Path("nowhere"), dir_.path() / "dangling");
  fs::create_directories(config_dir_);
  fs::create_directories(cert_dir_);

  struct Case {
    std::string config_dir, cert_dir, want;
  };
  std::vector<Case> cases = {
      {config_dir_, file + "/certs",
       "getTLSFiles: error determining if certFilePath exists, err:stat " + file + "/certs: not a directory"},
      {config_dir_, dir_.Path("dangling/certs"),
       "getTLSFiles: Unable to create directory for TLS files: mkdir " + dir_.Path("dangling") +
           ": no such file or directory"},
      {file + "/config", cert_dir_,
       "getTLSFiles: error determining if configpath exists, err:stat " + file + "/config: not a directory"},
      {dir_.Path("dangling/config"), cert_dir_,
       "getTLSFiles: Unable to create directory for config files: mkdir " + dir_.Path("dangling") +
           ": no such file or directory"},
  };
  for (const Case& c : cases) {
    auto files = getTLSFiles(c.config_dir, c.cert_dir, keys_.maker());
    ASSERT_FALSE(files.ok()) << c.want;
    EXPECT_EQ(files.error().message(), c.want);
  }

  // Files that cannot be asked about: a symbolic link that points to itself.
  fs::create_symlink("localRemoteAssistAgent.key", key_path_);
  auto key_loop = getTLSFiles(config_dir_, cert_dir_, keys_.maker());
  ASSERT_FALSE(key_loop.ok());
  EXPECT_EQ(key_loop.error().message(), "getTLSFiles: error determining if private key file exists, err:stat " +
                                            key_path_ + ": too many levels of symbolic links");
  fs::remove(key_path_);
  fs::create_symlink("localRemoteAssistAgent.crt", cert_path_);
  auto cert_loop = getTLSFiles(config_dir_, cert_dir_, keys_.maker());
  ASSERT_FALSE(cert_loop.ok());
  EXPECT_EQ(cert_loop.error().message(), "getTLSFiles: error determining if cert file exists, err:stat " +
                                             cert_path_ + ": too many levels of symbolic links");
  EXPECT_EQ(keys_.calls, 0);
}

TEST_F(TLSMaterial, GenerationFailuresInTheirOrder) {
  fs::create_directories(config_dir_);
  fs::create_directories(cert_dir_);

  auto no_key = generateAndSaveSelfSignedCert(key_path_, cert_path_,
                                              []() -> base::Result<PrivateKey> { return base::Error("no entropy"); });
  ASSERT_TRUE(no_key.has_value());
  EXPECT_EQ(no_key->message(), "could not generate private key, err='no entropy'");
  EXPECT_FALSE(fs::exists(key_path_));

  fs::create_directories(key_path_);
  auto key_unwritable = generateAndSaveSelfSignedCert(key_path_, cert_path_, keys_.maker());
  ASSERT_TRUE(key_unwritable.has_value());
  EXPECT_EQ(key_unwritable->message(), "could not write private key to flat file '" + key_path_ + "', err='remove " +
                                           key_path_ + ": is a directory'");
  EXPECT_FALSE(fs::exists(cert_path_)) << "nothing after the key is done";
  fs::remove(key_path_);

  fs::create_directories(cert_path_);
  auto cert_unwritable = generateAndSaveSelfSignedCert(key_path_, cert_path_, keys_.maker());
  ASSERT_TRUE(cert_unwritable.has_value());
  EXPECT_EQ(cert_unwritable->message(), "could not write cert to flat file '" + cert_path_ + "', err='remove " +
                                            cert_path_ + ": is a directory'");
  EXPECT_EQ(SinglePEMBlock(Read(key_path_)).first, "RSA PRIVATE KEY") << "the new key stays without its certificate";
}

TEST(GenerateSelfSignedCert, SerialNumberAndSigningFailures) {
  auto no_serial = generateSelfSignedCert(SmallKey(), kCertHosts, kCertValidity,
                                          [](std::span<unsigned char>) -> base::Status { return base::Error("no entropy"); });
  ASSERT_FALSE(no_serial.ok());
  EXPECT_EQ(no_serial.error().message(), "failed to generate serial number: no entropy");

  // A key with no private half cannot sign.
  unsigned char* der = nullptr;
  int size = i2d_PUBKEY(SmallKey().get(), &der);
  ASSERT_GT(size, 0);
  const unsigned char* p = der;
  PrivateKey public_only(d2i_PUBKEY(nullptr, &p, size), EVP_PKEY_free);
  OPENSSL_free(der);
  auto unsigned_cert = generateSelfSignedCert(public_only, kCertHosts, kCertValidity);
  ASSERT_FALSE(unsigned_cert.ok());
  EXPECT_EQ(unsigned_cert.error().message().rfind("failed to create certificate: ", 0), 0u)
      << unsigned_cert.error().message();
}

TEST(GetCertFileDirPath, CommonApplicationDataJoinedAndMappedBelowTheSysroot) {
  common::config::ScopedEnv root("DEDARU_SYSROOT", "/srv/root");
  struct Case {
    std::optional<std::string> all_users_profile;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {R"(C:\ProgramData)", "/srv/root/C/ProgramData/Corvane/Darera Vidodu Agent"},
           {R"(C:\ProgramData\)", "/srv/root/C/ProgramData/Corvane/Darera Vidodu Agent"},
           {R"(D:\Shared Data)", "/srv/root/D/Shared Data/Corvane/Darera Vidodu Agent"},
           {std::nullopt, R"(Corvane\Darera Vidodu Agent)"},
       }) {
    common::config::ScopedEnv profile("ALLUSERSPROFILE", c.all_users_profile);
    EXPECT_EQ(getCertFileDirPath(), c.want);
  }
}

// The certificate folder lies below the common application data folder, where any user can make
// folders: one made first by another account is refused, naming it, and none is made through it.
TEST(ProtectCertFileDir, MakesTheFoldersAndRefusesOnesOfAnotherOwner) {
  ASSERT_EQ(::geteuid(), 0u) << "run as root: another account's folder is made with chown";
  config::TestDir dir;
  common::config::ScopedEnv root("DEDARU_SYSROOT", dir.path().string());
  common::config::ScopedEnv profile("ALLUSERSPROFILE", R"(C:\ProgramData)");
  const std::filesystem::path program_data = dir.path() / "C" / "ProgramData";
  std::filesystem::create_directories(program_data);

  ASSERT_FALSE(protectCertFileDir().has_value());
  EXPECT_TRUE(std::filesystem::is_directory(getCertFileDirPath()));

  std::filesystem::remove_all(program_data / "Corvane");
  std::filesystem::create_directory(program_data / "Corvane");
  ASSERT_EQ(::chown((program_data / "Corvane").c_str(), 12345, 12345), 0);
  base::Status err = protectCertFileDir();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->message(), "refusing the folder " + (program_data / "Corvane").string() +
                                ": it is owned by user 12345; an administrator must remove it");
  EXPECT_FALSE(std::filesystem::exists(getCertFileDirPath()));
}

}  // namespace
}  // namespace localgrpc
