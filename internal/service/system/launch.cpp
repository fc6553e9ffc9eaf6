#include "internal/service/system/launch.h"

#include "common/base/format.h"
#include "platform/utf16.h"

namespace winsystem {
namespace {

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::optional<std::u16string> NullWhenEmpty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return platform::Utf16FromUtf8(text);
}

}  // namespace

base::Result<EnvBlock> createEnvBlock(const std::vector<std::string>& entries) {
  std::string block;
  for (const auto& entry : entries) {
    if (HasNul(entry)) return base::Error("invalid value");
    block += entry;
    block += '\0';
  }
  block += '\0';
  if (entries.empty()) block += '\0';
  return platform::Utf16FromUtf8(block);
}

base::Result<EnvBlock> getEnvBlock(const SessionToken& token, const EnvAdditions& additions) {
  auto entries = TokenEnvironment(token);
  if (!entries.ok()) return base::Errorf("create environment block failed: %s", entries.error().message());
  for (const auto& [name, value] : additions) {
    std::erase_if(*entries, [&name](const std::string& entry) {
      // A name may begin with "=" (Windows keeps the current folders of drives as "=C:=C:\dir").
      return SameEnvName(std::string_view(entry).substr(0, entry.find('=', 1)), name);
    });
    entries->push_back(base::Sprintf("%s=%s", name, value));
  }
  auto block = createEnvBlock(*entries);
  if (!block.ok()) return base::Errorf("unable to create Environment block with custom props: %w", block.error());
  return block;
}

base::Status createProcessAsUser(uint32_t session, const std::string& application, const std::string& directory,
                                 const std::string& command_line, const EnvAdditions& additions, const InfoLog& info) {
  info("Getting duplicate user token for current user session");
  auto token = DuplicateSystemTokenFromSessionID(session);
  if (!token.ok()) {
    return base::Errorf("get duplicate user token for current user session: %s", token.error().message());
  }
  info("User token duplicated successfully");
  info("Getting environment block");
  auto environment = getEnvBlock(*token, additions);
  if (!environment.ok()) return environment.error();
  info("Environment block created successfully");

  if (HasNul(application) || HasNul(command_line) || HasNul(directory)) return base::Error("invalid argument");
  info("Creating process as user");
  if (auto error = StartProcessAsUser(*token, platform::Utf16FromUtf8(application), NullWhenEmpty(command_line),
                                      NullWhenEmpty(directory), *environment)) {
    return base::Errorf("create process as user: %s", error->message());
  }
  info("Process created successfully as user");
  return std::nullopt;
}

}  // namespace winsystem
