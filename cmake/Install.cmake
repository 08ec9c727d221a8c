# What `cmake --install` puts under the prefix, and the Debian package built from it (`cpack -G DEB`):
# the program, its desktop entry and its icon in the hicolor theme, nothing else.
include(GNUInstallDirs)
install(TARGETS skeldwatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/skeldwatch.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/skeldwatch.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME skeldwatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop monitor that tells you who is on your network")
set(CPACK_PACKAGE_DESCRIPTION
    "Skeldwatch sweeps the local network on a timer, identifies every device it finds, remembers each as known or unknown, and alerts you when unknown devices show up.")
set(CPACK_PACKAGE_CONTACT "Skeldwatch maintainers <skeldwatch@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Library dependencies come from dpkg-shlibdeps; setcap is what the post-install step uses, and the device
# save's upsert needs SQLite 3.24, which no symbol tells dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, libsqlite3-0 (>= 3.24)")
# Loaded at run time or run as programs, so dpkg-shlibdeps cannot see them: the tray icon, the system
# ping when no ICMP datagram socket opens.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libayatana-appindicator3-1, iputils-ping")
set(SKW_INSTALLED_PROGRAM ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/skeldwatch)
configure_file(${CMAKE_SOURCE_DIR}/cmake/postinst.in ${CMAKE_BINARY_DIR}/deb/postinst @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_GENERATOR DEB)
include(CPack)
