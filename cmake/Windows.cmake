# What the Windows build takes instead of the Linux packages: the system's own
# WinHTTP, BCrypt and DPAPI replace libcurl and OpenSSL; libsodium (the update signature
# check only) is built from Debian's source with this toolchain, loaded beside the program.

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
# src/platform/windows/sodium.cpp to libsodium.dll, built here from Debian's source package
# (scripts/install.sh fetches it, pinned in cmake/libsodium.txt) with this build's own C
# compiler, so it needs nothing but Windows' own DLLs (no Visual C++ runtime).
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/libsodium.txt _sodium_pin REGEX "^upstream=")
string(REPLACE "upstream=" "" _sodium_upstream "${_sodium_pin}")
set(_sodium_src ${PROJECT_SOURCE_DIR}/build/debian-src/libsodium-${_sodium_upstream})
set(_sodium_out ${CMAKE_BINARY_DIR}/libsodium)
set(VELKOR_SODIUM_DLL ${_sodium_out}/bin/libsodium-23.dll)
add_library(velkor_sodium INTERFACE)
target_link_libraries(velkor_sodium INTERFACE velkor_host_headers)
target_compile_definitions(velkor_sodium INTERFACE SODIUM_STATIC=1)
if(EXISTS ${_sodium_src}/configure)
  include(ExternalProject)
  # The compiler as the toolchain names it, with its target when it is a cross-compiling Clang.
  set(_sodium_cc ${CMAKE_C_COMPILER})
  if(CMAKE_C_COMPILER_TARGET)
    string(APPEND _sodium_cc " --target=${CMAKE_C_COMPILER_TARGET}")
  endif()
  # No stack protector (MinGW's needs libssp-0.dll), no POSIX threads (Windows' own locks are
  # used; MinGW's pthreads would need libwinpthread-1.dll), the compiler's runtime linked in.
  ExternalProject_Add(libsodium_windows
    SOURCE_DIR ${_sodium_src}
    BINARY_DIR ${_sodium_out}/build
    INSTALL_DIR ${_sodium_out}
    CONFIGURE_COMMAND ${_sodium_src}/configure --host=x86_64-w64-mingw32 --prefix=<INSTALL_DIR>
      --enable-shared --disable-static --disable-ssp --without-pthreads --disable-dependency-tracking
      "CC=${_sodium_cc}" "CFLAGS=-O2 ${CMAKE_C_FLAGS}" "LDFLAGS=-static-libgcc" --quiet
    BUILD_COMMAND make -j2 --quiet
    INSTALL_COMMAND make install --quiet
    BUILD_BYPRODUCTS ${VELKOR_SODIUM_DLL}
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON
    EXCLUDE_FROM_ALL ON)
else()
  message(WARNING "libsodium's source is missing (bash scripts/install.sh fetches it): "
    "update signatures cannot be checked by the Windows programs")
endif()
function(velkor_beside_program target)
  if(TARGET libsodium_windows)
    add_dependencies(${target} libsodium_windows)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VELKOR_SODIUM_DLL} $<TARGET_FILE_DIR:${target}>/libsodium.dll
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_sodium_src}/LICENSE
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
