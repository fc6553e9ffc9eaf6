// The shipping logger: every record becomes, at the call, one log item carrying the source,
// service name, tags and the logger's fields as they are then; a sender thread shared by the
// logger and all its copies posts the items to the Datadog logs intake in order, several to a
// post, after the call has returned. A record that cannot be delivered (or finds the queue full)
// goes to the file logger instead. Delivery failures never reach the caller, and the caller never
// waits for the network.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/base/context.h"
#include "common/base/error.h"

namespace common::logging {
class Logger;
}
namespace config {
class Config;
}

namespace ddlogger {

// Source and service names of the service's records.
inline constexpr const char* kServiceSource = "DEDaru";
inline constexpr const char* kServiceName = "vudore-verodo-zirar-araderu";

// The process environment variable that holds the Datadog client token; read and write it only
// through environment::GetEnv / environment::SetEnv.
inline constexpr const char* kAPIKeyVariable = "DD_API_KEY";

// Longest time to connect to the logs intake (name resolution, TCP and TLS handshakes) and
// longest time of one whole post. Records queue up behind a post, so these bound how long a
// stalled intake holds up delivery.
inline constexpr std::chrono::milliseconds kIntakeConnectTimeout = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds kIntakeTimeout = std::chrono::seconds(10);
// Longest time of the token fetch that follows a rejected key, every attempt and pause included;
// the fallback token is used when it runs out. Records queue up behind it meanwhile.
inline constexpr std::chrono::milliseconds kTokenRefreshLimit = std::chrono::seconds(15);

// Fields of the records: a table from name to text.
using Fields = std::map<std::string, std::string>;

// Key type of this package's values in request contexts.
struct contextKey {
  std::string name;
  bool operator==(const contextKey&) const = default;
};

// The key under which request contexts hold a copy of the shipping logger.
inline const contextKey kContextKey{"ddlogger"};

// The Datadog request context: credentials and destination as they were when the logger was
// made (the API key changes only when the intake rejects it).
struct DatadogContext {
  std::string api_key;                 // DD_API_KEY
  std::optional<std::string> app_key;  // DD_APP_KEY, when set; the logs intake does not use it
  std::string site;                    // DD_SITE when set and not empty, else kDefaultSite
  // DD_LOGS_INTAKE_URL when set and not empty, else "https://http-intake.logs.<site>/api/v2/logs".
  std::string intake_url;
};

inline constexpr const char* kDefaultSite = "datadoghq.com";

class RequestCell;
class Sender;

// How long the sender lets records gather after the first of them before it posts them, unless a
// flush waits, the sender ends or a post is full: fewer, fuller posts cost the machine less.
inline constexpr std::chrono::milliseconds kGatherTime = std::chrono::milliseconds(50);

// Where NewLogger finds its outside resources. Each empty member takes its production value; tests
// point them at temporary files and loopback servers.
struct Options {
  // Logs intake URL; empty: DatadogContext's rule above.
  std::string intake_url;
  // Settings document of the remote-assist service; empty: the US-region base URL followed by
  // "ui-settings.json".
  std::string settings_url;
  // Token cache; empty: "<remoteassistdatadirpath>/datadog_config.json".
  std::string token_cache_path;
  // The device agent's configuration file; empty: "corvaneagentconfigpath64bit".
  std::string agent_config_path;
  // Version text in the tags; empty: the program's version text (buildinfo::Version).
  std::string version;
  // PEM file of the roots trusted for the intake and the settings document; empty: the system's
  // trust store.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout = kIntakeConnectTimeout;
  std::chrono::milliseconds submit_timeout = kIntakeTimeout;
  // Waits out the pause between attempts of the token fetch; empty: sleeps.
  std::function<void(std::chrono::nanoseconds)> token_fetch_pause;
  std::chrono::milliseconds token_refresh_limit = kTokenRefreshLimit;
  // Most records waiting to be sent; 0: kQueueRecordLimit.
  size_t queue_record_limit = 0;
  // How long records gather before a post (see kGatherTime).
  std::chrono::milliseconds gather = kGatherTime;
};

class Logger {
 public:
  // A copy is a new handle on the same fields table, mutex and sender, with its own copy of the
  // request context and the fixed texts.
  Logger(const Logger& other);
  Logger& operator=(const Logger& other);
  ~Logger();

