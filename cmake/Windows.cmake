# What the Windows build takes instead of the Linux packages: the system's own
# WinHTTP, BCrypt and DPAPI replace libcurl, OpenSSL and libsodium.

# Header-only libraries through a folder of their own: Debian's package configs add
# -isystem /usr/include, which puts the host's C headers in front of MinGW's.
set(_hdr ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_hdr})
foreach(_item nlohmann asio asio.hpp)
  if(NOT EXISTS ${_hdr}/${_item})
    file(CREATE_LINK /usr/include/${_item} ${_hdr}/${_item} SYMBOLIC)
  endif()
endforeach()
add_library(velkor_host_headers INTERFACE)
target_include_directories(velkor_host_headers SYSTEM INTERFACE ${_hdr})
target_link_libraries(velkor_host_headers INTERFACE ws2_32 mswsock)
add_library(nlohmann_json::nlohmann_json ALIAS velkor_host_headers)

if(VELKOR_BUILD_TESTS)
  # GoogleTest from Debian's sources, built with this toolchain.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

if(CMAKE_CROSSCOMPILING)
  # Test programs run under Wine, with a prefix of their own inside the build folder.
  find_program(VELKOR_WINE wine REQUIRED)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run CONTENT
"#!/bin/sh
export WINEPREFIX='${CMAKE_BINARY_DIR}/wine-prefix' WINEDEBUG=-all
exec '${VELKOR_WINE}' \"$@\"
" @ONLY)
  file(CHMOD ${CMAKE_BINARY_DIR}/wine-run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
  # Listing a program's tests starts Wine: do it when the tests run, not at every build.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
