# The archive libraries of the Windows layer, for the ZIP room and the tests' ZIP fixtures. zlib is
# Debian's mingw build (libz-mingw-w64-dev); libzip, bzip2, liblzma and zstd come from the cache
# of cross-built libraries (cmake/windows_libraries.cmake).

kavelo_windows_static_library(kavelo_windows_zlib ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
kavelo_windows_static_library(kavelo_windows_libzip ${KAVELO_WINDOWS_LIBRARIES}/lib/libzip.a
                              ZIP_STATIC)
target_link_libraries(kavelo_windows_libzip INTERFACE kavelo_windows_zlib advapi32 bcrypt)
kavelo_windows_static_library(kavelo_windows_bzip2 ${KAVELO_WINDOWS_LIBRARIES}/lib/libbz2.a)
kavelo_windows_static_library(kavelo_windows_lzma ${KAVELO_WINDOWS_LIBRARIES}/lib/liblzma.a
                              LZMA_API_STATIC)
kavelo_windows_static_library(kavelo_windows_zstd ${KAVELO_WINDOWS_LIBRARIES}/lib/libzstd.a)