  // Adds `fields` to the shared table, replacing fields of the same name; returns this logger.
  Logger& WithFields(const Fields& fields);
  // Removes the named fields from the shared table; absent names are skipped.
  void ClearFields(const std::vector<std::string>& names);

  // Ships `message` at "info".
  void Info(const std::string& message);
  // Ships `message` at "error" with the field "error" = the text of `err`.
  void Error(const std::string& message, const base::Error& err);
  // Ships `message` at "info" with `own` added to this one record's fields (replacing shared fields
  // of the same name); the shared table is left as it was, so no later record carries them.
  void InfoWithOwnFields(const Fields& own, const std::string& message);
  // Makes one record at `level` ("info" or "error") with the error, if any, from the fields as
  // they are now, and queues it for the sender; sets the shared field "level" (it stays). The
  // sender posts it with this handle's request context; when the intake rejects the key (401,
  // 403) it fetches a fresh token (bounded by kTokenRefreshLimit, else the fallback token), sets
  // "DD_API_KEY" and this handle's key to it and posts the same items once more. Records whose
  // post fails, and a record that finds the queue full, are written to the file log at info with
  // the single field "error".
  void submitLog(const std::string& level, const std::string& message, const base::Status& err);

  // Waits until every record queued (through any copy) before the call has been delivered or
  // written to the file log, or until `ctx` ends; then the records still waiting or in flight are
  // written to the file log at once, with the error "not sent before the stop: <ctx's error>".
  // Returns at `ctx`'s deadline (within kFlushCheckInterval of a cancel) plus the time of those
  // file-log writes. Records made later are still shipped. The
  // agent task calls it last in its Stop with the stop context:
  //   logger->Flush(ctx);
  // No effect on a local logger.
  void Flush(const base::Context& ctx) const;

  // A copy of the shared fields table.
  Fields CurrentFields() const;
  // The tags text "env:<environment>,system_id:<system key>,rur_version:<version>".
  std::string Tags() const;
  // This handle's Datadog request context.
  DatadogContext RequestContext() const;

 private:
  friend std::shared_ptr<Logger> NewLogger(const base::Context&, const config::Config&,
                                           const std::string&, const std::string&,
                                           const Options&);
  friend std::shared_ptr<Logger> NewLocalLogger(std::shared_ptr<common::logging::Logger>,
                                                const std::string&, const std::string&);
  Logger();

  // submitLog, with `own` over the shared fields in this record only.
  void submit(const std::string& level, const std::string& message, const base::Status& err, const Fields& own);

  std::shared_ptr<Fields> additionalProps_;
  // This handle's request context; its own, shared with the records it queued.
  std::shared_ptr<RequestCell> ctx_;
  std::string ddsource_;
  std::string ddtag_;
  std::string hostname_;
  // Shared by the handle and all its copies; none for a local logger.
  std::shared_ptr<Sender> sender_;
  std::string service_;
  std::shared_ptr<common::logging::Logger> fLog_;
  std::shared_ptr<std::mutex> mu_;
};

// Makes the shipping logger: client token from the cache file, else from the settings document,
// else the fallback token (logged to the file log); "DD_API_KEY" set to it; the system key from
// the device agent's configuration file; tags; an empty fields table; the sender thread, which
// ends with the last copy of the logger (after a flush bounded by kCloseFlushLimit). Never fails.
// The file logger and remote-assist settings of `cfg` must be set. Posts do not depend on `ctx`:
// they run on the sender thread, bounded by the intake's timeouts.
std::shared_ptr<Logger> NewLogger(const base::Context& ctx, const config::Config& cfg,
                                  const std::string& source, const std::string& service,
                                  const Options& options = {});

// A logger that ships nothing, for tests and tools without an intake: each record goes to
// `file_log` at its level with the log item's other members (fixed members, fields, "error") as
// fields. Fields and copies behave as in the shipping logger.
std::shared_ptr<Logger> NewLocalLogger(std::shared_ptr<common::logging::Logger> file_log,
                                       const std::string& source = kServiceSource,
                                       const std::string& service = kServiceName);

// A child of `parent` holding a copy of `logger` under kContextKey.
base::Context NewContext(const base::Context& parent, const Logger& logger);

// A copy of the logger held under kContextKey, or nullopt when `ctx` holds none.
std::optional<Logger> FromContext(const base::Context& ctx);

}  // namespace ddlogger
