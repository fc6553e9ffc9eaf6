// Cases of the command-line tests, shared by the portable tests and those that check them against
// the system's own parser (CommandLineToArgvW) on Windows.
#pragma once

#include <string>
#include <vector>

namespace winsystem {

struct QuotingCase {
  std::string value;
  std::string quoted;
};

inline const std::vector<QuotingCase> kQuotingCases = {
    {"", ""},
    {"plain", "plain"},
    {R"(C:\path\to\dir\)", R"(C:\path\to\dir\)"},  // backslashes alone stay as they are
    {"two words", "\"two words\""},
    {"tab\there", "\"tab\there\""},
    {"say \"hi\"", R"("say \"hi\"")"},
    {"quote\"only", R"("quote\"only")"},
    {R"(back\"slash)", R"("back\\\"slash")"},            // one backslash before a quote: 3
    {R"(two\\"slashes)", R"("two\\\\\"slashes")"},       // two backslashes before a quote: 5
    {R"(ends with\)", R"("ends with\\")"},               // a run before the closing quote doubles
    {R"(ends with\\)", R"("ends with\\\\")"},
    {R"(mid\dle blank)", R"("mid\dle blank")"},          // a run before anything else stays
    {"\"", R"("\"")"},
    {"  ", "\"  \""},
    {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
};

struct ParsingCase {
  std::string line;
  std::vector<std::string> args;
};

inline const std::vector<ParsingCase> kParsingCases = {
    {"prog", {"prog"}},
    {"--args --id=1", {"--args", "--id=1"}},
    {"prog  a\t\tb  ", {"prog", "a", "b"}},
    {R"("C:\Program Files\app.exe" x)", {R"(C:\Program Files\app.exe)", "x"}},
    {R"(C:\dir\"odd x)", {R"(C:\dir\"odd)", "x"}},  // no escapes in the program name
    {R"(p "a b" c)", {"p", "a b", "c"}},
    {R"(p a"b c"d)", {"p", "ab cd"}},
    {R"(p a\\b)", {"p", R"(a\\b)"}},
    {R"(p a\"b)", {"p", "a\"b"}},
    {R"(p a\\"b c")", {"p", R"(a\b c)"}},
    {R"(p a\\\"b)", {"p", R"(a\"b)"}},
    {R"(p "")", {"p", ""}},
    {R"(p "a""b")", {"p", "a\"b"}},
    {R"(p "unterminated arg)", {"p", "unterminated arg"}},
};

}  // namespace winsystem
