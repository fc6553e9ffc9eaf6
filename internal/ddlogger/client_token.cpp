#include "internal/ddlogger/client_token.h"

#include "common/base/format.h"
#include "http/retry_client.h"
#include "internal/utility/filetext.h"
#include "internal/utility/jsonfile.h"

namespace ddlogger {

std::string FallbackClientToken() { return DEDARU_DD_FALLBACK_CLIENT_TOKEN; }

base::Result<std::string> getDDClientToken(const TokenSource& source, bool cache_allowed) {
  if (cache_allowed) {
    auto cached = utility::GetKeyFromJSONFile(source.cache_path, kClientTokenMember);
    if (cached.ok()) return cached;
  }

  auto request = httpclient::NewRequest("GET", source.settings_url, nullptr);
  if (!request.ok()) return request.error();

  // A count and pause of 0 give the retry client its bound for an unset count, so start-up
  // cannot wait forever for the settings document.
  httpclient::RetryClient retry{httpclient::NewClient({.ca_file = source.ca_file}), 0,
                                std::chrono::nanoseconds(0)};
  if (source.pause) retry.pause = source.pause;
  httpclient::DoResult done = retry.Do(**request);
  if (done.response) {
    struct CloseOnExit {
      httpclient::ReadCloser& body;
      ~CloseOnExit() { body.Close(); }
    } close_on_exit{*done.response->body};
    if (done.error) return *done.error;
    auto body = httpclient::ReadAll(*done.response->body);
    if (!body.ok()) return body.error();
    auto document = utility::ParseJSONText(*body);
    if (!document.ok()) return document.error();
    if (!document->is_object()) {
      return base::Error(base::Sprintf("json: cannot unmarshal %s into an object",
                                       document->type_name()));
    }
    auto member = document->find(kClientTokenMember);
    if (member != document->end() && member->is_string()) {
      std::string token = member->get<std::string>();
      saveDDTokenToFile(source, token);
      return token;
    }
    return base::Error("datadog client token not found in ui-settings");
  }
  return *done.error;
}

base::Status saveDDTokenToFile(const TokenSource& source, const std::string& token) {
  return utility::SaveJSONFile(source.cache_path, {{kClientTokenMember, token}});
}

}  // namespace ddlogger
