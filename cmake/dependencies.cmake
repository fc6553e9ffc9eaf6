# Finds the libraries of the build. The MinGW cross build holds only the Win32 pieces, which need
# nothing but the standard library, nlohmann-json (header only) and GoogleTest, unless
# DEDARU_MINGW_DEPS names the Windows libraries built by scripts/windows-deps (preset mingw-full):
# then it builds the programs with every network piece.

# DEDARU_NET: gRPC, protobuf, OpenSSL and libcurl are available; every network piece needs them.
# DEDARU_TEST_PROGRAMS: the test programs, simulators and benchmarks are built. The network
# pieces' tests need the simulators and test fixtures, which need cpp-httplib, and Debian has no
# Windows build of it: the full cross build declares them without building them (its Win32 unit
# tests run in the mingw preset).
set(DEDARU_NET ON)
set(DEDARU_TEST_PROGRAMS ON)
if(CMAKE_CROSSCOMPILING AND MINGW)
  if(DEDARU_MINGW_DEPS)
    set(DEDARU_TEST_PROGRAMS OFF)
  else()
    set(DEDARU_NET OFF)
  endif()
endif()

if(CMAKE_CROSSCOMPILING AND MINGW)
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

if(DEDARU_NET AND CMAKE_CROSSCOMPILING)
  find_package(Threads REQUIRED)
  set(OPENSSL_USE_STATIC_LIBS ON)
  find_package(OpenSSL 3 REQUIRED)
  find_package(CURL CONFIG REQUIRED)
  find_package(Protobuf CONFIG REQUIRED)
  find_package(gRPC CONFIG REQUIRED)
  # The same names as the Linux build's pkg-config targets.
  add_library(PkgConfig::DEDARU_GRPCPP INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::DEDARU_GRPCPP INTERFACE gRPC::grpc++)
  # Named by the simulators and test fixtures, which this build declares but does not build.
  add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
  # Code generation runs the host's protoc and grpc_cpp_plugin, the same releases as the libraries.
  find_program(DEDARU_PROTOC protoc REQUIRED)
  add_executable(protobuf::protoc IMPORTED)
  set_target_properties(protobuf::protoc PROPERTIES IMPORTED_LOCATION ${DEDARU_PROTOC})
  find_program(DEDARU_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
elseif(DEDARU_NET)
  find_package(Threads REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  find_package(CURL REQUIRED)
  find_package(GTest REQUIRED)
  find_package(PkgConfig REQUIRED)
  # cpp-httplib: HTTP(S) servers of the simulators and test fixtures only.
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
include(GoogleTest)

# --- Protocol Buffers and gRPC code generation (target `protos`) ---
# protoc and grpc_cpp_plugin generate the C++ messages and services at build time; the generated
# code links libprotobuf and libgrpc++ (on Linux found through pkg-config: Debian's gRPC CMake
# package is not relied on; the full cross build's are found above).
if(DEDARU_NET AND NOT CMAKE_CROSSCOMPILING)
  find_package(Protobuf REQUIRED)
  find_package(PkgConfig REQUIRED)
  if(NOT TARGET PkgConfig::DEDARU_GRPCPP)
    pkg_check_modules(DEDARU_GRPCPP REQUIRED IMPORTED_TARGET grpc++)
  endif()
  find_program(DEDARU_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
endif()
