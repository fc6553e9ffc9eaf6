#include "services/path_segment.h"

#include <gtest/gtest.h>

namespace services {
namespace {

TEST(EscapePathSegment, KeepsIdsAndEscapesEverythingElse) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"6f1c2a9e-3b7d-4c55-9a0e-12ab34cd56ef", "6f1c2a9e-3b7d-4c55-9a0e-12ab34cd56ef"},
      {"a_b~c.d", "a_b~c.d"},
      {"../x?y#z", "..%2Fx%3Fy%23z"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a/b", "a%2Fb"},
      {"a b%", "a%20b%25"},
      {"x;y=1&z", "x%3By%3D1%26z"},
      {std::string("\x00\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace services
