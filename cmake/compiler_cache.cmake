# Compiles through ccache when it is installed, set up so that builds of the same sources in
# different folders (a second clone, CI's fresh checkout) share one cache:
#  - base_dir is the source tree: ccache hands the compiler paths relative to the build folder, so
#    the command lines, and with them the cache keys, do not name the folder;
#  - hash_dir off: the build folder written into debug information is not part of the key (a hit
#    from another clone keeps the first clone's folder there, which only a debugger would see);
#  - sloppiness: precompiled headers and the headers generated just before a compile (protobuf)
#    are cached instead of being compiled every time;
#  - a cache large enough for every preset of scripts/test, so one run does not evict another's.
# Settings the caller puts in the environment (CCACHE_DIR, CCACHE_DISABLE, ...) still apply.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(DEDARU_COMPILER_LAUNCHER
    ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_MAXSIZE=25G
      ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${DEDARU_COMPILER_LAUNCHER})
endif()
