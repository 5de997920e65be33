# kavelo.exe's resources: the version resource (company, description and product "kavelo", the
# build's version as text and as a.b.c.0), the manifest (common controls 6.0.0.0, per-monitor DPI
# awareness) and the icon group, PNG images of 16 to 256 pixels drawn at build time from the one
# scalable drawing of the mark that the Linux package's icons come from too.
include(${CMAKE_CURRENT_LIST_DIR}/embed_page.cmake)  # the build machine's tool, which writes the ICO

function(kavelo_windows_resources target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/resources)
  set(art ${PROJECT_SOURCE_DIR}/packaging/linux/com.kavelo.app.svg)
  find_program(RSVG_CONVERT rsvg-convert REQUIRED)
  set(pngs "")
  foreach(size 16 24 32 48 64 256)
    set(png ${out}/icon-${size}.png)
    add_custom_command(
      OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png} ${art}
      DEPENDS ${art}
      COMMENT "Drawing the ${size}-pixel program icon"
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  set(KAVELO_ICON ${out}/kavelo.ico)
  add_custom_command(
    OUTPUT ${KAVELO_ICON}
    COMMAND ${kavelo_embed_page_tool} icon-group ${KAVELO_ICON} ${pngs}
    DEPENDS ${pngs} ${kavelo_embed_page_tool_target}
    COMMENT "Assembling the program's icon group"
    VERBATIM)

  # The version the programs are built as (a release may be built as another than the project's).
  string(REPLACE "." "," rc_numbers "${KAVELO_VERSION}")
  set(KAVELO_NUMERIC_VERSION ${KAVELO_VERSION}.0)
  set(KAVELO_RC_VERSION ${rc_numbers},0)
  set(KAVELO_MANIFEST ${out}/kavelo.exe.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kavelo.exe.manifest ${KAVELO_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kavelo.rc.in ${out}/kavelo.rc @ONLY)
  target_sources(${target} PRIVATE ${out}/kavelo.rc)
  set_source_files_properties(${out}/kavelo.rc PROPERTIES
                              OBJECT_DEPENDS "${KAVELO_ICON};${KAVELO_MANIFEST}")
endfunction()
