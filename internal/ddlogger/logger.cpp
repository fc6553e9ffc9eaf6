/*
 * Turns each logging call into one log item and hands it to a sender, or writes it straight to the
 * file log when the logger has no sender. NewLogger settles the token first, then the request
 * context that reads it, the tags and the sender. The logging calls meet in submit, which merges
 * the shared fields with the fixed members and queues the text, all under one mutex. Copies of a
 * logger point to the same fields table, mutex and sender, so a field set through one handle shows
 * in the records of the others, while each copy gets its own request context.
 */
#include "internal/ddlogger/logger.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/base/format.h"
#include "common/base/gojson.h"
#include "common/log/logger.h"
#include "internal/buildinfo/buildinfo.h"
#include "internal/ddlogger/agent_config.h"
#include "internal/ddlogger/client_token.h"
#include "internal/ddlogger/logs_api.h"
#include "internal/ddlogger/sender.h"
#include "common/environment/environment.h"
#include "internal/service/config/config.h"
#include "internal/service/config/defaults.h"
#include "platform/utf8_path.h"
#include "internal/utility/filetext.h"

namespace ddlogger {
namespace {

// Treats an empty variable as unset, so DD_SITE="" leads to the default site and not to the host
// "http-intake.logs.".
std::optional<std::string> NonEmptyEnv(const char* name) {
  auto value = environment::GetEnv(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The Datadog request context from the environment as it is now.
DatadogContext DatadogContextFromEnvironment(const std::string& intake_url) {
  DatadogContext dd;
  dd.api_key = environment::GetEnv(kAPIKeyVariable).value_or("");
  dd.app_key = environment::GetEnv("DD_APP_KEY");
  dd.site = NonEmptyEnv("DD_SITE").value_or(kDefaultSite);
  // The option wins over the variable, and the variable over the URL built from the site, which
  // therefore has to be settled first.
  dd.intake_url = !intake_url.empty() ? intake_url
                  : NonEmptyEnv("DD_LOGS_INTAKE_URL")
                      .value_or("https://http-intake.logs." + dd.site + "/api/v2/logs");
  return dd;
}

// A failed read leaves `content` empty and the parser still runs on it, so a missing file gives
// two file-log lines and an empty key, never a failure for the caller.
std::string SystemKey(const common::logging::Logger& file_log, const std::string& path) {
  std::string content;
  if (auto read = utility::ReadWholeFile(path); read.ok()) {
    content = std::move(read).value();
  } else {
    file_log.Infof("Error reading cv agent config file: %v", read.error());
  }
  auto fields = ParseCVAfields(content);
  if (!fields.ok()) {
    file_log.Infof("Error parsing agent conifg JSON: %v", fields.error());
    return "";
  }
  return fields->SystemKey;
}

// The fixed members of a log item, by name in ascending order.
using Members = std::pair<std::string_view, std::string_view>[5];

// The log item's JSON text: the fixed members and every field, a field replacing the fixed member
// of its name, members in ascending byte order of their names.
std::string RenderItem(const Members& fixed, const Fields& fields) {
  std::string out = "{";
  auto member = [&out](std::string_view name, std::string_view value) {
    // The opening brace alone has length 1, so anything longer means a member came before and a
    // comma is due.
    if (out.size() > 1) out += ',';
    base::AppendJSONString(out, name);
    out += ':';
    base::AppendJSONString(out, value);
  };
  // Merges two sorted sequences, so `fixed` has to be in ascending order as the map is. With the
  // fields "level" and "message" the names come out as ddsource, ddtags, hostname, level, message
  // (the field's value), service.
  auto field = fields.begin();
  for (const auto& [name, value] : fixed) {
    for (; field != fields.end() && std::string_view(field->first) < name; ++field) {
      member(field->first, field->second);
    }
    if (field != fields.end() && field->first == name) {
      member(field->first, field->second);
      // Without this step the same name would be written a second time.
      ++field;
    } else {
      member(name, value);
    }
  }
  // Names that sort after "service", such as "session_id", are still left here.
  for (; field != fields.end(); ++field) member(field->first, field->second);
  out += '}';
  return out;
}

// Writes the log item of a record to `file_log` as an entry at `level`: the item's "message" as
// the entry's message, its other members (but "level") as fields.
void WriteEntry(const common::logging::Logger& file_log, const std::string& level,
                const Members& fixed, const Fields& fields) {
  common::logging::Fields entry_fields;
  std::string text;
  for (const auto& [name, value] : fixed) {
    if (name == "message") {
      text = value;
    } else {
      entry_fields[std::string(name)] = value;
    }
  }
  // Running after the fixed members lets a field overwrite the one of its name, the same
  // precedence as in RenderItem. "level" is left out because it picks the entry's level below.
  for (const auto& [name, value] : fields) {
    if (name == "message") {
      text = value;
    } else if (name != "level") {
      entry_fields[name] = value;
    }
  }
  auto entry = file_log.WithFields(entry_fields);
  if (level == "error") {
    entry->Error(text);
  } else {
    entry->Info(text);
  }
}

}  // namespace

// Leaves every pointer null; NewLogger and NewLocalLogger set the table and the mutex before they
// hand the logger out, and the other methods rely on both.
Logger::Logger() = default;

Logger::Logger(const Logger& other) {
  std::lock_guard lock(*other.mu_);
  additionalProps_ = other.additionalProps_;
  // A new cell with the present values keeps a later key change in one handle from showing in the
  // other. A local logger has no cell to copy.
  if (other.ctx_) ctx_ = std::make_shared<RequestCell>(other.ctx_->Get());
  ddsource_ = other.ddsource_;
  ddtag_ = other.ddtag_;
  hostname_ = other.hostname_;
  sender_ = other.sender_;
  service_ = other.service_;
  fLog_ = other.fLog_;
  mu_ = other.mu_;
}

// The copy constructor releases the mutex of `other` before the moves begin, so handles that share
// one mutex do not lock it twice.
Logger& Logger::operator=(const Logger& other) {
  if (this != &other) {
    Logger copy(other);
    additionalProps_ = std::move(copy.additionalProps_);
    ctx_ = std::move(copy.ctx_);
    ddsource_ = std::move(copy.ddsource_);
    ddtag_ = std::move(copy.ddtag_);
    hostname_ = std::move(copy.hostname_);
    sender_ = std::move(copy.sender_);
    service_ = std::move(copy.service_);
    fLog_ = std::move(copy.fLog_);
    mu_ = std::move(copy.mu_);
  }
  return *this;
}

Logger::~Logger() = default;

// A field set here stays for later records until ClearFields, with two exceptions: each record
// overwrites "level", and a record with an error erases "error".
Logger& Logger::WithFields(const Fields& fields) {
  std::lock_guard lock(*mu_);
  for (const auto& [name, value] : fields) (*additionalProps_)[name] = value;
  return *this;
}

void Logger::ClearFields(const std::vector<std::string>& names) {
  std::lock_guard lock(*mu_);
  for (const auto& name : names) additionalProps_->erase(name);
}

void Logger::Info(const std::string& message) { submitLog("info", message, std::nullopt); }

void Logger::Error(const std::string& message, const base::Error& err) {
  submitLog("error", message, err);
}

void Logger::InfoWithOwnFields(const Fields& own, const std::string& message) {
  submit("info", message, std::nullopt, own);
}

void Logger::submitLog(const std::string& level, const std::string& message,
                       const base::Status& err) {
  submit(level, message, err, {});
}

void Logger::submit(const std::string& level, const std::string& message, const base::Status& err,
                    const Fields& own) {
  // Held from reading the table until the record is queued; it is a unique_lock so that the path
  // for a full queue can release it early.
  std::unique_lock lock(*mu_);
  Record record{{}, message, ctx_};
  {
    Fields& fields = *additionalProps_;
    fields["level"] = level;
    // Erases "error" on every way out of the block, the early return included. With no error the
    // pointer is null, and an "error" set through WithFields stays in the table.
    struct RemoveErrorOnExit {
      Fields* fields;
      ~RemoveErrorOnExit() {
        if (fields != nullptr) fields->erase("error");
      }
    } remove_error{err ? &fields : nullptr};
    if (err) fields["error"] = err->message();

    // Keep these names in ascending order, since RenderItem merges by it. The entries are views of
    // this handle's texts and of `message`, valid only during the call.
    const Members fixed = {{"ddsource", ddsource_},
                           {"ddtags", ddtag_},
                           {"hostname", hostname_},
                           {"message", message},
                           {"service", service_}};
    Fields with_own;
    // The table is copied only when there is something to lay over it; the own fields go in last
    // and so win over shared ones.
    if (!own.empty()) {
      with_own = fields;
      for (const auto& [name, value] : own) with_own[name] = value;
    }
    const Fields& item_fields = own.empty() ? fields : with_own;
    if (!sender_) {
      WriteEntry(*fLog_, level, fixed, item_fields);
      return;
    }
    record.item = RenderItem(fixed, item_fields);
  }
  // Queued under the mutex, so records go in the order their fields were read.
  if (sender_->Enqueue(record)) return;
  // The write to the file log needs nothing from the table, so other threads may go on recording
  // meanwhile.
  lock.unlock();
  fLog_->WithField("error", base::Error(kQueueFullError))->Info(message);
}

// Takes no mutex, so other threads can make records while this one waits.
void Logger::Flush(const base::Context& ctx) const {
  if (sender_) sender_->Flush(ctx);
}

Fields Logger::CurrentFields() const {
  std::lock_guard lock(*mu_);
  return *additionalProps_;
}

std::string Logger::Tags() const {
  std::lock_guard lock(*mu_);
  return ddtag_;
}

DatadogContext Logger::RequestContext() const {
  std::lock_guard lock(*mu_);
  return ctx_ ? ctx_->Get() : DatadogContext{};
}

std::shared_ptr<Logger> NewLogger(const base::Context&, const config::Config& cfg,
                                  const std::string& source, const std::string& service,
                                  const Options& options) {
  std::shared_ptr<common::logging::Logger> file_log = cfg.Logger();

  auto tokens = std::make_shared<TokenSource>();
  tokens->settings_url = !options.settings_url.empty() ? options.settings_url
                                                       : config::USBaseURL() + "ui-settings.json";
  if (!options.token_cache_path.empty()) {
    // With a path given, the protected folder names stay empty and none is made.
    tokens->cache_path = options.token_cache_path;
  } else {
    const std::string data_dir = config::ServiceDefaults()["remoteassistdatadirpath"].get<std::string>();
    tokens->cache_path = base::Sprintf("%s/%s", data_dir, kTokenCacheFile);
    // The data folder is "Corvane\Darera Vidodu Agent" below the common application data folder;
    // both of its folders are the service's own.
    const std::filesystem::path data = platform::PathFromUtf8(data_dir);
    // Two steps up from "<common>\Corvane\Darera Vidodu Agent" give "<common>" as the root; the
    // last two names joined give the folder below it.
    tokens->protected_root = platform::Utf8FromPath(data.parent_path().parent_path());
    tokens->protected_folder =
        platform::Utf8FromPath(data.parent_path().filename() / data.filename());
  }
  tokens->ca_file = options.ca_file;
  tokens->pause = options.token_fetch_pause;
  tokens->refresh_limit = options.token_refresh_limit;

  // No deadline is passed: refresh_limit bounds only the later fetch after a rejected key, while
  // this one ends with the retry client's attempts.
  auto token = getDDClientToken(*tokens, true);
  if (!token.ok()) {
    file_log->WithField("error", token.error())
        ->Error("error during DD token fetch.Using Hardcoded token");
    token = FallbackClientToken();
  }
  // Has to precede DatadogContextFromEnvironment below, which takes the key from this variable.
  environment::SetEnv(kAPIKeyVariable, *token);

  std::string agent_config_path =
      !options.agent_config_path.empty()
          ? options.agent_config_path
          : config::ServiceDefaults()["corvaneagentconfigpath64bit"].get<std::string>();
  std::string system_key = SystemKey(*file_log, agent_config_path);

  auto logger = std::shared_ptr<Logger>(new Logger());
  logger->additionalProps_ = std::make_shared<Fields>();
  logger->ctx_ = std::make_shared<RequestCell>(DatadogContextFromEnvironment(options.intake_url));
  logger->ddsource_ = source;
  logger->ddtag_ = base::Sprintf("env:%s,system_id:%s,rur_version:%s",
                                 cfg.RemoteAssist()->Environment(), system_key,
                                 options.version.empty() ? buildinfo::Version() : options.version);
  SenderLimits limits;
  // Zero keeps the default of SenderLimits.
  if (options.queue_record_limit > 0) limits.queue_records = options.queue_record_limit;
  limits.gather = options.gather;
  logger->sender_ = std::make_shared<Sender>(
      std::make_shared<LogsAPI>(
          LogsAPIOptions{options.ca_file, options.connect_timeout, options.submit_timeout}),
      std::move(tokens), file_log, limits);
  logger->service_ = service;
  logger->fLog_ = std::move(file_log);
  logger->mu_ = std::make_shared<std::mutex>();
  // At a deliberate exit the reason goes out as a record, with the fields as they are then, and
  // what is queued is delivered, or written to the file log, by the exit's deadline. The sender
  // holds the registration and releases it before it ends, so the raw pointer stays valid.
  std::weak_ptr<Logger> weak = logger;
  Sender* sender = logger->sender_.get();
  // Registered last, once the table and mutex that submitLog needs are set. A strong pointer in
  // the hook would close a ring of logger, sender, registration and hook. If the first handle is
  // gone but copies live on, no reason is recorded, yet the flush still runs.
  sender->KeepExitFlush(base::OnDeliberateExit(
      [weak, sender](const std::optional<base::ExitReason>& reason, std::chrono::steady_clock::time_point deadline) {
        if (reason) {
          if (std::shared_ptr<Logger> shipping = weak.lock()) shipping->submitLog("error", reason->message, reason->error);
        }
        sender->Flush(base::Context::WithDeadline(deadline));
      }));
  return logger;
}

// Leaves the sender and the request cell null; submit takes the missing sender as its cue to write
// to the file log, and RequestContext then returns an empty context.
std::shared_ptr<Logger> NewLocalLogger(std::shared_ptr<common::logging::Logger> file_log,
                                       const std::string& source, const std::string& service) {
  auto logger = std::shared_ptr<Logger>(new Logger());
  logger->additionalProps_ = std::make_shared<Fields>();
  logger->ddsource_ = source;
  logger->service_ = service;
  logger->fLog_ = std::move(file_log);
  logger->mu_ = std::make_shared<std::mutex>();
  return logger;
}

base::Context NewContext(const base::Context& parent, const Logger& logger) {
  return parent.WithValue(kContextKey, logger);
}

std::optional<Logger> FromContext(const base::Context& ctx) {
  const Logger* logger = ctx.Value<Logger>(kContextKey);
  if (logger == nullptr) return std::nullopt;
  // The returned handle shares the stored logger's table, so fields added through it reach the
  // original too.
  return *logger;
}

}  // namespace ddlogger
