# DEDARU_PLATFORM: the suffix of the platform files a package builds, "win" (Win32) or "posix"
# (the simulated Windows host): name_${DEDARU_PLATFORM}.cpp.
if(WIN32)
  set(DEDARU_PLATFORM win)
else()
  set(DEDARU_PLATFORM posix)
endif()

# The programs whose code under test runs several threads: the ThreadSanitizer stage builds this
# target and runs the tests labelled "threads".
add_custom_target(threaded_tests)

# DEDARU_TEST_PCH: every test program compiles GoogleTest and GoogleMock from one precompiled
# header, made once per build: their headers cost a test source about as much as its own code.
# Only for unoptimised builds: GCC 12 loses the system-header status of code it inlines from a
# precompiled header, so an optimised build (-O1, -O2) reports false warnings in the standard
# library headers, errors under DEDARU_WERROR. All test programs share the one header, which needs
# the same flags everywhere (-Winvalid-pch reports a header that GCC cannot use).
option(DEDARU_TEST_PCH "Test programs share a precompiled GoogleTest/GoogleMock header (unoptimised builds only)" OFF)
if(DEDARU_TEST_PROGRAMS AND DEDARU_TEST_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/dedaru_test_pch.cpp "")
  add_library(dedaru_test_pch STATIC EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/dedaru_test_pch.cpp)
  target_link_libraries(dedaru_test_pch PRIVATE GTest::gmock GTest::gtest)
  target_precompile_headers(dedaru_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
endif()

# dedaru_test(<name> [THREADS] SOURCES <files...> LIBS <targets...> [PROPERTIES <test properties...>])
# Builds one GoogleTest program and registers its tests with CTest (under Wine in the MinGW build).
# PROPERTIES are set on each of its tests, e.g. RESOURCE_LOCK for tests that share a machine-wide
# resource and must not run in parallel. THREADS puts the program in the ThreadSanitizer stage.
# Without DEDARU_TEST_PROGRAMS the program is only declared.
function(dedaru_test name)
  cmake_parse_arguments(ARG "THREADS" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  if(NOT DEDARU_TEST_PROGRAMS)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(DEDARU_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM dedaru_test_pch)
  endif()
  set(labels "")
  if(ARG_THREADS)
    add_dependencies(threaded_tests ${name})
    set(labels LABELS threads)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${labels} ${ARG_PROPERTIES})
endfunction()

# dedaru_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# Builds one libFuzzer program (only in fuzz builds, DEDARU_FUZZ); its seeds lie in the folder
# fuzz_seeds/<name> of its package, where scripts/fuzz finds them.
function(dedaru_fuzzer name)
  if(NOT DEDARU_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
