# The cross build for Windows with mingw-w64: the settings of the platform and the third-party
# libraries its rooms link (the system's own, and the archive, ICU and crypto libraries built for
# mingw, and the WebView2 SDK). The rooms themselves are declared in src/ as on Linux.

find_package(Threads REQUIRED)

# Every program lands in one folder, so the tests find kavelo-cli.exe beside themselves.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Windows 10 is the oldest system the launcher supports; the headers then offer what it has.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)

# nlohmann/json is header-only: its headers serve any target. Only its own folder is put on the
# include path, because the host's /usr/include must never reach the cross compiler.
set(kavelo_json_include ${PROJECT_BINARY_DIR}/generated/json-include)
file(MAKE_DIRECTORY ${kavelo_json_include})
file(CREATE_LINK /usr/include/nlohmann ${kavelo_json_include}/nlohmann SYMBOLIC RESULT ignored)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${kavelo_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Resources of the program (version, manifest, icons).
enable_language(RC)

include(${CMAKE_CURRENT_LIST_DIR}/windows_libraries.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/windows_archive_libraries.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/windows_icu.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/windows_webview2.cmake)

# Debian's mingw build of libgcrypt for the crypto room (BLAKE2b-512 and Ed25519, which the
# system's CNG provider lacks), linked statically so kavelo-cli.exe needs no DLL beside it; the
# static archives by their file names, since the plain names would find the DLL import libraries.
find_library(KAVELO_GCRYPT_STATIC NAMES libgcrypt.a REQUIRED)
find_library(KAVELO_GPG_ERROR_STATIC NAMES libgpg-error.a REQUIRED)
find_path(KAVELO_GCRYPT_INCLUDE gcrypt.h REQUIRED)
