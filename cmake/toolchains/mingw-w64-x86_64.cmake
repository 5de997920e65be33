# Cross build for 64-bit Windows with Debian's mingw-w64 compilers. The "-posix" variants carry the
# threading model that std::thread and std::mutex need.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KAVELO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVELO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVELO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVELO_MINGW_TRIPLE}-windres)

# Repeated cross builds reuse earlier compiles where ccache is installed.
find_program(KAVELO_CCACHE ccache)
if(KAVELO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${KAVELO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KAVELO_CCACHE})
endif()

# Libraries and headers come from the mingw sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${KAVELO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that run under Wine or on a bare Windows system carry their runtime (libgcc,
# libstdc++, winpthreads) inside, so no mingw DLL has to be found next to them.
# In C++23 mode GCC 12's <typeinfo> defines type_info::operator== inline, and the static
# libstdc++ defines it once more: the two definitions are the same function, so the linker may
# keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
