# Writes the build information of the program as a C++ source file. Run at every build with
#   cmake -DSOURCE_DIR=<tree> -DVERSION=<text> -DOUTPUT=<file.cpp> -P buildinfo.cmake
# The file is rewritten only when its content changes.
#
# revision: the commit of the source tree (40 zeros when it has none).
# date: in the form of the `date` command, quoted, e.g. 'Mon Jun 16 01:36:03 UTC 2025', in UTC.
#   For reproducible builds it is the time of that commit, or SOURCE_DATE_EPOCH when set; a tree
#   without commit takes the current time.

execute_process(
  COMMAND git -C "${SOURCE_DIR}" rev-parse --verify --quiet HEAD
  OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE revision_result ERROR_QUIET)
if(NOT revision_result EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
  string(REPEAT "0" 40 revision)
endif()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE commit_time_result ERROR_QUIET)
  if(commit_time_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
string(TIMESTAMP day "%d" UTC)
string(REGEX REPLACE "^0" " " day "${day}")
string(TIMESTAMP date_head "%a %b " UTC)
string(TIMESTAMP date_tail "%H:%M:%S UTC %Y" UTC)
set(date "'${date_head}${day} ${date_tail}'")

file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
// Generated at build time by cmake/buildinfo.cmake; do not edit.
#include "internal/buildinfo/buildinfo.h"

namespace buildinfo {

const char* Version() { return "@VERSION@"; }
const char* Revision() { return "@revision@"; }
const char* Date() { return "@date@"; }

}  // namespace buildinfo
]] @ONLY)
