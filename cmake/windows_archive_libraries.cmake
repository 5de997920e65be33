# The archive libraries of the Windows layer and the ZIP room built on them. zlib is Debian's
# mingw build (libz-mingw-w64-dev); libzip, bzip2, liblzma and zstd are cross-built from Debian's
# source packages by scripts/build-windows-libraries (run by scripts/setup) into a cache folder
# outside the repository, found here through its "current" link.

if(DEFINED ENV{KAVELO_CACHE_DIR})
  set(kavelo_cache_default $ENV{KAVELO_CACHE_DIR})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(kavelo_cache_default $ENV{XDG_CACHE_HOME}/kavelo)
else()
  set(kavelo_cache_default $ENV{HOME}/.cache/kavelo)
endif()
set(KAVELO_WINDOWS_LIBRARIES ${kavelo_cache_default}/windows-libraries/current
    CACHE PATH "The cross-built archive libraries (scripts/build-windows-libraries)")
if(NOT EXISTS ${KAVELO_WINDOWS_LIBRARIES}/complete)
  message(FATAL_ERROR "The cross-built archive libraries are missing in "
                      "${KAVELO_WINDOWS_LIBRARIES}: run scripts/build-windows-libraries "
                      "(scripts/setup runs it).")
endif()

# One imported static library from the cache, or from the mingw sysroot for zlib. The
# definitions select each header's static-library declarations.
function(kavelo_windows_static_library target file)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${file})
  target_include_directories(${target} SYSTEM INTERFACE ${KAVELO_WINDOWS_LIBRARIES}/include)
  target_compile_definitions(${target} INTERFACE ${ARGN})
endfunction()
kavelo_windows_static_library(kavelo_windows_zlib ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
kavelo_windows_static_library(kavelo_windows_libzip ${KAVELO_WINDOWS_LIBRARIES}/lib/libzip.a
                              ZIP_STATIC)
target_link_libraries(kavelo_windows_libzip INTERFACE kavelo_windows_zlib advapi32 bcrypt)
kavelo_windows_static_library(kavelo_windows_bzip2 ${KAVELO_WINDOWS_LIBRARIES}/lib/libbz2.a)
kavelo_windows_static_library(kavelo_windows_lzma ${KAVELO_WINDOWS_LIBRARIES}/lib/liblzma.a
                              LZMA_API_STATIC)
kavelo_windows_static_library(kavelo_windows_zstd ${KAVELO_WINDOWS_LIBRARIES}/lib/libzstd.a)

kavelo_windows_library(kavelo_zip zip kavelo_core)
target_link_libraries(kavelo_zip PRIVATE kavelo_windows_libzip kavelo_windows_zlib
                                         kavelo_windows_bzip2 kavelo_windows_lzma
                                         kavelo_windows_zstd)

# The URL parser: international domain names go through the system's IDN conversion (normaliz).
kavelo_windows_library(kavelo_url url kavelo_core normaliz)
