// Boolean command-line flags in the conventions of the service host's command line: a flag is
// "-name" or "--name", optionally "-name=value" with value 1, t, T, TRUE, true, True or the false
// forms 0, f, F, FALSE, false, False; flags come before the first other word, and "--" ends them.
// -h and -help, unless defined, ask for the flag list.
#pragma once

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace service {

class FlagSet {
 public:
  // `program` names the program in the flag list's heading.
  explicit FlagSet(std::string program);

  // Defines the flag `name`, false by default, with the help text `usage`; the returned value
  // lives as long as the set and holds the flag after Parse.
  const bool& Bool(const std::string& name, const std::string& usage);

  enum class Outcome {
    kParsed,
    // -h or -help: the flag list was written.
    kHelp,
    // The error and the flag list were written.
    kError,
  };

  // Parses `args` (the command line after the program path), writing errors and the flag list
  // to `err`.
  Outcome Parse(const std::vector<std::string>& args, std::ostream& err);

  // The words after the flags.
  const std::vector<std::string>& Args() const { return rest_; }

  // "Usage of <program>:" and, for each flag by name, "  -<name>" and the help text on the next
  // line after four blanks and a tab.
  void PrintUsage(std::ostream& out) const;

 private:
  struct Flag {
    std::string usage;
    std::unique_ptr<bool> value;
  };

  // Writes `message` and the flag list.
  Outcome Fail(const std::string& message, std::ostream& err) const;

  std::string program_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
};

}  // namespace service
