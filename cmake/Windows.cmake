# What the Windows build takes instead of the Linux packages: the system's own
# WinHTTP, BCrypt and DPAPI replace libcurl and OpenSSL; libsodium (the update signature
# check only) is the official Windows build from NuGet, loaded beside the program.

# Header-only libraries through a folder of their own: Debian's package configs add
# -isystem /usr/include, which puts the host's C headers in front of MinGW's.
set(_hdr ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_hdr})
foreach(_item nlohmann asio asio.hpp sodium sodium.h)
  if(NOT EXISTS ${_hdr}/${_item})
    file(CREATE_LINK /usr/include/${_item} ${_hdr}/${_item} SYMBOLIC)
  endif()
endforeach()
add_library(velkor_host_headers INTERFACE)
target_include_directories(velkor_host_headers SYSTEM INTERFACE ${_hdr})
target_link_libraries(velkor_host_headers INTERFACE ws2_32 mswsock)
add_library(nlohmann_json::nlohmann_json ALIAS velkor_host_headers)

# libsodium: Debian's headers for its (stable) C interface; the calls themselves go through
# src/platform/windows/sodium.cpp to libsodium.dll, which scripts/install.sh fetches from
# NuGet (pinned in cmake/libsodium.txt) and velkor_beside_program() copies next to a program.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/libsodium.txt _sodium_pin)
list(FILTER _sodium_pin INCLUDE REGEX "^version=")
string(REPLACE "version=" "" _sodium_version "${_sodium_pin}")
set(VELKOR_SODIUM_DLL ${PROJECT_SOURCE_DIR}/build/nuget/packages/libsodium/${_sodium_version}/runtimes/win-x64/native/libsodium.dll)
if(NOT EXISTS ${VELKOR_SODIUM_DLL})
  message(WARNING "libsodium.dll ${_sodium_version} is missing (bash scripts/install.sh fetches it): "
    "update signatures cannot be checked by the Windows programs")
endif()
add_library(velkor_sodium INTERFACE)
target_link_libraries(velkor_sodium INTERFACE velkor_host_headers)
target_compile_definitions(velkor_sodium INTERFACE SODIUM_STATIC=1)
function(velkor_beside_program target)
  if(EXISTS ${VELKOR_SODIUM_DLL})
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELKOR_SODIUM_DLL} $<TARGET_FILE_DIR:${target}>/libsodium.dll
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/build/nuget/packages/libsodium/${_sodium_version}/LICENSE
        $<TARGET_FILE_DIR:${target}>/libsodium.LICENSE.txt)
  endif()
endfunction()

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
