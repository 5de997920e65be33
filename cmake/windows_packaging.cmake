# Installing the launcher on Windows: version resources for the programs, and the two installers
# a Windows user expects, both per user and made from the same files: a setup program (NSIS's
# makensis, packaging/windows/kavelo.nsi) and an installer database (wixl,
# packaging/windows/kavelo.wxs.in). Targets: kavelo-setup (bin/kavelo-setup-VERSION.exe),
# kavelo-database (bin/kavelo-VERSION.msi), kavelo-installers (both).
#
# The files come from the build: kavelo.exe (the launcher target, or with
# KAVELO_LAUNCHER_STAND_IN the tests' stand-in for it), kavelo-cli.exe, WebView2Loader.dll with its
# licence and notice, the files others add to the global property KAVELO_WINDOWS_PACKAGE_FILES,
# and the licence notices of what the programs are built from (KAVELO_WINDOWS_PACKAGE_NOTICES:
# "Title=path" entries, gathered into THIRD-PARTY-NOTICES.txt). With a
# code-signing certificate configured, the programs, the setup program's uninstaller, the setup
# program and the database are signed (packaging/windows/sign-code).
enable_language(RC)

set(KAVELO_PRODUCT_NAME "카벨로")
set(KAVELO_PUBLISHER "Kavelo")
# One upgrade code for every version: a newer database replaces an older one in place.
set(KAVELO_UPGRADE_CODE "8B0B7C4E-3F52-4C2B-9A2D-6E1F4D7A9C35")
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" version_numbers "${KAVELO_VERSION}")
if(NOT version_numbers)
  message(FATAL_ERROR "the Windows build needs a version of three numbers, not ${KAVELO_VERSION}")
endif()
set(KAVELO_VERSION_MAJOR ${CMAKE_MATCH_1})
set(KAVELO_VERSION_MINOR ${CMAKE_MATCH_2})
set(KAVELO_VERSION_PATCH ${CMAKE_MATCH_3})

set(KAVELO_CODESIGN_CERT "" CACHE FILEPATH
    "Code-signing certificate: PEM (with KAVELO_CODESIGN_KEY) or PKCS#12; empty: nothing is signed")
set(KAVELO_CODESIGN_KEY "" CACHE FILEPATH "PEM private key of KAVELO_CODESIGN_CERT")
option(KAVELO_LAUNCHER_STAND_IN
       "Package the tests' stand-in for kavelo.exe (installer tests under Wine only)" OFF)

set(windows_packaging ${PROJECT_SOURCE_DIR}/packaging/windows)
set(package_out ${PROJECT_BINARY_DIR}/packaging/windows)

# Programs carry no link time stamp, so two builds of one commit are the same bytes.
function(kavelo_reproducible_link target)
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
endfunction()

function(kavelo_version_resource target file description)
  set(version_name ${target})
  set(version_file ${file})
  set(version_description ${description})
  set(version_file_type VFT_APP)
  if(file MATCHES "\\.dll$")
    set(version_file_type VFT_DLL)
  endif()
  configure_file(${windows_packaging}/version.rc.in ${package_out}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${package_out}/${target}.rc)
  kavelo_reproducible_link(${target})
endfunction()

kavelo_version_resource(kavelo-cli kavelo-cli.exe "${KAVELO_PRODUCT_NAME} 명령줄 도구")
if(KAVELO_LAUNCHER_STAND_IN)
  add_executable(kavelo-launcher-stand-in ${PROJECT_SOURCE_DIR}/tests/fake_programs/launcher_stand_in_win.cpp)
  set_target_properties(kavelo-launcher-stand-in PROPERTIES OUTPUT_NAME kavelo
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin/stand-in)
  target_link_options(kavelo-launcher-stand-in PRIVATE -municode)
  target_link_libraries(kavelo-launcher-stand-in PRIVATE kavelo_core)
  kavelo_version_resource(kavelo-launcher-stand-in kavelo.exe "${KAVELO_PRODUCT_NAME}")
  set(launcher kavelo-launcher-stand-in)
elseif(TARGET kavelo)
  # Its resources, the version resource among them, come with it (cmake/windows_program.cmake).
  kavelo_reproducible_link(kavelo)
  set(launcher kavelo)
else()
  message(STATUS "No kavelo.exe in this build: the Windows installers are not built")
  return()
endif()

find_program(KAVELO_MAKENSIS makensis REQUIRED)
find_program(KAVELO_WIXL wixl REQUIRED)
find_program(KAVELO_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KAVELO_IMAGEMAGICK convert REQUIRED)
find_program(KAVELO_TOUCH touch REQUIRED)

