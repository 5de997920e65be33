# Builds the page files and the window icon into a library. A small tool, built first for the
# build machine, compresses the page files with Brotli, records the script hash of app.js (after
# the build's service address has been written into it) and draws the icon; its output is C++
# source compiled into the target, with the content policy of ui/content-policy.txt (which the page
# tests read too). Editing a page file, the policy, the tool or the service address re-runs it.

set(KAVELO_PAGE_FILES index.html app.js kavelo-full.png kavelo-lockup-white.svg)

if(CMAKE_CROSSCOMPILING)
  # The tool must run on the build machine: point this at a native build of it.
  set(KAVELO_EMBED_PAGE_TOOL "" CACHE FILEPATH "embed_page_tool built for the build machine")
  if(NOT KAVELO_EMBED_PAGE_TOOL)
    message(FATAL_ERROR "Cross builds need KAVELO_EMBED_PAGE_TOOL, a native build of "
                        "cmake/embed_page_tool.cpp")
  endif()
  set(kavelo_embed_page_tool ${KAVELO_EMBED_PAGE_TOOL})
  set(kavelo_embed_page_tool_target "")
else()
  add_executable(embed_page_tool ${CMAKE_CURRENT_LIST_DIR}/embed_page_tool.cpp)
  target_link_libraries(embed_page_tool PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
  set(kavelo_embed_page_tool $<TARGET_FILE:embed_page_tool>)
  set(kavelo_embed_page_tool_target embed_page_tool)
endif()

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
    COMMAND ${kavelo_embed_page_tool} page ${out_dir}/embedded_page_data.cpp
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
