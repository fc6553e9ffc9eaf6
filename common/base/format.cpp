#include "common/base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace base {

namespace {

// A finite double as its shortest round-trip decimal digits and the exponent of the first digit.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

ShortestDigits Shortest(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  auto e = sci.find('e');
  ShortestDigits out;
  out.exponent = std::stoi(sci.substr(e + 1));
  for (char c : sci.substr(0, e)) {
    if (c == '-') out.negative = true;
    else if (c != '.') out.digits += c;
  }
  return out;
}

// d.ddde±XX; `min_exponent_digits` is 2 for Go's strconv and 1 for its JSON encoder.
std::string ExponentForm(const ShortestDigits& d, int min_exponent_digits) {
  std::string out = d.digits.substr(0, 1);
  if (d.digits.size() > 1) out += "." + d.digits.substr(1);
  char eb[16];
  std::snprintf(eb, sizeof eb, "e%c%0*d", d.exponent < 0 ? '-' : '+', min_exponent_digits,
                std::abs(d.exponent));
  return out + eb;
}

std::string PlainForm(const ShortestDigits& d) {
  const int exp = d.exponent;
  if (exp < 0) return "0." + std::string(static_cast<size_t>(-exp - 1), '0') + d.digits;
  const size_t whole = static_cast<size_t>(exp) + 1;
  if (whole >= d.digits.size()) return d.digits + std::string(whole - d.digits.size(), '0');
  return d.digits.substr(0, whole) + "." + d.digits.substr(whole);
}

}  // namespace

std::string FormatArg::FloatText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Go's %v: the shortest digits, in exponent form when the exponent is below -4 or 6 and more.
  const ShortestDigits d = Shortest(v);
  std::string out = d.exponent < -4 || d.exponent >= 6 ? ExponentForm(d, 2) : PlainForm(d);
  return d.negative ? "-" + out : out;
}

std::string JSONNumberText(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Go's JSON encoder: the shortest digits, in exponent form below 1e-6 and from 1e21 on.
  const ShortestDigits d = Shortest(v);
  const double magnitude = std::fabs(v);
  std::string out = magnitude < 1e-6 || magnitude >= 1e21 ? ExponentForm(d, 1) : PlainForm(d);
  return d.negative ? "-" + out : out;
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
