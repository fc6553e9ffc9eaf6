// The program's build information, fixed when it is built.
#pragma once

namespace buildinfo {

// The version, "v" and the project version: "v0.313.0".
const char* Version();
// The commit of the source tree, 40 hexadecimal digits (all zeros for a tree without commits).
const char* Revision();
// The build date in single quotes in the form of the date command, in UTC, for example
// "'Mon Jun 16 01:36:03 UTC 2025'". It is the time of that commit, so that a build is
// reproducible (SOURCE_DATE_EPOCH overrides it).
const char* Date();

}  // namespace buildinfo
