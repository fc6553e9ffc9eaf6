#include "http/header.h"

#include <algorithm>

namespace httpclient {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool ValidCookieValueByte(unsigned char b) {
  return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\';
}

}  // namespace

void Header::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Header::Set(std::string name, std::string value) {
  Del(name);
  Add(std::move(name), std::move(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return SameName(f.first, name); });
}

std::string Header::Get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (SameName(n, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : fields_) {
    if (SameName(n, name)) out.push_back(v);
  }
  return out;
}

bool ParseSetCookie(std::string_view set_cookie, Cookie& cookie) {
  std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view name = Trim(pair.substr(0, eq));
  std::string_view value = Trim(pair.substr(eq + 1));
  if (name.empty()) return false;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  cookie = Cookie{std::string(name), std::string(value)};
  return true;
}

std::vector<Cookie> SetCookies(const Header& header) {
  std::vector<Cookie> out;
  for (const auto& line : header.Values("Set-Cookie")) {
    Cookie c;
    if (ParseSetCookie(line, c)) out.push_back(std::move(c));
  }
  return out;
}

void AddCookie(Header& header, const Cookie& cookie) {
  std::string name;
  for (char c : cookie.name) {
    if (c != '\r' && c != '\n' && c != ';' && c != '=' && c != ' ') name += c;
  }
  std::string value;
  for (char c : cookie.value) {
    if (ValidCookieValueByte(static_cast<unsigned char>(c))) value += c;
  }
  // A value with a blank or a comma is sent quoted, as cookie values may not hold them bare.
  if (value.find_first_of(" ,") != std::string::npos) value = "\"" + value + "\"";
  std::string pair = name + "=" + value;
  std::string existing = header.Get("Cookie");
  header.Set("Cookie", existing.empty() ? pair : existing + "; " + pair);
}

bool ValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || c == ':') return false;
  }
  return true;
}

bool ValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace httpclient
