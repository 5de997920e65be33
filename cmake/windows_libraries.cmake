# The libraries scripts/build-windows-libraries cross-builds from Debian's source packages (run by
# scripts/setup) into a cache folder outside the repository, found here through its "current"
# link, and the helper that imports one of them.

if(DEFINED ENV{KAVELO_CACHE_DIR})
  set(kavelo_cache_default $ENV{KAVELO_CACHE_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(kavelo_cache_default $ENV{XDG_CACHE_HOME}/kavelo)
else()
  set(kavelo_cache_default $ENV{HOME}/.cache/kavelo)
endif()
set(KAVELO_WINDOWS_LIBRARIES ${kavelo_cache_default}/windows-libraries/current
    CACHE PATH "The cross-built libraries (scripts/build-windows-libraries)")
if(NOT EXISTS ${KAVELO_WINDOWS_LIBRARIES}/complete)
  message(FATAL_ERROR "The cross-built libraries are missing in ${KAVELO_WINDOWS_LIBRARIES}: "
                      "run scripts/build-windows-libraries (scripts/setup runs it).")
endif()

# One imported static library from the cache, or from the mingw sysroot for zlib. The
# definitions select each header's static-library declarations.
function(kavelo_windows_static_library target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${file})
  target_include_directories(${target} SYSTEM INTERFACE ${KAVELO_WINDOWS_LIBRARIES}/include)
  target_compile_definitions(${target} INTERFACE ${ARGN})
endfunction()