# The time every packed file carries: the release's (SOURCE_DATE_EPOCH), else the commit's.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(package_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%ct
                  OUTPUT_VARIABLE package_epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT package_epoch MATCHES "^[0-9]+$")
    set(package_epoch 0)
  endif()
endif()

# The command that signs `file` in place, or nothing when no certificate is set.
function(kavelo_sign_command out file)
  set(command "")
  if(KAVELO_CODESIGN_CERT)
    set(command COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${package_epoch}
                ${windows_packaging}/sign-code ${KAVELO_CODESIGN_CERT} "${KAVELO_CODESIGN_KEY}" ${file})
  endif()
  set(${out} ${command} PARENT_SCOPE)
endfunction()

# The installers' helper (waits for the folder's programs to end), inside both installers.
add_library(kavelo-setup-helper SHARED ${windows_packaging}/wait_for_programs.cpp)
set_target_properties(kavelo-setup-helper PROPERTIES PREFIX "" OUTPUT_NAME kavelo-setup-helper)
target_link_libraries(kavelo-setup-helper PRIVATE msi)
target_link_options(kavelo-setup-helper PRIVATE -static -s)
kavelo_version_resource(kavelo-setup-helper kavelo-setup-helper.dll "${KAVELO_PRODUCT_NAME} 설치 도우미")

# The licence notices of what the programs are built from, Debian's copyright files of the
# packages they come from, in one file.
set_property(GLOBAL APPEND PROPERTY KAVELO_WINDOWS_PACKAGE_NOTICES
  "zlib=/usr/share/doc/libz-mingw-w64-dev/copyright"
  "libzip=/usr/share/doc/libzip-dev/copyright"
  "bzip2=/usr/share/doc/libbz2-dev/copyright"
  "XZ Utils (liblzma)=/usr/share/doc/liblzma-dev/copyright"
  "Zstandard=/usr/share/doc/libzstd-dev/copyright"
  "ICU=/usr/share/doc/libicu-dev/copyright"
  "Libgcrypt=/usr/share/doc/libgcrypt-mingw-w64-dev/copyright"
  "libgpg-error=/usr/share/doc/libgpg-error-mingw-w64-dev/copyright"
  "JSON for Modern C++=/usr/share/doc/nlohmann-json3-dev/copyright"
  "mingw-w64 runtime and winpthreads=/usr/share/doc/mingw-w64-common/copyright"
  "GCC runtime libraries (libstdc++, libgcc)=/usr/share/doc/gcc-mingw-w64-base/copyright")
get_property(notices GLOBAL PROPERTY KAVELO_WINDOWS_PACKAGE_NOTICES)
set(notices_text "${KAVELO_PRODUCT_NAME} (Kavelo) ${KAVELO_VERSION}: licence notices of the software it is built from.\n")
foreach(entry IN LISTS notices)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${entry}")
  if(NOT EXISTS "${CMAKE_MATCH_2}")
    message(FATAL_ERROR "licence notice of ${CMAKE_MATCH_1} missing: ${CMAKE_MATCH_2}")
  endif()
  file(READ "${CMAKE_MATCH_2}" notice)
  string(APPEND notices_text "\n\n==== ${CMAKE_MATCH_1} ====\n\n${notice}")
endforeach()
# Written only when it changed, so an unchanged notice rebuilds nothing.
file(WRITE ${package_out}/THIRD-PARTY-NOTICES.txt.new "${notices_text}")
configure_file(${package_out}/THIRD-PARTY-NOTICES.txt.new ${package_out}/THIRD-PARTY-NOTICES.txt COPYONLY)

# What each installer marks the installation with, so the launcher updates through its own kind.
file(CONFIGURE OUTPUT ${package_out}/setup-kind/installer-kind CONTENT "nsis\n")
file(CONFIGURE OUTPUT ${package_out}/database-kind/installer-kind CONTENT "msi\n")

# The installed files: name in the installation folder, then where the build has it.
set(package_files
    "kavelo.exe=$<TARGET_FILE:${launcher}>"
    "kavelo-cli.exe=$<TARGET_FILE:kavelo-cli>"
    "THIRD-PARTY-NOTICES.txt=${package_out}/THIRD-PARTY-NOTICES.txt")
