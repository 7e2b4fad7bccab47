# The Debian package of the desktop application: ostrel-desktop, the `ostrel` command-line
# client, the `ostrel-gateway` development gateway, the menu entry and the icons. Built by
# `make package` (cpack -G DEB in the build folder) as ostrel-desktop_<version>_amd64.deb;
# installable with `apt install ./ostrel-desktop_<version>_amd64.deb`, which pulls in the
# libraries that dpkg-shlibdeps finds the programs linked against.

set(CPACK_PACKAGE_NAME "ostrel-desktop")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Ostrel")
set(CPACK_PACKAGE_CONTACT "Ostrel developers <dev@ostrel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Post-quantum VPN client for self-hosted gateways")
set(CPACK_PACKAGE_DESCRIPTION
  "Ostrel connects to a self-hosted VPN gateway with a post-quantum handshake (ML-KEM and\n"
  "ML-DSA, optionally hybrid with X25519) and AES-256-GCM tunnel packets. The package holds\n"
  "the desktop application, the ostrel command-line client and the ostrel-gateway\n"
  "development gateway.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# pkexec installs updates of the Debian package.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")

include(CPack)

# The package test builds the package into a scratch folder and checks it unpacked.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/package/CMakeLists.txt)
  add_subdirectory(tests/package)
endif()
