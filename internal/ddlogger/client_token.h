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

// Where the token comes from.
struct TokenSource {
  // URL of the settings document.
  std::string settings_url;
  // Path of the cache file.
  std::string cache_path;
  // PEM file of the roots trusted for the settings document; empty: the system's trust store.
  std::string ca_file;
  // Waits out the pause between attempts of the fetch; empty: sleeps.
  std::function<void(std::chrono::nanoseconds)> pause;
  // Longest time of the fetch that replaces a rejected token.
  std::chrono::milliseconds refresh_limit{0};
};

// The cached token when `cache_allowed` and the cache file holds one (an empty text counts);
// else the settings document's "datadogClientToken", fetched with the retry client's bound for an
// unset count (httpclient::kUnsetRetryAttempts) and written to the cache (a failure to write is
// ignored). With a `deadline` every attempt and pause of the fetch ends by it, and attempts that
// would start after it fail at once with "<url>: time limit of the token fetch reached". Fails
// with the request's, the fetch's or the parser's error, or with "datadog client token not found
// in ui-settings" when the member is missing, null or not a string. Once `abort` has ended, no
// further attempt or pause is made and an attempt in progress is aborted.
base::Result<std::string> getDDClientToken(
    const TokenSource& source, bool cache_allowed,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
    const base::Context& abort = base::Context());

// The "datadogClientToken" of the settings document `body`. Fails with the parser's error, a type
// error when the document is not an object, or "datadog client token not found in ui-settings"
// when the member is missing, null or not a string.
base::Result<std::string> ClientTokenFromSettings(const std::string& body);

// Writes {"datadogClientToken": token} to the cache file, creating its directory.
base::Status saveDDTokenToFile(const TokenSource& source, const std::string& token);

}  // namespace ddlogger
