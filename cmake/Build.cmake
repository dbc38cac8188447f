# Collects the sources of one folder so new files need no CMake edit.
function(velkor_sources out dir)
  file(GLOB _src CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(${out} ${_src} PARENT_SCOPE)
endfunction()

# Rebuilds in several checkouts side by side share one compiler cache: paths below the
# checkouts' common parent are hashed relative. Precompiled headers are turned off then:
# a precompiled header holds its checkout's absolute paths, so every object built with it
# misses the cache in any other checkout (a fresh clone, as CI builds, rebuilt everything).
function(velkor_use_ccache)
  find_program(VELKOR_CCACHE ccache)
  if(VELKOR_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(CMAKE_DISABLE_PRECOMPILE_HEADERS ON PARENT_SCOPE)
    get_filename_component(_parent "${CMAKE_SOURCE_DIR}" DIRECTORY)
    set(_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${_parent}
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        CCACHE_NOHASHDIR=1 ${VELKOR_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_launcher} PARENT_SCOPE)
    set(CMAKE_C_COMPILER_LAUNCHER ${_launcher} PARENT_SCOPE)
  endif()
endfunction()
