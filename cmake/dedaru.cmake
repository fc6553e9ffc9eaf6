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
