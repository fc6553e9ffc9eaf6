# DEDARU_PLATFORM: the suffix of the platform files a package builds, "win" (Win32) or "posix"
# (the simulated Windows host): name_${DEDARU_PLATFORM}.cpp.
if(WIN32)
  set(DEDARU_PLATFORM win)
else()
  set(DEDARU_PLATFORM posix)
endif()

# dedaru_test(<name> SOURCES <files...> LIBS <targets...> [PROPERTIES <test properties...>])
# Builds one GoogleTest program and registers its tests with CTest (under Wine in the MinGW build).
# PROPERTIES are set on each of its tests, e.g. RESOURCE_LOCK for tests that share a machine-wide
# resource and must not run in parallel.
function(dedaru_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${ARG_PROPERTIES})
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
