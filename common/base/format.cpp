#include "common/base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace base {

std::string FormatArg::FloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Shortest round-trip digits in scientific form, then laid out the way Go's %v does:
  // plain decimal for exponents in [-4, 21), exponent form otherwise.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string mant = sci.substr(0, e);
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  std::string out;
  if (exp < -4 || exp >= 21) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    out += eb;
  } else if (exp < 0) {
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(exp) + 1) + "." +
          digits.substr(static_cast<size_t>(exp) + 1);
  }
  return neg ? "-" + out : out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

namespace {

// Formats and reports the error bound to the first %w, if any.
std::string Render(std::string_view format, std::initializer_list<FormatArg> args,
                   const Error** wrapped) {
  std::string out;
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = *next++;
    switch (verb) {
      case 'q': out += Quote(arg.text()); break;
      case 'w':
        if (wrapped != nullptr && *wrapped == nullptr) *wrapped = arg.error();
        out += arg.text();
        break;
      default: out += arg.text(); break;
    }
  }
  return out;
}

}  // namespace

std::string FormatList(std::string_view format, std::initializer_list<FormatArg> args) {
  return Render(format, args, nullptr);
}

std::string SprintList(std::initializer_list<FormatArg> args) {
  std::string out;
  const FormatArg* prev = nullptr;
  for (const FormatArg& a : args) {
    if (prev != nullptr && !prev->is_string() && !a.is_string()) out += ' ';
    out += a.text();
    prev = &a;
  }
  return out;
}

std::string SprintlnList(std::initializer_list<FormatArg> args) {
  std::string out;
  bool first = true;
  for (const FormatArg& a : args) {
    if (!first) out += ' ';
    out += a.text();
    first = false;
  }
  return out;
}

Error ErrorfList(std::string_view format, std::initializer_list<FormatArg> args) {
  const Error* wrapped = nullptr;
  std::string text = Render(format, args, &wrapped);
  if (wrapped != nullptr) return Error(std::move(text), *wrapped);
  return Error(std::move(text));
}

}  // namespace base
