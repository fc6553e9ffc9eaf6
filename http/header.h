// HTTP header fields and cookies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httpclient {

// Header fields in their order of arrival. Names compare without regard to letter case; a name may
// carry several values.
class Header {
 public:
  // Appends a value for `name`.
  void Add(std::string name, std::string value);
  // Replaces every value of `name` by `value`.
  void Set(std::string name, std::string value);
  // Removes every value of `name`.
  void Del(std::string_view name);
  // The first value of `name`, or empty.
  std::string Get(std::string_view name) const;
  // Every value of `name`, in order.
  std::vector<std::string> Values(std::string_view name) const;

  // All fields, in order.
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Whether `name` may be a header field name: not empty, visible ASCII characters but ":".
bool ValidHeaderName(std::string_view name);
// Whether `value` may be a header field value: no CR, LF or NUL, which would end the field (and
// let the rest of the text pass for fields of its own).
bool ValidHeaderValue(std::string_view value);

// A cookie as a server sets it and a client sends it back: its name and value.
struct Cookie {
  std::string name;
  std::string value;

  bool operator==(const Cookie&) const = default;
};

// The cookie of one "Set-Cookie" header value (its attributes are dropped); false when the value
// holds no "name=value" pair with a non-empty name.
bool ParseSetCookie(std::string_view set_cookie, Cookie& cookie);

// The cookies of every "Set-Cookie" field of `header` that parses.
std::vector<Cookie> SetCookies(const Header& header);

// Appends `cookie` to the "Cookie" field of `header` ("a=1; b=2"), leaving out bytes that a
// cookie may not carry.
void AddCookie(Header& header, const Cookie& cookie);

}  // namespace httpclient
