# Finds the libraries of the build. The MinGW cross build holds only the Win32 pieces, which need
# nothing but the standard library, nlohmann-json (header only) and GoogleTest.

# DEDARU_NET: gRPC, protobuf, OpenSSL and libcurl are available; every network piece needs them.
if(CMAKE_CROSSCOMPILING AND MINGW)
  set(DEDARU_NET OFF)
else()
  set(DEDARU_NET ON)
endif()

if(DEDARU_NET)
  find_package(Threads REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(GTest REQUIRED)
  find_package(PkgConfig REQUIRED)
  # cpp-httplib: HTTP(S) servers of the simulators and test fixtures only.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
else()
  # Expose only nlohmann's own header folder to the cross compiler, never the host's /usr/include.
  set(_nlohmann_dir ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${_nlohmann_dir})
  file(CREATE_LINK /usr/include/nlohmann ${_nlohmann_dir}/nlohmann SYMBOLIC)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${_nlohmann_dir})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest's own build defines the GTest:: targets.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # The tests run under Wine (the toolchain's emulator); create its prefix now, once, so that the
  # first test listing during the build does not pay for it.
  message(STATUS "Preparing the Wine prefix ${CMAKE_BINARY_DIR}/wine-prefix")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} COMMAND_ERROR_IS_FATAL ANY)
endif()
include(GoogleTest)

# --- Protocol Buffers and gRPC code generation (target `protos`) ---
# protoc and grpc_cpp_plugin generate the C++ messages and services at build time; the generated
# code links libprotobuf and libgrpc++ (found through pkg-config: Debian's gRPC CMake package
# is not relied on).
if(DEDARU_NET)
  find_package(Protobuf REQUIRED)
  find_package(PkgConfig REQUIRED)
  if(NOT TARGET PkgConfig::DEDARU_GRPCPP)
    pkg_check_modules(DEDARU_GRPCPP REQUIRED IMPORTED_TARGET grpc++)
  endif()
  find_program(DEDARU_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
endif()
