#include "cmd/service/entry.h"

#include "cmd/service/flags.h"

namespace service {

int Main(const std::vector<std::string>& args, const BuildInfo& build, std::ostream& out,
         std::ostream& err, const EntrySteps& steps) {
  FlagSet flags(args.empty() ? "" : args[0]);
  const bool& version = flags.Bool("version", "-version");
  const bool& revision = flags.Bool("revision", "-revision");
  const bool& date = flags.Bool("date", "-date");
  std::vector<std::string> rest;
  if (!args.empty()) rest.assign(args.begin() + 1, args.end());
  switch (flags.Parse(rest, err)) {
    case FlagSet::Outcome::kHelp:
      return 0;
    case FlagSet::Outcome::kError:
      return 2;
    case FlagSet::Outcome::kParsed:
      break;
  }

  if (version) {
    out << build.version << "\n";
    return 0;
  }
  if (revision) {
    out << build.revision << "\n";
    return 0;
  }
  if (date) {
    out << build.date << "\n";
    return 0;
  }

  base::Result<std::shared_ptr<common::logging::Logger>> logger = steps.newFileLogger();
  if (!logger.ok()) {
    // The two blanks are the line's own blank and the one between the two printed values.
    out << "error creating file logging handler  " << logger.error().message() << "\n";
    return 0;
  }
  (*logger)->Info("Creating DEDAru Service");
  steps.serve(*logger);
  return 0;
}

}  // namespace service
