// The base URL of a session, derived from the claims of its token.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace services {

// The claim `name` of `claims` as text: a string as it is, a number, boolean, array or object in
// its plain printed form ("42", "true", "[a b]", "map[k:v]"), a missing or null claim as "<nil>".
std::string ClaimText(const nlohmann::json& claims, std::string_view name);

// Whether `s` is a DNS label: 1 to 63 letters, digits and hyphens, no hyphen first or last.
bool IsDNSLabel(std::string_view s);

// The base URL for a session whose token carries `tenant` and `env` (texts of ClaimText):
// `configured`, or `eu` when `env` is "prd02"; a tenant that is a DNS label then wins and becomes
// the first host label of `configured` ("https://" + tenant + "." + the rest). The tenant is not
// used when `configured` does not begin with "https://".
std::string SessionBaseURL(const std::string& configured, const std::string& eu,
                           const std::string& tenant, const std::string& env);

}  // namespace services
