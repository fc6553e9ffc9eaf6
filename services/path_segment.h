// Percent-escaping of URL path segments.
#pragma once

#include <string>
#include <string_view>

namespace services {

// `s` as exactly one URL path segment: every byte other than a letter, digit, "-", "_", "~" or
// "." is written as "%XX", and so are the dots of a segment made of dots only ("." and ".."), so
// nothing in `s` can end the segment, start a query or fragment, or step to another path.
std::string EscapePathSegment(std::string_view s);

}  // namespace services