# The WebView2 loader that kavelo.exe loads, with its licence and notice (cmake/windows_webview2.cmake).
set_property(GLOBAL APPEND PROPERTY KAVELO_WINDOWS_PACKAGE_FILES ${kavelo_webview2_shipped})
get_property(extra_files GLOBAL PROPERTY KAVELO_WINDOWS_PACKAGE_FILES)
foreach(extra IN LISTS extra_files)
  get_filename_component(extra_name "${extra}" NAME)
  list(APPEND package_files "${extra_name}=${extra}")
endforeach()

# Each file is copied into the stage, signed when it is one of our programs (a program of others,
# WebView2Loader.dll, keeps its maker's signature), and given the package's time.
set(stage ${package_out}/stage)
file(MAKE_DIRECTORY ${stage})
set(staged "")
set(setup_files "")
set(database_components "")
set(database_component_refs "")
function(kavelo_stage_file name source)
  set(target ${stage}/${name})
  set(sign "")
  if(source MATCHES "^\\$<TARGET_FILE:")
    kavelo_sign_command(sign ${target})
  endif()
  add_custom_command(OUTPUT ${target}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${target}
    ${sign}
    COMMAND ${KAVELO_TOUCH} -d @${package_epoch} ${target}
    DEPENDS ${source}
    COMMENT "Staging ${name} for the Windows installers"
    VERBATIM)
  set(staged ${staged} ${target} PARENT_SCOPE)
endfunction()

foreach(entry IN LISTS package_files)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${entry}")
  set(name ${CMAKE_MATCH_1})
  kavelo_stage_file(${name} "${CMAKE_MATCH_2}")
  string(APPEND setup_files "  !insertmacro \${MACRO} \"${name}\" \"${stage}/${name}\"\n")
  string(MAKE_C_IDENTIFIER "file_${name}" file_id)
  string(APPEND database_components
         "            <Component Id=\"${file_id}\" Guid=\"*\">\n"
         "              <File Id=\"${file_id}\" Name=\"${name}\" Source=\"stage/${name}\"/>\n"
         "              <RegistryValue Root=\"HKCU\" Key=\"Software\\Kavelo\\Installation\" Name=\"${name}\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>\n"
         "            </Component>\n")
  string(APPEND database_component_refs "      <ComponentRef Id=\"${file_id}\"/>\n")
  if(name STREQUAL "kavelo.exe")
    set(database_launcher_id ${file_id})
  endif()
endforeach()
kavelo_stage_file(kavelo-setup-helper.dll $<TARGET_FILE:kavelo-setup-helper>)
file(MAKE_DIRECTORY ${stage}/setup-kind ${stage}/database-kind)
kavelo_stage_file(setup-kind/installer-kind ${package_out}/setup-kind/installer-kind)
kavelo_stage_file(database-kind/installer-kind ${package_out}/database-kind/installer-kind)
add_custom_target(kavelo-installer-stage DEPENDS ${staged})

# The marker and the folder's own removal belong to the database only; the setup program packs
# its marker like the other files.
string(APPEND setup_files
       "  !insertmacro \${MACRO} \"installer-kind\" \"${stage}/setup-kind/installer-kind\"\n")
string(APPEND database_components
       "            <Component Id=\"installer_kind\" Guid=\"*\">\n"
       "              <File Id=\"installer_kind\" Name=\"installer-kind\" Source=\"stage/database-kind/installer-kind\"/>\n"
       "              <RegistryValue Root=\"HKCU\" Key=\"Software\\Kavelo\\Installation\" Name=\"installer-kind\" Type=\"integer\" Value=\"1\" KeyPath=\"yes\"/>\n"
       "              <RemoveFolder Id=\"RemoveInstallFolder\" On=\"uninstall\"/>\n"
       "            </Component>")
string(APPEND database_component_refs "      <ComponentRef Id=\"installer_kind\"/>")
file(CONFIGURE OUTPUT ${package_out}/files.nsh
     CONTENT "!macro KAVELO_FOR_EACH_FILE MACRO\n${setup_files}!macroend\n" @ONLY)

# The icon, drawn from the one scalable drawing.
set(icon ${package_out}/kavelo.ico)
set(icon_pngs "")
foreach(size 16 24 32 48 64 256)
  list(APPEND icon_pngs ${package_out}/icon-${size}.png)
