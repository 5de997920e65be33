# Installing the launcher on a Linux desktop: `cmake --install` lays out the program, its desktop
# entry, its icon in the hicolor theme and its AppStream metainfo; `cpack -G DEB` turns that into
# a Debian package whose runtime dependencies dpkg-shlibdeps works out from the program.
include(GNUInstallDirs)

set(KAVELO_APP_ID com.kavelo.app)
# GTK names the window's class after the program name, capitalised (the WM_CLASS class part);
# the desktop entry's StartupWMClass must match it so the panel ties the window to the entry.
set(KAVELO_WM_CLASS Kavelo)
string(TIMESTAMP KAVELO_RELEASE_DATE "%Y-%m-%d" UTC)

set(linux_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
set(package_out ${PROJECT_BINARY_DIR}/packaging)
configure_file(${linux_dir}/${KAVELO_APP_ID}.desktop ${package_out}/${KAVELO_APP_ID}.desktop @ONLY)
configure_file(${linux_dir}/${KAVELO_APP_ID}.metainfo.xml ${package_out}/${KAVELO_APP_ID}.metainfo.xml
               @ONLY)

# The icon at the theme's usual sizes, drawn from the one scalable drawing at build time.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(icon_sizes 16 24 32 48 64 128 256 512)
set(icon_files "")
foreach(size IN LISTS icon_sizes)
  set(png ${package_out}/icons/${size}/${KAVELO_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${package_out}/icons/${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --format png --output ${png}
            ${linux_dir}/${KAVELO_APP_ID}.svg
    DEPENDS ${linux_dir}/${KAVELO_APP_ID}.svg
    COMMENT "Drawing the ${size}px application icon"
    VERBATIM)
  list(APPEND icon_files ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(kavelo-desktop-icons ALL DEPENDS ${icon_files})

install(TARGETS kavelo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${package_out}/${KAVELO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${linux_dir}/${KAVELO_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${package_out}/${KAVELO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package. dpkg lists the program among its files, which tells the launcher that its
# updates come through the package manager (src/update/package_manager.h).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavelo)
set(CPACK_PACKAGE_VENDOR Kavelo)
set(CPACK_PACKAGE_CONTACT "Kavelo <support@kavelo.app>")
set(CPACK_PACKAGE_VERSION ${KAVELO_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop launcher for the add-on modules of the Kavelo service")
set(CPACK_PACKAGE_DESCRIPTION
    "Kavelo signs in to the Kavelo service, installs the add-on modules it offers (checked against
their published digest) and opens them: the module runs in the background and the service's
dashboard opens in a window of its own, already signed in.")
set(CPACK_PACKAGE_HOMEPAGE_URL https://kavelo.app)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Modules are Node.js programs; the keyring holds the sign-in. libcurl is loaded at the first
# request rather than linked, so dpkg-shlibdeps cannot see it: it is named here, at the version
# the launcher was built against.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs, libcurl4 (>= ${CURL_VERSION_STRING})")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_STRIP_FILES ON)
include(CPack)
