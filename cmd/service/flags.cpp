#include "cmd/service/flags.h"

#include <optional>

#include "common/base/format.h"

namespace service {

namespace {

std::optional<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

}  // namespace

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

const bool& FlagSet::Bool(const std::string& name, const std::string& usage) {
  Flag& flag = flags_[name];
  flag.usage = usage;
  flag.value = std::make_unique<bool>(false);
  return *flag.value;
}

void FlagSet::PrintUsage(std::ostream& out) const {
  out << "Usage of " << program_ << ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    // A one-letter flag keeps its help text on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : flag.usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    out << line << "\n";
  }
}

FlagSet::Outcome FlagSet::Fail(const std::string& message, std::ostream& err) const {
  err << message << "\n";
  PrintUsage(err);
  return Outcome::kError;
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail("bad flag syntax: " + arg, err);
    }
    std::optional<std::string> value;
    if (size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }

    auto flag = flags_.find(name);
    if (flag == flags_.end()) {
      if (name == "help" || name == "h") {
        PrintUsage(err);
        return Outcome::kHelp;
      }
      return Fail("flag provided but not defined: -" + name, err);
    }
    if (!value) {
      *flag->second.value = true;
      continue;
    }
    std::optional<bool> parsed = ParseBool(*value);
    if (!parsed) {
      return Fail(base::Sprintf("invalid boolean value %q for -%s: parse error", *value, name), err);
    }
    *flag->second.value = *parsed;
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return Outcome::kParsed;
}

}  // namespace service
