// Windows command lines: quoting values so that they stay one argument under the standard parsing
// rules (those of CommandLineToArgvW), building the assist app's command line, and parsing a
// command line into its arguments by those rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace winsystem {

// `value` as it must be written to stay inside one argument: unchanged when it holds no blank, tab
// or double quote (the empty value too); otherwise in double quotes, each double quote preceded by
// a backslash and every run of backslashes before a double quote or before the closing quote
// doubled.
std::string QuoteWindowsValue(std::string_view value);

// QuoteWindowsValue, except that an empty argument is written as "" so that it is not lost.
std::string QuoteWindowsArg(std::string_view arg);

// The values of the assist app's command line, as a session's SessionInfo carries them.
struct RURArguments {
  std::string session_id;
  std::string mode;  // the session mode's enumeration name, e.g. "SESSION_MODE_PROMPTED"
  uint64_t valid_until = 0;
  std::string initiator_name;
  std::string initiator_email;
  std::string organization_id;
};

// "--args --id=<v> --mode=<v> --validuntil=<v> --sessioninitiatorname=<v>
// --sessioninitiatoremail=<v> --organizationid=<v>", every value written by QuoteWindowsValue.
std::string RURCommandLine(const RURArguments& arguments);

// The arguments of `command_line` as CommandLineToArgvW splits them: the first (the program name)
// ends at the first blank or tab, or is everything up to the next double quote when it begins with
// one; the others are separated by blanks and tabs outside double quotes, where 2n backslashes
// before a double quote give n backslashes and the quote opens or closes quoting, 2n+1 give n
// backslashes and a literal quote, other backslashes are literal, and inside quotes "" gives one
// literal quote.
std::vector<std::string> ParseWindowsCommandLine(std::string_view command_line);

}  // namespace winsystem
