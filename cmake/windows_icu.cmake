# ICU for the URL room on Windows: ICU's common library and a data library holding only the UTS #46
# mapping, both static and from the cache of cross-built libraries (cmake/windows_libraries.cmake).

kavelo_windows_static_library(kavelo_windows_icu_data ${KAVELO_WINDOWS_LIBRARIES}/lib/libicudata.a)
kavelo_windows_static_library(kavelo_windows_icu ${KAVELO_WINDOWS_LIBRARIES}/lib/libicuuc.a
                              U_STATIC_IMPLEMENTATION)
target_link_libraries(kavelo_windows_icu INTERFACE kavelo_windows_icu_data)
