// libFuzzer entry for the environment block of a launched program: the entries of the session's
// environment with the launch's additions. The input, split at newlines, gives addition names and
// values in turn (a name keeps no "=" after its first character; values may hold anything). The
// block must be a well-formed block whose entries hold each addition exactly once, with its value,
// or, when a value holds a NUL character, the launch must be refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf16.h"
#include "internal/service/system/launch.h"
#include "tests/fuzz/scratch_file.h"

namespace {

// A session with a winlogon.exe on the simulated host, so that a token for it can be had.
const winsystem::SessionToken& Token() {
  static const winsystem::SessionToken token = [] {
    fuzzing::WriteScratchFile(fuzzing::ScratchDir() + "/machine.json",
                              R"({"console_session": 1, "sessions": [{"id": 1, "state": "active", "winlogon": true}]})");
    ::setenv("DEDARU_SYSROOT", fuzzing::ScratchDir().c_str(), 1);
    ::setenv("DEDARU_FUZZ_INHERITED", "from the service", 1);
    auto made = winsystem::DuplicateSystemTokenFromSessionID(1);
    if (!made.ok()) std::abort();
    return std::move(made).value();
  }();
  return token;
}

// The entries of a block that ends in two NUL units (one after the last entry, one more).
std::vector<std::u16string> BlockEntries(const winsystem::EnvBlock& block) {
  if (block.size() < 2 || block[block.size() - 1] != u'\0' || block[block.size() - 2] != u'\0') __builtin_trap();
  std::vector<std::u16string> entries;
  size_t start = 0;
  while (start < block.size() - 1) {
    const size_t end = block.find(u'\0', start);
    if (end == start) break;
    entries.push_back(block.substr(start, end - start));
    start = end + 1;
  }
  if (start < block.size() - 2) __builtin_trap();  // an empty entry before the end cut the block short
  return entries;
}

bool ValidUtf8(std::string_view text) { return platform::Utf8FromUtf16(platform::Utf16FromUtf8(text)) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const winsystem::SessionToken& token = Token();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  winsystem::EnvAdditions additions;
  bool has_nul = false;
  size_t start = 0;
  for (int field = 0; start <= input.size(); ++field) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string name(input.substr(start, end - start));
    start = end + 1;
    end = start <= input.size() ? input.find('\n', start) : std::string_view::npos;
    if (end == std::string_view::npos) end = input.size();
    std::string value = start <= input.size() ? std::string(input.substr(start, end - start)) : std::string();
    start = end + 1;
    std::erase(name, '\0');
    if (name.empty()) name = "DEDARU_FUZZ_INHERITED";
    if (name.size() > 1) name.erase(std::remove(name.begin() + 1, name.end(), '='), name.end());
    if (!additions.contains(name)) has_nul = has_nul || value.find('\0') != std::string::npos;
    additions.emplace(std::move(name), std::move(value));
  }

  auto block = winsystem::getEnvBlock(token, additions);
  if (has_nul != !block.ok()) __builtin_trap();
  if (!block.ok()) return 0;
  const std::vector<std::u16string> entries = BlockEntries(*block);
  // Texts that are not UTF-8 reach the block with replacement characters, where two of them can
  // look alike; the entries are compared only when every text is UTF-8.
  for (const auto& [name, value] : additions) {
    if (!ValidUtf8(name) || !ValidUtf8(value)) return 0;
  }
  for (const auto& [name, value] : additions) {
    const std::u16string wide_name = platform::Utf16FromUtf8(name);
    size_t found = 0;
    for (const auto& entry : entries) {
      const size_t equals = entry.find(u'=', 1);
      if (entry.substr(0, equals) != wide_name) continue;
      ++found;
      if (platform::Utf8FromUtf16(entry) != name + "=" + value) __builtin_trap();
    }
    if (found != 1) __builtin_trap();
  }
  return 0;
}
