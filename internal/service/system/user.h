// A Windows session as subsystem "system" names it.
#pragma once

#include <cstdint>

namespace winsystem {

// A Windows session and whether its screen was read as unlocked. Made once, never changed.
struct User {
  int64_t ID = 0;  // the Windows session id of the Terminal Services functions
  bool IsScreenUnlocked = false;

  bool operator==(const User&) const = default;
};

}  // namespace winsystem
