// Where the local server's TLS material lives, and making it the first time: the certificate in a
// folder of its own under the common application data folder, the private key in the assist app's
// configuration folder. Existing files are used as they are, without any check of their content.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "localgrpc/tls_material.h"

namespace localgrpc {

inline constexpr const char* kCertFolderName = R"(Corvane\Darera Vidodu Agent)";
inline constexpr const char* kCertFileName = "localRemoteAssistAgent.crt";
inline constexpr const char* kKeyFileName = "localRemoteAssistAgent.key";

// The certificate is made for these names and lasts 100 years of 365 days.
inline const std::vector<std::string> kCertHosts = {"localhost", "127.0.0.1"};
inline constexpr std::chrono::hours kCertValidity{876000};

// Makes the private key; generatePrivateKey in production, tests may give a smaller key.
using KeyMaker = std::function<base::Result<PrivateKey>()>;

struct TLSFiles {
  std::string key_path;
  std::string cert_path;
};

// "ALLUSERSPROFILE" (read through environment::GetEnv) joined with "Corvane\Darera Vidodu Agent" by
// the rules of Windows paths; an unset variable gives that relative path. On the simulated host the
// result maps below DEDARU_SYSROOT (platform::MapWindowsPath).
std::string getCertFileDirPath();

// Makes the certificate folder a protected data folder: each of its folders below ALLUSERSPROFILE
// is made, or found, with the access that only the system and administrators can change, and a link
// or a folder of another owner there is refused (platform::MakeProtectedFolders, whose error comes
// back unchanged). Nothing when ALLUSERSPROFILE is unset: the folder is then a relative one, which
// getTLSFiles makes as it is.
base::Status protectCertFileDir();

// The key file in `configDirPath` and the certificate file in `certDirPath`. Creates either folder
// with its parents when it does not exist. When both files exist they are returned as they are;
// otherwise new material is made (generateAndSaveSelfSignedCert). Errors:
// "getTLSFiles: error determining if certFilePath exists, err:<e>", "getTLSFiles: Unable to create
// directory for TLS files: <e>", the same two for the configuration folder ("configpath", "config
// files"), "getTLSFiles: error determining if private key file exists, err:<e>", "getTLSFiles:
// error determining if cert file exists, err:<e>", and those of generateAndSaveSelfSignedCert.
base::Result<TLSFiles> getTLSFiles(const std::string& configDirPath, const std::string& certDirPath,
                                   const KeyMaker& make_key = [] { return generatePrivateKey(); });

// Makes a new key, writes it to `keyPath`, makes the certificate for kCertHosts and kCertValidity
// and writes it to `certPath`, in this order; a failure after the key is written leaves the new
// key without its certificate. Errors: "could not generate private key, err='<e>'", "could not
// write private key to flat file '<path>', err='<e>'", generateSelfSignedCert's own, "could not
// write cert to flat file '<path>', err='<e>'".
base::Status generateAndSaveSelfSignedCert(const std::string& keyPath, const std::string& certPath,
                                           const KeyMaker& make_key = [] { return generatePrivateKey(); });

}  // namespace localgrpc
