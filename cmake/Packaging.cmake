# Installing Quorbel as a desktop program, and its Debian package:
#   cmake --install build [--prefix DIR]
#   cd build && cpack -G DEB

include(GNUInstallDirs)

# One name for the desktop entry, the AppStream component and the icon.
set(QUORBEL_APP_ID "org.quorbel.Quorbel")
set(QUORBEL_RELEASE_DATE "2026-12-13")
set(QUORBEL_METADATA_LICENSE "FSFAP")
set(QUORBEL_PROJECT_LICENSE "GPL-3.0-or-later")
# Desktops match the running window to its menu entry by this name.
target_compile_definitions(quorbel PRIVATE QUORBEL_APP_ID="${QUORBEL_APP_ID}")

set(_res "${PROJECT_SOURCE_DIR}/res")
set(_gen "${PROJECT_BINARY_DIR}/res")

configure_file("${_res}/quorbel.desktop.in" "${_gen}/${QUORBEL_APP_ID}.desktop" @ONLY)
configure_file("${_res}/quorbel.metainfo.xml.in" "${_gen}/${QUORBEL_APP_ID}.metainfo.xml" @ONLY)
configure_file("${_res}/quorbel.1.in" "${_gen}/quorbel.1" @ONLY)

# Manual pages are installed compressed, as Debian's tools expect; -n keeps the archive the same
# from one build to the next.
add_custom_command(OUTPUT "${_gen}/quorbel.1.gz"
                   COMMAND gzip -9nc "${_gen}/quorbel.1" > "${_gen}/quorbel.1.gz"
                   DEPENDS "${_gen}/quorbel.1"
                   COMMENT "Compressing the manual page")
add_custom_target(quorbel_manpage ALL DEPENDS "${_gen}/quorbel.1.gz")

# The program links only libraries from the system's own folders: no search path of its own.
set_target_properties(quorbel PROPERTIES INSTALL_RPATH "")
set_target_properties(quorbel-headsim PROPERTIES INSTALL_RPATH "")
# The simulated serial head ships with the program, for trying a motorised head without one.
install(TARGETS quorbel quorbel-headsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${_gen}/${QUORBEL_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${_gen}/${QUORBEL_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES "${_gen}/quorbel.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian's place for the licence of a package's files.
install(FILES "${_res}/copyright" DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quorbel)
foreach(size 48 128 256)
    install(FILES "${_res}/icons/quorbel-${size}.png"
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${QUORBEL_APP_ID}.png)
endforeach()
install(FILES "${_res}/icons/quorbel.svg" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${QUORBEL_APP_ID}.svg)

# The Debian package. Its library dependencies come from the program's linked shared libraries
# (dpkg-shlibdeps); Qt's window-system plugins are only recommended by Qt's own packages, yet
# without them no window opens.
set(CPACK_PACKAGE_NAME "quorbel")
set(CPACK_PACKAGE_VENDOR "Quorbel developers")
set(CPACK_PACKAGE_CONTACT "Quorbel developers <developers@quorbel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shoot exposure-bracketed panoramas with a tethered camera")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Quorbel drives one camera connected to the computer while you shoot"
    "high-dynamic-range panoramas. Every exposure setting chosen in its window goes"
    "to the camera at once, Capture shoots an exposure-bracketed set of up to five"
    "pictures, every picture the camera takes is saved under the camera's own file"
    "name, and a preview shows the ring of pictures a full turn needs with the lens"
    "in use. A simulated camera lets you try it out without one.")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "graphics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt Serial Port comes in through the program's linked libraries (libqt6serialport6).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# Make Panorama runs them; the rest of the program works without.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hugin-tools, enblend, enfuse")
include(CPack)
