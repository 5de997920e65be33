# Builds the page files and the window icon into a library. A small tool, built first for the
# build machine, compresses the page files with Brotli (the Windows cross build, which has no
# Brotli, stores them as they are), records the script hash of app.js (after the build's service
# address has been written into it) and draws the icon; its output is C++ source compiled into the
# target, with the content policy of ui/content-policy.txt (which the page tests read too).
# Editing a page file, the policy, the tool or the service address re-runs it.
include_guard(GLOBAL)

set(KAVELO_PAGE_FILES index.html app.js kavelo-full.png kavelo-lockup-white.svg)

if(CMAKE_CROSSCOMPILING)
  # The tool must run on the build machine: built there, with its compiler, as a project of its
  # own.
  include(ExternalProject)
  set(tool ${PROJECT_BINARY_DIR}/native-tools/embed_page_tool)
  set(native_launcher "")
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set(native_launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  ExternalProject_Add(embed_page_tool_native
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/native_tools
    BINARY_DIR ${PROJECT_BINARY_DIR}/native-tools
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release ${native_launcher}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${tool})
  set(tool_dependencies embed_page_tool_native ${tool})
  # The cross build has no Brotli: the page files are stored as they are.
  set(encoding --stored)
else()
  add_executable(embed_page_tool ${CMAKE_CURRENT_LIST_DIR}/embed_page_tool.cpp)
  target_link_libraries(embed_page_tool PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
  set(tool $<TARGET_FILE:embed_page_tool>)
  set(tool_dependencies embed_page_tool)
  set(encoding "")
endif()
# For every folder that generates with the tool (the page here, the program's icon group too).
set(kavelo_embed_page_tool ${tool} CACHE INTERNAL "")
set(kavelo_embed_page_tool_target ${tool_dependencies} CACHE INTERNAL "")
set(kavelo_page_encoding ${encoding} CACHE INTERNAL "")

function(kavelo_embed_page target)
  set(page_dir ${PROJECT_SOURCE_DIR}/ui)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  set(policy_file ${page_dir}/content-policy.txt)
  set(page_inputs ${policy_file})
  foreach(name IN LISTS KAVELO_PAGE_FILES)
    list(APPEND page_inputs ${page_dir}/${name})
  endforeach()

  add_custom_command(
    OUTPUT ${out_dir}/embedded_page_data.cpp
    COMMAND ${kavelo_embed_page_tool} page ${kavelo_page_encoding} ${out_dir}/embedded_page_data.cpp
            ${KAVELO_SERVICE_URL} ${page_dir} ${policy_file} ${KAVELO_PAGE_FILES}
    # The service address is part of the command line; the settings header changes with it too,
    # so generators that do not track command lines still re-run the tool.
    DEPENDS ${page_inputs} ${PROJECT_BINARY_DIR}/generated/kavelo/build_settings.h
            ${kavelo_embed_page_tool_target}
    COMMENT "Embedding the page files"
    VERBATIM)
  add_custom_command(
    OUTPUT ${out_dir}/window_icon_data.cpp
    COMMAND ${kavelo_embed_page_tool} icon ${out_dir}/window_icon_data.cpp
    DEPENDS ${kavelo_embed_page_tool_target}
    COMMENT "Drawing the window icon"
    VERBATIM)
  target_sources(${target} PRIVATE ${out_dir}/embedded_page_data.cpp
                                   ${out_dir}/window_icon_data.cpp)
endfunction()
