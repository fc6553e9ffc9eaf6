/*
 * Exercises the logger from token lookup to delivery, against a simulated server and a captured
 * file log. A test first sets up the cache, the settings document or the intake's answers, then
 * calls Make(), which looks up the token before it returns, and then logs. Posts happen on another
 * thread, so Delivered() has to come before requests or fallback lines are read. RawIntake stands
 * in for the simulator where the exact bytes of a request matter. The options, the simulator and
 * the file log last through a whole test, so tests that loop over cases reset them or count from a
 * mark.
 */
#include "internal/ddlogger/logger.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "http/retry_client.h"
#include "internal/ddlogger/client_token.h"
#include "internal/ddlogger/logs_api.h"
#include "internal/ddlogger/test_fixture.h"
#include "common/environment/environment.h"
#include "tests/support/test_server.h"

namespace ddlogger {
namespace {

using nlohmann::json;

// A plain HTTP intake on loopback that keeps the bytes of the one request it receives and answers
// 202, so that tests see the request exactly as it went over the wire.
class RawIntake {
 public:
  // The port is left at 0, so the system picks a free one and getsockname reads it back. The
  // socket listens before the thread starts, so a client that connects early waits in the backlog
  // and is not refused.
  RawIntake() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("raw intake: bind/listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown wakes a thread still blocked in accept when no request ever came, as in the test
  // of the refused key. The join comes before the close so that the descriptor is not closed, and
  // perhaps reused, while Serve still has it.
  ~RawIntake() {
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v2/logs"; }
  // The request received; call after the submission returned.
  std::string Request() {
    // Serve fills request_ without a lock, so the join is what orders this read after its writes.
    // It blocks until a request has come in; a second call finds the thread joined and returns the
    // same text.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void Serve() {
    int conn = accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    char buf[4096];
    size_t body_start = std::string::npos;
    size_t length = 0;
    // Runs until the header's end is known and the declared body is in. A header of 150 bytes,
    // blank line included, with a Content-Length of 40 ends the loop at 190 bytes.
    while (body_start == std::string::npos || request_.size() < body_start + length) {
      ssize_t n = recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<size_t>(n));
      if (body_start == std::string::npos) {
        // Searches all that has arrived and not just the last piece, since the blank line may be
        // split between two reads.
        size_t end = request_.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        body_start = end + 4;
        // The field counts only when it lies before the header's end, so the same words in a body
        // are ignored. Its name, colon and blank take 16 characters, and stoul stops at the line
        // break after the digits. Without the field the length stays 0.
        size_t field = request_.find("Content-Length: ");
        if (field != std::string::npos && field < end) length = std::stoul(request_.substr(field + 16));
      }
    }
    std::string answer = "HTTP/1.1 202 Accepted\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    // MSG_NOSIGNAL turns a client that has already hung up into an error return; otherwise SIGPIPE
    // would end the whole test program.
    send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(conn);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST_F(ShippingLoggerTest, ACachedTokenIsUsedWithoutAnyRequest) {
  CacheToken("cached-token");
  auto logger = Make();
  // The lookup is over once Make() returns, so an empty list shows that the cache alone supplied
  // the token.
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_EQ(environment::GetEnv("DD_API_KEY"), "cached-token");
  EXPECT_EQ(logger->RequestContext().api_key, "cached-token");

  logger->Info("hello");
  Delivered(*logger);
  auto posts = RequestsTo(kIntakePath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].headers["DD-API-KEY"], "cached-token");
  EXPECT_TRUE(file_out_->Lines().empty());
}

TEST_F(ShippingLoggerTest, AnEmptyCachedTokenIsSentAsAnEmptyKey) {
  CacheToken("");
  RawIntake intake;
  options_.intake_url = intake.Url();
  auto logger = Make();
  // The empty text has the form of a token, so it is taken from the cache like any other and no
  // fetch follows.
  EXPECT_TRUE(sim_.Requests().empty());
  EXPECT_EQ(environment::GetEnv("DD_API_KEY"), "");
  EXPECT_EQ(logger->RequestContext().api_key, "");

  logger->Info("hello");
  Delivered(*logger);
  std::string request = intake.Request();
  EXPECT_TRUE(request.starts_with("POST /api/v2/logs HTTP/1.1\r\n")) << request;
  // The line break right after the colon shows that the header is sent with an empty value and not
  // left out.
  EXPECT_NE(request.find("\r\nDD-API-KEY:\r\n"), std::string::npos) << request;
  EXPECT_TRUE(file_out_->Lines().empty());
}

// A key with a line break would end the header field and let the rest pass for fields of its own.
TEST_F(ShippingLoggerTest, AKeyWithALineBreakIsRefusedBeforeAnythingIsSent) {
  RawIntake intake;
  // Goes to LogsAPI directly, because a token like this in the cache or the settings document is
  // turned down before it could become a key.
  LogsAPI api(LogsAPIOptions{});
  DatadogContext ctx{.api_key = "pub1\r\nX-Planted: 1", .app_key = std::nullopt, .site = kDefaultSite, .intake_url = intake.Url()};
  SubmitResult result = api.SubmitLog(ctx, "[]");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->message(), "Post \"" + intake.Url() + "\": invalid header field value for \"DD-API-KEY\"");
  // No HTTP answer was received, so there is no status to report.
  EXPECT_EQ(result.status, 0);
}

// The wire form of a submission: one uncompressed JSON body with its length declared.
TEST_F(ShippingLoggerTest, ASubmissionIsOnePlainJSONPost) {
  CacheToken("key-1");
  RawIntake intake;
  options_.intake_url = intake.Url();
  auto logger = Make();
  logger->Info("wire");
  Delivered(*logger);

  std::string request = intake.Request();
  size_t end_of_header = request.find("\r\n\r\n");
  ASSERT_NE(end_of_header, std::string::npos) << request;
  // Keeps the line break of the last field, so that a search for a field between two line breaks
  // also matches when it comes last. The body starts after all four characters of the separator.
  std::string header = request.substr(0, end_of_header + 2);
  std::string body = request.substr(end_of_header + 4);
  EXPECT_NE(header.find("\r\nDD-API-KEY: key-1\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos)
      << header;
  EXPECT_EQ(header.find("Content-Encoding"), std::string::npos) << header;
  EXPECT_EQ(header.find("Transfer-Encoding"), std::string::npos) << header;
  json items = json::parse(body);
  ASSERT_TRUE(items.is_array());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["message"], "wire");
}

TEST_F(ShippingLoggerTest, WithoutACacheTheTokenIsFetchedAndCached) {
  SetBehaviour("fetched-token");
  auto logger = Make();
  EXPECT_EQ(RequestsTo(kSettingsPath).size(), 1u);
  EXPECT_EQ(logger->RequestContext().api_key, "fetched-token");
  EXPECT_EQ(environment::GetEnv("DD_API_KEY"), "fetched-token");
  // The logger's own write ends in a newline, while the text CacheToken plants has none; later
  // tests tell a rewritten cache from an untouched one by this.
  EXPECT_EQ(ReadCache(), "{\"datadogClientToken\":\"fetched-token\"}\n");
  EXPECT_TRUE(file_out_->Lines().empty());
}

// The cache lies in a folder others may have made first: what a user could have planted or linked
// there is taken for absent, and the fetched token replaces it as a new file only the service can
// read; nothing is written through a link.
TEST_F(ShippingLoggerTest, ACacheTheServiceCannotTrustIsIgnoredAndReplaced) {
  ASSERT_EQ(::geteuid(), 0u) << "run as root: another account's file is made with chown";
  const std::string victim = dir_.Join("victim");
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const std::vector<Case> cases = {
      {"a link to another file",
       [&] {
         WriteFile(victim, "untouched");
         std::filesystem::create_directories(std::filesystem::path(options_.token_cache_path).parent_path());
         std::filesystem::create_symlink(victim, options_.token_cache_path);
       }},
      {"another account's file",
       [&] {
         // The planted token is well formed, so the owner is the only ground for turning the file
         // down.
         CacheToken("planted-token");
         ASSERT_EQ(::chown(options_.token_cache_path.c_str(), 12345, 12345), 0);
       }},
      {"a second name of another file",
       [&] {
         // This content would pass as a token file too, which leaves the second name as the only
         // ground for refusal.
         WriteFile(victim, R"({"datadogClientToken":"planted-token"})");
         std::filesystem::create_directories(std::filesystem::path(options_.token_cache_path).parent_path());
         std::filesystem::create_hard_link(victim, options_.token_cache_path);
       }},
      {"a token that cannot go into a header", [&] { CacheToken("tok\r\nX-Planted: 1"); }},
      {"a token beyond the length of any", [&] { CacheToken(std::string(kMaxClientTokenLength + 1, 'a')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before planted or wrote, so that the cache found by Make() is the one
    // planted here. Neither call minds a path that does not exist.
    std::filesystem::remove_all(std::filesystem::path(options_.token_cache_path).parent_path());
    std::filesystem::remove(victim);
    c.plant();
    SetBehaviour("fetched-token");
    auto logger = Make();
    EXPECT_EQ(logger->RequestContext().api_key, "fetched-token");
    EXPECT_EQ(ReadCache(), "{\"datadogClientToken\":\"fetched-token\"}\n");
    struct stat info {};
    // lstat describes the name itself and does not follow it, so a link left in place would fail
    // the check for a regular file.
    ASSERT_EQ(::lstat(options_.token_cache_path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    // A count of 1 shows that the hard-linked file was replaced by a new one; writing into it
    // would have left the count at 2.
    EXPECT_EQ(info.st_nlink, 1u);
    // Only the two link cases make this file; its text must not have picked up the fetched token.
    if (std::filesystem::exists(victim)) {
      std::ifstream in(victim, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(text.find("fetched-token"), std::string::npos) << "written through to " << victim;
    }
  }
}

// Settings documents that yield no token: the fallback token and the file-log message.
TEST_F(ShippingLoggerTest, NoTokenFromTheSettingsDocumentFallsBack) {
  struct Case {
    const char* name;
    std::optional<std::string> body;  // nullopt: a document without the member
    std::string error;
  };
  // The oversized body is a valid document with a usable token, padded with blanks that JSON
  // allows, so the size limit alone can refuse it.
  const Case cases[] = {
      {"member missing", std::nullopt, "datadog client token not found in ui-settings"},
      {"member null", R"({"datadogClientToken":null})", "datadog client token not found in ui-settings"},
      {"member not text", R"({"datadogClientToken":42})", "datadog client token not found in ui-settings"},
      {"not JSON", "<html>maintenance</html>", "json: "},
      {"not an object", R"(["x"])", "json: cannot unmarshal array"},
      {"larger than the limit", R"({"datadogClientToken":"t"})" + std::string(httpclient::kMaxResponseBodyBytes, ' '),
       "response body larger than 4 MB"},
      {"a token that cannot go into a header", R"({"datadogClientToken":"pub1\r\nX-Planted: 1"})",
       "datadog client token in ui-settings is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetBehaviour(std::nullopt, std::nullopt, c.body);
    // The file log grows from case to case; this mark finds the first line that belongs to the
    // present one.
    auto before = file_out_->Lines().size();
    auto logger = Make();
    EXPECT_EQ(logger->RequestContext().api_key, FallbackClientToken());
    EXPECT_EQ(environment::GetEnv("DD_API_KEY"), FallbackClientToken());
    // The fallback token is not cached, so the next logger made tries the settings document again.
    EXPECT_FALSE(std::filesystem::exists(options_.token_cache_path));
    auto lines = file_out_->Lines();
    ASSERT_GT(lines.size(), before);
    const json& line = lines[before];
    EXPECT_EQ(line["msg"], "error during DD token fetch.Using Hardcoded token");
    EXPECT_EQ(line["level"], "error");
    // Looks for a part of the text only, since some of the expected errors are just the beginning
    // of the parser's message.
    EXPECT_NE(line["error"].get<std::string>().find(c.error), std::string::npos) << line["error"];
  }
}

// The build checks the fallback token's form; what it cannot see is the key that goes over the
// wire when no token can be fetched: the build setting itself, unchanged.
TEST_F(ShippingLoggerTest, WithoutAFetchableTokenTheFallbackBuildSettingIsSent) {
  // Nothing accepts connections on this port, so every attempt of the fetch fails before a request
  // is sent.
  options_.settings_url =
      "https://127.0.0.1:" + std::to_string(testsupport::RefusingPort()) + "/ui-settings.json";
  auto logger = Make();
  logger->Info("first record");
  Delivered(*logger);

  auto posts = RequestsTo(kIntakePath);
  ASSERT_EQ(posts.size(), 1u);
  const std::string sent = posts[0].headers.at("DD-API-KEY");
  // Compares with the build setting itself and not with FallbackClientToken(), so a change made
  // inside that function would show.
  EXPECT_EQ(sent, DEDARU_DD_FALLBACK_CLIENT_TOKEN);
  EXPECT_TRUE(std::regex_match(sent, std::regex("[a-z]{3}[0-9a-f]{32}"))) << sent;
  EXPECT_EQ(posts[0].status, 202);
}

// The settings document's fetch is bounded: the retry client's attempts for an unset count.
TEST_F(ShippingLoggerTest, AFailingSettingsFetchGivesUpAfterTheBoundedAttempts) {
  sim_.Script("GET /ui-settings.json", {StatusAnswer(503, true)});
  auto logger = Make();
  EXPECT_EQ(RequestsTo(kSettingsPath).size(), size_t(httpclient::kUnsetRetryAttempts));
  // Pauses fall between attempts, so there is one fewer: four attempts would give three pauses,
  // each of the same length.
  EXPECT_EQ(pauses_, std::vector<std::chrono::nanoseconds>(httpclient::kUnsetRetryAttempts - 1,
                                                           httpclient::kUnsetRetryPause));
  EXPECT_EQ(logger->RequestContext().api_key, FallbackClientToken());

  // A refused connection leaves no request in the simulator to count, so the number of pauses has
  // to show the number of attempts.
  options_.settings_url = "https://127.0.0.1:" + std::to_string(testsupport::RefusingPort()) + "/ui-settings.json";
  pauses_.clear();
  logger = Make();
  EXPECT_EQ(pauses_.size(), size_t(httpclient::kUnsetRetryAttempts - 1));
  EXPECT_EQ(logger->RequestContext().api_key, FallbackClientToken());
}

TEST_F(ShippingLoggerTest, TagsCarryTheEnvironmentSystemKeyAndVersion) {
  CacheToken("t");
  // The second member is there to show that the parser passes over names it does not need.
  WriteFile(options_.agent_config_path, R"({"systemKey":"SK-42","other":1})");
  auto logger = Make();
  EXPECT_EQ(logger->Tags(), "env:tst,system_id:SK-42,rur_version:v9.8.7");
  EXPECT_TRUE(file_out_->Lines().empty());

  logger->Info("tagged");
  Delivered(*logger);
  auto posts = RequestsTo(kIntakePath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Item(posts[0])["ddtags"], "env:tst,system_id:SK-42,rur_version:v9.8.7");
}

TEST_F(ShippingLoggerTest, AMissingOrMalformedAgentConfigurationLeavesTheSystemKeyEmpty) {
  CacheToken("t");
  std::filesystem::remove(options_.agent_config_path);
  auto logger = Make();
  EXPECT_EQ(logger->Tags(), "env:tst,system_id:,rur_version:v9.8.7");
  auto lines = file_out_->Lines();
  // One missing file gives two lines: the failed read, then the failed parse of the empty text
  // that SystemKey goes on with.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["msg"], "Error reading cv agent config file: open " +
                                 options_.agent_config_path + ": no such file or directory");
  EXPECT_EQ(lines[1]["level"], "info");
  EXPECT_TRUE(lines[1]["msg"].get<std::string>().starts_with("Error parsing agent conifg JSON: json: "));

  // These files can be read, so each adds only the parser's line. They are broken JSON, a document
  // that is not an object, and a key that is not text.
  for (const char* content : {"{not json", R"(["a"])", R"({"systemKey":7})"}) {
    SCOPED_TRACE(content);
    WriteFile(options_.agent_config_path, content);
    auto before = file_out_->Lines().size();
    logger = Make();
    EXPECT_EQ(logger->Tags(), "env:tst,system_id:,rur_version:v9.8.7");
    lines = file_out_->Lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_TRUE(lines.back()["msg"].get<std::string>().starts_with("Error parsing agent conifg JSON: "));
  }
}

TEST_F(ShippingLoggerTest, TheLogItemCarriesTheFixedMembersAndTheFields) {
  CacheToken("t");
  auto logger = Make();
  logger->WithFields({{"session_id", "s-1"}, {"mode", "silent"}}).Info("started <now> & then");
  Delivered(*logger);

  auto posts = RequestsTo(kIntakePath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].headers["Content-Type"], "application/json");
  EXPECT_EQ(posts[0].headers.count("Content-Encoding"), 0u);
  EXPECT_EQ(posts[0].status, 202);
  // Compares parsed values, so the order of the members is not checked here. The equality also
  // rules out extra members, such as an "error" on a record without one.
  EXPECT_EQ(Item(posts[0]), json({{"ddsource", "DEDaru"},
                                  {"ddtags", "env:tst,system_id:SK-1,rur_version:v9.8.7"},
                                  {"hostname", ""},
                                  {"message", "started <now> & then"},
                                  {"service", "vudore-verodo-zirar-araderu"},
                                  {"level", "info"},
                                  {"session_id", "s-1"},
                                  {"mode", "silent"}}));
  // "level" stays in the table.
  EXPECT_EQ(logger->CurrentFields(),
            (Fields{{"level", "info"}, {"mode", "silent"}, {"session_id", "s-1"}}));
}

TEST_F(ShippingLoggerTest, FieldsReplaceFixedMembersOfTheSameName) {
  CacheToken("t");
  auto logger = Make();
  logger->WithFields({{"message", "from the field"}, {"hostname", "PC-7"}, {"service", "svc"}})
      .Info("from the call");
  Delivered(*logger);
  auto posts = RequestsTo(kIntakePath);
  ASSERT_EQ(posts.size(), 1u);
  json item = Item(posts[0]);
  EXPECT_EQ(item["message"], "from the field");
  EXPECT_EQ(item["hostname"], "PC-7");
  EXPECT_EQ(item["service"], "svc");
  // A fixed member with no field of its name keeps the logger's value.
  EXPECT_EQ(item["ddsource"], "DEDaru");
}

TEST_F(ShippingLoggerTest, AnErrorRecordCarriesItsErrorWhichLeavesTheTableAfterwards) {
  CacheToken("t");
  auto logger = Make();
  // This older value must neither reach the error record nor return after it: submit overwrites it
  // and then erases the name.
  logger->WithFields({{"error", "stale"}});
  logger->Error("join failed", base::Error("status 500"));
  logger->Info("next");
  Delivered(*logger);

  auto items = AcceptedItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["level"], "error");
  EXPECT_EQ(items[0]["error"], "status 500");
  EXPECT_EQ(items[1]["level"], "info");
  EXPECT_FALSE(items[1].contains("error"));
  EXPECT_EQ(logger->CurrentFields().count("error"), 0u);

  // Also when delivery fails.
  logger->WithFields({{"error", "stale"}});
  sim_.Script("POST /api/v2/logs", {StatusAnswer(500)});
  logger->Error("again", base::Error("boom"));
  // Checked before Delivered() on purpose: the field leaves the table during the call itself,
  // whatever becomes of the post.
  EXPECT_EQ(logger->CurrentFields().count("error"), 0u);
  Delivered(*logger);
}

TEST_F(ShippingLoggerTest, OwnFieldsMarkOneRecordAndLeaveTheTableAsItWas) {
  CacheToken("t");
  auto logger = Make();
  logger->WithFields({{"mode", "SESSION_MODE_SILENT"}, {"session_id", "s-2"}});
  // "mode" is in both tables, so this record shows the own value winning, while "session_id" still
  // comes from the shared table.
  logger->InfoWithOwnFields({{"file_logs", "true"}, {"mode", "SESSION_MODE_MANAGEMENT"}}, "tail");
  logger->Info("next");
  Delivered(*logger);

  auto items = AcceptedItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["file_logs"], "true");
  EXPECT_EQ(items[0]["mode"], "SESSION_MODE_MANAGEMENT");
  EXPECT_EQ(items[0]["session_id"], "s-2");
  EXPECT_FALSE(items[1].contains("file_logs"));
  // The own fields were laid over a copy of the table, so the shared value is back for the next
  // record.
  EXPECT_EQ(items[1]["mode"], "SESSION_MODE_SILENT");
  EXPECT_EQ(logger->CurrentFields().count("file_logs"), 0u);
}

TEST_F(ShippingLoggerTest, CopiesInContextsShareTheFieldsTable) {
  CacheToken("t");
  auto logger = Make();
  base::Context ctx = NewContext(base::Context(), *logger);
  EXPECT_EQ(FromContext(base::Context()), std::nullopt);

  std::optional<Logger> copy = FromContext(ctx);
  ASSERT_TRUE(copy.has_value());
  // Set through the copy and expected in the original's record, which works only if both handles
  // point to one table.
  copy->WithFields({{"rpc.path", "/corvane.remote_assist_agent.SessionMasters/UpdateSessionMaster"}});
  logger->Info("from the original");
  // The first record may still be waiting in the queue here, but its text was rendered at the
  // call, so clearing the field cannot change it. "absent" was never set and is skipped.
  logger->ClearFields({"rpc.path", "absent"});
  copy->Info("from the copy");
  Delivered(*logger);

  auto items = AcceptedItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["rpc.path"], "/corvane.remote_assist_agent.SessionMasters/UpdateSessionMaster");
  EXPECT_FALSE(items[1].contains("rpc.path"));
}

// A rejected key makes the logger fetch a fresh token from the settings document (never the
// cache), store it, and send the same item once more with it.
TEST_F(ShippingLoggerTest, ARejectedKeyIsReplacedAndTheItemSentAgain) {
  struct Case {
    const char* name;
    bool scripted_401;  // else the intake answers 403 for the wrong key
  };
  for (const Case& c : {Case{"403", false}, Case{"401", true}}) {
    SCOPED_TRACE(c.name);
    CacheToken("old-token");
    // In the 403 case the intake demands the new token, so the old one is refused by itself. In
    // the 401 case it demands none, and the refusal comes from the scripted answer to the first
    // post.
    SetBehaviour("new-token", c.scripted_401 ? std::nullopt : std::optional<std::string>("new-token"));
    if (c.scripted_401) sim_.Script("POST /api/v2/logs", {StatusAnswer(401)});
    auto logger = Make();
    size_t before = sim_.Requests().size();
    logger->WithFields({{"session_id", "s-9"}}).Info("rejected once");
    Delivered(*logger);

    auto requests = sim_.Requests();
    // Exactly three requests: the refused post, the fetch of the settings document and the
    // repeated post. Make() adds none in between, as the token was cached and the mark was taken
    // after it.
    ASSERT_EQ(requests.size(), before + 3);
    const auto& first = requests[before];
    const auto& fetch = requests[before + 1];
    const auto& second = requests[before + 2];
    EXPECT_EQ(first.target, kIntakePath);
    EXPECT_EQ(first.headers.at("DD-API-KEY"), "old-token");
    EXPECT_EQ(first.status, c.scripted_401 ? 401 : 403);
    EXPECT_EQ(fetch.target, kSettingsPath);
    EXPECT_EQ(second.target, kIntakePath);
    EXPECT_EQ(second.headers.at("DD-API-KEY"), "new-token");
    EXPECT_EQ(second.status, 202);
    // The queued text is sent again byte for byte; the item is not rendered anew from fields that
    // may have changed.
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(ReadCache(), "{\"datadogClientToken\":\"new-token\"}\n");
    EXPECT_EQ(environment::GetEnv("DD_API_KEY"), "new-token");
    EXPECT_EQ(logger->RequestContext().api_key, "new-token");

    logger->Info("accepted at once");
    Delivered(*logger);
    // A single further request shows that the handle kept the new key; with the old one there
    // would be another refusal and fetch.
    ASSERT_EQ(sim_.Requests().size(), before + 4);
    EXPECT_EQ(sim_.Requests().back().status, 202);
    logger->ClearFields({"session_id"});
  }
  EXPECT_TRUE(file_out_->Lines().empty());
}

TEST_F(ShippingLoggerTest, AFailedRefreshFallsBackAndResendsWithTheFallbackToken) {
  CacheToken("old-token");
  // The settings document has no token and the intake accepts only a key that nobody holds, so the
  // refresh fails and the post with the fallback token is refused as well.
  SetBehaviour(std::nullopt, "only-this-key");
  auto logger = Make();
  logger->Info("rejected");
  Delivered(*logger);

  auto posts = RequestsTo(kIntakePath);
  // The items are sent once more and not again, even though the second post is refused like the
  // first.
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].headers["DD-API-KEY"], FallbackClientToken());
  EXPECT_EQ(posts[1].status, 403);
  EXPECT_EQ(environment::GetEnv("DD_API_KEY"), FallbackClientToken());
  // Without the trailing newline this is still the text CacheToken wrote: the fallback token
  // replaces the key in memory and in the environment but not in the cache.
  EXPECT_EQ(ReadCache(), "{\"datadogClientToken\":\"old-token\"}");
  auto lines = file_out_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["msg"],
            "Error fetching DD client token datadog client token not found in ui-settings\n");
  // The record that the second post could not deliver either.
  EXPECT_EQ(lines[1], json({{"level", "info"}, {"msg", "rejected"}, {"error", "403 Forbidden"},
                            {"time", lines[1]["time"]}}));
}

// Every record waits behind the token fetch after a rejected key, so it is bounded as a whole: a
// settings document slower than the limit gives the fallback token, and no pause outlasts it.
TEST_F(ShippingLoggerTest, ASlowRefreshGivesUpAtItsLimitAndResendsWithTheFallbackToken) {
  CacheToken("old-token");
  SetBehaviour("late-token", "late-token");
  // The answer would hold a token the intake accepts, but it takes 5 seconds against a limit of
  // 300 milliseconds, so the limit alone brings about the fallback.
  sim_.Script("GET /ui-settings.json", {DelayAnswer(std::chrono::seconds(5))});
  options_.token_refresh_limit = std::chrono::milliseconds(300);
  auto logger = Make();
  logger->Info("rejected");
  Delivered(*logger);

  auto posts = RequestsTo(kIntakePath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].headers["DD-API-KEY"], "old-token");
  EXPECT_EQ(posts[1].headers["DD-API-KEY"], FallbackClientToken());
  EXPECT_EQ(environment::GetEnv("DD_API_KEY"), FallbackClientToken());
  EXPECT_EQ(ReadCache(), "{\"datadogClientToken\":\"old-token\"}");
  // Holds for each pause asked for, since pauses have to end by the fetch's deadline too.
  for (auto pause : pauses_) EXPECT_LE(pause, options_.token_refresh_limit);
  auto lines = file_out_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  // A search backwards from position 0 can match only at the start of the text. The rest of the
  // message, the cause, is left open.
  EXPECT_EQ(lines[0]["msg"].get<std::string>().rfind("Error fetching DD client token ", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1]["msg"], "rejected");
  EXPECT_EQ(lines[1]["error"], "403 Forbidden");
}

// Delivery failures other than a rejected key: the message goes to the file log at info with the
// single field "error", and the caller goes on.
TEST_F(ShippingLoggerTest, UndeliveredRecordsFallBackToTheFileLog) {
  CacheToken("t");
  // Short enough for the hanging intake, long enough for a 4 MB reply under a sanitizer.
  options_.submit_timeout = std::chrono::seconds(2);
  options_.connect_timeout = std::chrono::seconds(2);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::string unreachable =
      "https://127.0.0.1:" + std::to_string(testsupport::RefusingPort()) + "/api/v2/logs";
  const Case cases[] = {
      {"unreachable", [&] { options_.intake_url = unreachable; },
       "Post \"" + unreachable + "\": "},
      {"server error",
       [&] { sim_.Script("POST /api/v2/logs", {StatusAnswer(500)}); },
       "500 Internal Server Error"},
      {"hanging", [&] { sim_.Script("POST /api/v2/logs", {DelayAnswer(std::chrono::minutes(10))}); },
       "timed out"},
      {"reply larger than the limit",
       [&] {
         // The status says accepted, yet a reply one byte over the limit counts as a failed post,
         // so the record still goes to the file log.
         rasim::Fault huge = StatusAnswer(202);
         huge.body = std::string(httpclient::kMaxResponseBodyBytes + 1, 'x');
         sim_.Script("POST /api/v2/logs", {huge});
       },
       "response body larger than 4 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the address set by the first case, as options_ carries over from one case to the
    // next.
    options_.intake_url = sim_.BaseURL() + "api/v2/logs";
    c.arrange();
    auto logger = Make();
    // Taken after Make(), so lines it may write itself are not counted.
    size_t before = file_out_->Lines().size();
    logger->WithFields({{"session_id", "s-3"}}).Error("lost record", base::Error("cause"));
    Delivered(*logger);

    auto lines = file_out_->Lines();
    ASSERT_EQ(lines.size(), before + 1);
    // The four members are the level, the message, the time and "error". The last holds the
    // delivery failure, not the "cause" given to the call, and "session_id" is missing.
    const json& line = lines.back();
    EXPECT_EQ(line["msg"], "lost record");
    EXPECT_EQ(line["level"], "info");
    EXPECT_NE(line["error"].get<std::string>().find(c.error), std::string::npos) << line["error"];
    // Only the single field "error": neither the table nor the record's level.
    EXPECT_EQ(line.size(), 4u) << line.dump();
    EXPECT_EQ(logger->CurrentFields().count("error"), 0u);
  }
}

TEST_F(ShippingLoggerTest, TheDatadogContextFollowsTheEnvironmentAtCreation) {
  CacheToken("t");
  // An address in the options would win over the environment, and the cases below would then test
  // nothing.
  options_.intake_url.clear();
  struct Case {
    std::optional<std::string> site, intake, app_key;
    std::string want_url;
  };
  // The third case shows that empty variables count as unset, and the fourth that a full intake
  // address makes the site irrelevant.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "https://http-intake.logs.datadoghq.com/api/v2/logs"},
      {"datadoghq.eu", std::nullopt, "app-1", "https://http-intake.logs.datadoghq.eu/api/v2/logs"},
      {"", "", std::nullopt, "https://http-intake.logs.datadoghq.com/api/v2/logs"},
      {"datadoghq.eu", "https://relay.example.invalid/logs", std::nullopt,
       "https://relay.example.invalid/logs"},
  };
  for (const auto& c : cases) {
    // The variables have to be in place before Make(), because the context is read from the
    // environment once, while the logger is made.
    common::config::ScopedEnv site("DD_SITE", c.site);
    common::config::ScopedEnv intake("DD_LOGS_INTAKE_URL", c.intake);
    common::config::ScopedEnv app_key("DD_APP_KEY", c.app_key);
    // No record is made here, so nothing is posted to the addresses under test.
    DatadogContext dd = Make()->RequestContext();
    EXPECT_EQ(dd.intake_url, c.want_url);
    EXPECT_EQ(dd.app_key, c.app_key);
    EXPECT_EQ(dd.api_key, "t");
  }
}

TEST_F(ShippingLoggerTest, ALocalLoggerWritesRecordsToTheFileLog) {
  auto logger = NewLocalLogger(file_log_);
  base::Context ctx = NewContext(base::Context(), *logger);
  // The handle taken from the context is a temporary, but the field it adds lands in the shared
  // table and so outlives it.
  FromContext(ctx)->WithFields({{"session_id", "s-5"}});
  logger->Error("local record", base::Error("why"));
  logger->Info("plain");

  // Needs no Delivered(): without a sender the line is written before the logging call returns.
  auto lines = file_out_->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_EQ(lines[0]["msg"], "local record");
  EXPECT_EQ(lines[0]["error"], "why");
  EXPECT_EQ(lines[0]["session_id"], "s-5");
  EXPECT_EQ(lines[0]["ddsource"], "DEDaru");
  EXPECT_EQ(lines[1]["level"], "info");
  // The error of the record before was erased from the table on the local path too, although
  // submit returns early there.
  EXPECT_FALSE(lines[1].contains("error"));
  EXPECT_TRUE(sim_.Requests().empty());
}

}  // namespace
}  // namespace ddlogger
