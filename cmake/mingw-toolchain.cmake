# Cross build of the Win32 pieces with MinGW-w64 (posix thread model); tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Test programs (and gtest_discover_tests' listing) run under Wine, headless and quiet, in a Wine
# prefix of the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
# DEDARU_MINGW_DEPS: the install folder of the Windows libraries built by scripts/windows-deps
# (gRPC, protobuf, OpenSSL, libcurl, ...), searched like the MinGW-w64 system folder.
if(DEDARU_MINGW_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${DEDARU_MINGW_DEPS})
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DEDARU_MINGW_DEPS)
endif()
