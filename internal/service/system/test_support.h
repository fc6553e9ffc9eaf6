// Helpers of this package's tests: test programs beside the test binary, waiting for a condition,
// and the record of the launch probe.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "internal/service/config/install_path.h"

namespace winsystem::testing {

// Generous: the machine may be loaded.
inline constexpr std::chrono::seconds kPatience{30};

// The build's program `name`, which sits beside the running test binary.
inline std::filesystem::path ProgramBeside(const std::string& name) {
  std::filesystem::path self = config::ProgramArg0();
  return std::filesystem::absolute(self).parent_path() / name;
}

// Polls `condition` until it holds or `timeout` passes; whether it held.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The launch probe's record for the probe program at `program`, once it can be read whole. (Under
// Wine the renamed record has been seen to read empty for a moment, so a record that does not
// parse yet is read again.)
inline std::optional<nlohmann::json> WaitForProbeRecord(const std::filesystem::path& program,
                                                        std::chrono::milliseconds timeout = kPatience) {
  std::filesystem::path path = program.string() + ".json";
  nlohmann::json record;
  auto read = [&] {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    record = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                                   nullptr, false);
    return !record.is_discarded();
  };
  if (!WaitFor(read, timeout)) return std::nullopt;
  return record;
}

// Whether `environment` (a list of "NAME=value") holds `entry`.
inline bool HasEntry(const nlohmann::json& environment, const std::string& entry) {
  for (const auto& e : environment) {
    if (e.get<std::string>() == entry) return true;
  }
  return false;
}

}  // namespace winsystem::testing
