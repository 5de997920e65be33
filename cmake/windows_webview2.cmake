# The WebView2 SDK for the Windows shell, restored from NuGet by scripts/restore-webview2-sdk
# (run by scripts/setup) into the cache beside the cross-built libraries: the shell compiles
# against its headers, and its WebView2Loader.dll, which kavelo.exe loads at run time, is put
# beside the programs with the package's licence and notice.

set(KAVELO_WEBVIEW2_SDK ${kavelo_cache_default}/webview2-sdk/current
    CACHE PATH "The WebView2 SDK package (scripts/restore-webview2-sdk)")
if(NOT EXISTS ${KAVELO_WEBVIEW2_SDK}/build/native/include/WebView2.h)
  message(FATAL_ERROR "The WebView2 SDK is missing in ${KAVELO_WEBVIEW2_SDK}: "
                      "run scripts/restore-webview2-sdk (scripts/setup runs it).")
endif()

# The runtime version the SDK was made for, which the environment asks of the runtime as the
# SDK's own option helper does.
file(STRINGS ${KAVELO_WEBVIEW2_SDK}/build/native/include/WebView2EnvironmentOptions.h
     target_line REGEX "#define CORE_WEBVIEW_TARGET_PRODUCT_VERSION L\"[0-9.]+\"")
string(REGEX MATCH "[0-9]+[.][0-9.]+" KAVELO_WEBVIEW2_TARGET_VERSION "${target_line}")
if(NOT KAVELO_WEBVIEW2_TARGET_VERSION)
  message(FATAL_ERROR "The WebView2 SDK in ${KAVELO_WEBVIEW2_SDK} names no target runtime version")
endif()

add_library(kavelo_webview2_sdk INTERFACE)
# The shim folder mends the one include that a case-sensitive file system does not find.
target_include_directories(kavelo_webview2_sdk SYSTEM INTERFACE
                           ${KAVELO_WEBVIEW2_SDK}/build/native/include
                           ${CMAKE_CURRENT_LIST_DIR}/windows_sdk_shim)

# What ships beside kavelo.exe: the loader and the terms it comes under.
set(kavelo_webview2_shipped ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2Loader.dll
                            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2-LICENSE.txt
                            ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2-NOTICE.txt)
add_custom_command(
  OUTPUT ${kavelo_webview2_shipped}
  COMMAND ${CMAKE_COMMAND} -E copy ${KAVELO_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2Loader.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${KAVELO_WEBVIEW2_SDK}/LICENSE.txt
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${KAVELO_WEBVIEW2_SDK}/NOTICE.txt
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/WebView2-NOTICE.txt
  DEPENDS ${KAVELO_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll
  COMMENT "Putting WebView2Loader.dll and its licence beside the programs"
  VERBATIM)
add_custom_target(kavelo_webview2_loader DEPENDS ${kavelo_webview2_shipped})