endforeach()
add_custom_command(OUTPUT ${icon}
  COMMAND ${KAVELO_RSVG_CONVERT} -w 16 -h 16 -f png -o ${package_out}/icon-16.png ${PROJECT_SOURCE_DIR}/packaging/linux/com.kavelo.app.svg
  COMMAND ${KAVELO_RSVG_CONVERT} -w 24 -h 24 -f png -o ${package_out}/icon-24.png ${PROJECT_SOURCE_DIR}/packaging/linux/com.kavelo.app.svg
  COMMAND ${KAVELO_RSVG_CONVERT} -w 32 -h 32 -f png -o ${package_out}/icon-32.png ${PROJECT_SOURCE_DIR}/packaging/linux/com.kavelo.app.svg
  COMMAND ${KAVELO_RSVG_CONVERT} -w 48 -h 48 -f png -o ${package_out}/icon-48.png ${PROJECT_SOURCE_DIR}/packaging/linux/com.kavelo.app.svg
  COMMAND ${KAVELO_RSVG_CONVERT} -w 64 -h 64 -f png -o ${package_out}/icon-64.png ${PROJECT_SOURCE_DIR}/packaging/linux/com.kavelo.app.svg
  COMMAND ${KAVELO_RSVG_CONVERT} -w 256 -h 256 -f png -o ${package_out}/icon-256.png ${PROJECT_SOURCE_DIR}/packaging/linux/com.kavelo.app.svg
  COMMAND ${KAVELO_IMAGEMAGICK} ${icon_pngs} ${icon}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/linux/com.kavelo.app.svg
  COMMENT "Drawing the Windows icon"
  VERBATIM)

# The setup program. makensis runs the signing of the uninstaller it embeds itself.
set(setup ${PROJECT_BINARY_DIR}/bin/kavelo-setup-${KAVELO_VERSION}.exe)
set(makensis_defines
    -DVERSION=${KAVELO_VERSION} -DVERSION4=${KAVELO_VERSION}.0
    -DPRODUCT_NAME=${KAVELO_PRODUCT_NAME} -DPUBLISHER=${KAVELO_PUBLISHER}
    -DFILES=${package_out}/files.nsh -DHELPER=${stage}/kavelo-setup-helper.dll
    -DICON=${icon} -DOUTFILE=${setup})
if(KAVELO_CODESIGN_CERT)
  list(APPEND makensis_defines
       "-DSIGN_COMMAND=${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${package_epoch} ${windows_packaging}/sign-code ${KAVELO_CODESIGN_CERT} \"${KAVELO_CODESIGN_KEY}\"")
endif()
kavelo_sign_command(sign_setup ${setup})
add_custom_command(OUTPUT ${setup}
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${package_epoch}
          ${KAVELO_MAKENSIS} -V2 -INPUTCHARSET UTF8 ${makensis_defines} ${windows_packaging}/kavelo.nsi
  ${sign_setup}
  DEPENDS ${windows_packaging}/kavelo.nsi ${package_out}/files.nsh ${staged} ${icon}
  COMMENT "Building the setup program kavelo-setup-${KAVELO_VERSION}.exe"
  VERBATIM)
add_custom_target(kavelo-setup DEPENDS ${setup})

# The installer database. Its product code follows from the version, so a release built again
# is the same database; the upgrade code is one for all versions.
string(UUID database_product_code NAMESPACE ${KAVELO_UPGRADE_CODE} NAME "product ${KAVELO_VERSION}"
       TYPE SHA1 UPPER)
# wixl finds sources relative to where it runs (it cannot open an icon by a full path).
set(database_icon kavelo.ico)
set(database_helper stage/kavelo-setup-helper.dll)
configure_file(${windows_packaging}/kavelo.wxs.in ${package_out}/kavelo.wxs @ONLY)
set(database ${PROJECT_BINARY_DIR}/bin/kavelo-${KAVELO_VERSION}.msi)
kavelo_sign_command(sign_database ${database}.unfinished)
add_custom_command(OUTPUT ${database}
  COMMAND ${KAVELO_WIXL} -a x64 -o ${database}.unfinished ${package_out}/kavelo.wxs
  COMMAND ${windows_packaging}/finish-database ${database}.unfinished ${package_out}/kavelo.wxs
          ${package_epoch}
  ${sign_database}
  COMMAND ${CMAKE_COMMAND} -E rename ${database}.unfinished ${database}
  WORKING_DIRECTORY ${package_out}
  DEPENDS ${windows_packaging}/kavelo.wxs.in ${windows_packaging}/finish-database ${staged} ${icon}
  COMMENT "Building the installer database kavelo-${KAVELO_VERSION}.msi"
  VERBATIM)
add_custom_target(kavelo-database DEPENDS ${database})
add_custom_target(kavelo-installers DEPENDS kavelo-setup kavelo-database)
