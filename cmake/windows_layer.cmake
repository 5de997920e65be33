# The Windows layer, cross-built with mingw-w64: the portable core and the Windows platform files
# of every subsystem, on the system's own libraries (WinHTTP, CNG, Credential Manager) and the
# archive, ICU and crypto libraries built for mingw, the headless host kavelo-cli.exe, and the
# test program that runs under Wine.
#
# The window host's files need the webview shell and the compressed page, which the cross build
# does not have; they are left out (kavelo_needs_third_party) and kavelo-cli.exe does without them.

find_package(Threads REQUIRED)

# Every program lands in one folder, so the tests find kavelo-cli.exe beside themselves.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# nlohmann/json is header-only: its headers serve any target. Only its own folder is put on the
# include path, because the host's /usr/include must never reach the cross compiler.
set(kavelo_json_include ${PROJECT_BINARY_DIR}/generated/json-include)
file(MAKE_DIRECTORY ${kavelo_json_include})
file(CREATE_LINK /usr/include/nlohmann ${kavelo_json_include}/nlohmann SYMBOLIC RESULT ignored)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${kavelo_json_include})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# Source files of a subsystem folder that need a piece the cross build does not have.
set(kavelo_needs_third_party
    host/embedded_page.cpp host/page_bridge.cpp host/startup.cpp host/window_lifecycle.cpp
    host/content_policy.cpp host/app_identity.cpp)

function(kavelo_windows_library target subsystem)
  kavelo_platform_sources(sources ${PROJECT_SOURCE_DIR}/src/${subsystem})
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${subsystem}/runner)
    kavelo_platform_sources(runner_sources ${PROJECT_SOURCE_DIR}/src/${subsystem}/runner)
    list(APPEND sources ${runner_sources})
  endif()
  list(FILTER sources EXCLUDE REGEX "/main(_[a-z]+)?\\.cpp$")
  foreach(skipped IN LISTS kavelo_needs_third_party)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${skipped})
  endforeach()
  add_library(${target} STATIC ${sources})
  target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()

# Windows 10 is the oldest system the launcher supports; the headers then offer what it has.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)

# The program's version and update key, linked through the core like on Linux.
include(${PROJECT_SOURCE_DIR}/cmake/program_identity.cmake)
kavelo_windows_library(kavelo_core core nlohmann_json::nlohmann_json Threads::Threads shell32
                       ole32 kavelo_program_identity)
target_include_directories(kavelo_core PUBLIC ${PROJECT_SOURCE_DIR}/src
                                              ${PROJECT_BINARY_DIR}/generated)
kavelo_windows_library(kavelo_credentials credentials kavelo_core advapi32)
include(${PROJECT_SOURCE_DIR}/cmake/windows_libraries.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/windows_archive_libraries.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/windows_icu.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/windows_network.cmake)
kavelo_windows_library(kavelo_modules modules kavelo_core kavelo_zip kavelo_net kavelo_url
                       kavelo_crypto)
kavelo_windows_library(kavelo_update update kavelo_core kavelo_crypto kavelo_net kavelo_url kavelo_zip
                       shell32)
kavelo_windows_library(kavelo_host host kavelo_core kavelo_credentials kavelo_modules kavelo_update
                       shell32 ole32)

add_executable(kavelo-cli tools/cli/main.cpp tools/cli/self_update_command.cpp)
target_include_directories(kavelo-cli PRIVATE ${PROJECT_SOURCE_DIR}/tools/cli)
target_link_libraries(kavelo-cli PRIVATE kavelo_host kavelo_update)

if(KAVELO_BUILD_TESTS)
  include(${PROJECT_SOURCE_DIR}/tests/windows_layer.cmake)
endif()

# The installers (last: without a launcher in the build it stops early).
include(${PROJECT_SOURCE_DIR}/cmake/windows_packaging.cmake)
