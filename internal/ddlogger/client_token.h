// The Datadog client token: cached in "datadog_config.json", fetched from the remote-assist
// service's settings document "ui-settings.json", or the fallback fixed at build time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "common/base/context.h"
#include "common/base/error.h"

namespace ddlogger {

// Member of the settings document and of the cache file that holds the token.
inline constexpr const char* kClientTokenMember = "datadogClientToken";
// Name of the cache file in the service's data directory.
inline constexpr const char* kTokenCacheFile = "datadog_config.json";

// The token used when none can be obtained: three lower-case letters and 32 lower-case
// hexadecimal digits, a build setting.
std::string FallbackClientToken();

// The longest text taken for a client token.
inline constexpr size_t kMaxClientTokenLength = 256;

// Whether `token` has the form of a client token: at most kMaxClientTokenLength printable ASCII
// characters, none of them a blank or a control character (it goes into an HTTP header). The empty
// text counts: the cache may hold it, and it is sent as an empty key.
bool IsClientTokenForm(const std::string& token);

// Where the token comes from.
struct TokenSource {
  // URL of the settings document.
  std::string settings_url;
  // Path of the cache file.
  std::string cache_path;
  // When set, the cache's folder is made a protected data folder before the cache is written:
  // the folders `protected_folder` below `protected_root` (platform::MakeProtectedFolders).
  std::string protected_root;
  std::string protected_folder;
  // PEM file of the roots trusted for the settings document; empty: the system's trust store.
  std::string ca_file;
  // Waits out the pause between attempts of the fetch; empty: sleeps.
  std::function<void(std::chrono::nanoseconds)> pause;
  // Longest time of the fetch that replaces a rejected token.
  std::chrono::milliseconds refresh_limit{0};
};

// The cached token when `cache_allowed` and the cache file holds one of the form of a client token
// (IsClientTokenForm) and may be trusted (filetrust::Distrust: no link, no second name, an owner of
// the system's or the service's own); else the settings document's "datadogClientToken", fetched with the retry client's bound for an
// unset count (httpclient::kUnsetRetryAttempts) and written to the cache (a failure to write is
// ignored; the file is replaced, never written through). With a `deadline` every attempt and pause of the fetch ends by it, and attempts that
// would start after it fail at once with "<url>: time limit of the token fetch reached". Fails
// with the request's, the fetch's or the parser's error, or with "datadog client token not found
// in ui-settings" when the member is missing, null or not a string, "datadog client token in
// ui-settings is malformed" when it is not of the form of a client token. Once `abort` has ended, no
// further attempt or pause is made and an attempt in progress is aborted.
base::Result<std::string> getDDClientToken(
    const TokenSource& source, bool cache_allowed,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
    const base::Context& abort = base::Context());

// The "datadogClientToken" of the settings document `body`. Fails with the parser's error, a type
// error when the document is not an object, or "datadog client token not found in ui-settings"
// when the member is missing, null or not a string.
base::Result<std::string> ClientTokenFromSettings(const std::string& body);

// Makes the protected folder when the source names one, then writes {"datadogClientToken": token}
// to the cache file as a new file only the owner can read (utility::SaveJSONFile).
base::Status saveDDTokenToFile(const TokenSource& source, const std::string& token);

}  // namespace ddlogger
