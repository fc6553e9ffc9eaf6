#include "localgrpc/grpc_certs.h"

#include <filesystem>

#include "common/base/format.h"
#include "common/environment/environment.h"
#include "platform/files.h"
#include "platform/sysroot.h"
#include "platform/utf8_path.h"

namespace localgrpc {

namespace {

std::string Join(const std::string& folder, const char* name) {
  return platform::Utf8FromPath(platform::PathFromUtf8(folder) / name);
}

// Creates `folder` when it does not exist; `what` and `kind` name it in the error texts.
base::Status EnsureFolder(const std::string& folder, const char* what, const char* kind) {
  auto exists = platform::PathExists(folder);
  if (!exists.ok()) {
    return base::Errorf("getTLSFiles: error determining if %s exists, err:%v", what, exists.error());
  }
  if (*exists) return std::nullopt;
  if (auto err = platform::MakeDirectories(folder)) {
    return base::Errorf("getTLSFiles: Unable to create directory for %s: %v", kind, *err);
  }
  return std::nullopt;
}

}  // namespace

std::string getCertFileDirPath() {
  std::string base = environment::GetEnv("ALLUSERSPROFILE").value_or("");
  std::string windows_path = kCertFolderName;
  if (!base.empty()) {
    windows_path = base + (base.back() == '\\' || base.back() == '/' ? "" : "\\") + kCertFolderName;
  }
  return platform::MapWindowsPath(windows_path);
}

base::Status protectCertFileDir() {
  std::string base = environment::GetEnv("ALLUSERSPROFILE").value_or("");
  if (base.empty()) return std::nullopt;
  return platform::MakeProtectedFolders(platform::MapWindowsPath(base), kCertFolderName);
}

base::Result<TLSFiles> getTLSFiles(const std::string& configDirPath, const std::string& certDirPath,
                                   const KeyMaker& make_key) {
  TLSFiles files{Join(configDirPath, kKeyFileName), Join(certDirPath, kCertFileName)};
  if (auto err = EnsureFolder(certDirPath, "certFilePath", "TLS files")) return *err;
  if (auto err = EnsureFolder(configDirPath, "configpath", "config files")) return *err;

  auto key_exists = platform::PathExists(files.key_path);
  if (!key_exists.ok()) {
    return base::Errorf("getTLSFiles: error determining if private key file exists, err:%v", key_exists.error());
  }
  auto cert_exists = platform::PathExists(files.cert_path);
  if (!cert_exists.ok()) {
    return base::Errorf("getTLSFiles: error determining if cert file exists, err:%v", cert_exists.error());
  }
  if (*key_exists && *cert_exists) return files;
  if (auto err = generateAndSaveSelfSignedCert(files.key_path, files.cert_path, make_key)) return *err;
  return files;
}

base::Status generateAndSaveSelfSignedCert(const std::string& keyPath, const std::string& certPath,
                                           const KeyMaker& make_key) {
  auto key = make_key();
  if (!key.ok()) return base::Errorf("could not generate private key, err='%s'", key.error());
  if (auto err = savePrivateKeyPemFile(*key, keyPath)) {
    return base::Errorf("could not write private key to flat file '%s', err='%s'", keyPath, *err);
  }
  auto der = generateSelfSignedCert(*key, kCertHosts, kCertValidity);
  if (!der.ok()) return der.error();
  if (auto err = saveCertPemFile(*der, certPath)) {
    return base::Errorf("could not write cert to flat file '%s', err='%s'", certPath, *err);
  }
  return std::nullopt;
}

}  // namespace localgrpc
