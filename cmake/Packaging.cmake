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
# Debian wants the extended description's lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "Ostrel connects to a self-hosted VPN gateway with a post-quantum handshake\n"
  "(ML-KEM and ML-DSA, optionally hybrid with X25519) and AES-256-GCM tunnel\n"
  "packets. The package holds the desktop application, the ostrel command-line\n"
  "client and the ostrel-gateway development gateway.")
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

# Documentation Debian requires of every package: the copyright file, the changelog
# (compressed, without a time stamp so the package builds the same twice) and a manual page
# per program, generated from the program's own --help so it never drifts from it.
set(_ostrel_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${_ostrel_doc_dir})
set(_ostrel_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${_ostrel_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n < '${CMAKE_SOURCE_DIR}/packaging/changelog' > '${_ostrel_changelog}'"
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog
  VERBATIM)
set(_ostrel_package_docs ${_ostrel_changelog})
install(FILES ${_ostrel_changelog} DESTINATION ${_ostrel_doc_dir})

find_program(OSTREL_HELP2MAN help2man)
set(_ostrel_man_summaries
  "ostrel-desktop=desktop client for Ostrel post-quantum VPN gateways"
  "ostrel=command-line client for Ostrel post-quantum VPN gateways"
  "ostrel-gateway=development gateway for Ostrel VPN clients")
foreach(entry ${_ostrel_man_summaries})
  string(REGEX MATCH "^[^=]+" program "${entry}")
  string(REGEX REPLACE "^[^=]+=" "" summary "${entry}")
  if(NOT TARGET ${program})
    continue()
  endif()
  if(NOT OSTREL_HELP2MAN)
    message(STATUS "help2man not found: the package's manual pages are not generated; run scripts/install-deps.sh")
    break()
  endif()
  set(page ${CMAKE_BINARY_DIR}/packaging/${program}.1.gz)
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
    COMMAND sh -c "'${OSTREL_HELP2MAN}' --no-info --no-discard-stderr --version-string='${PROJECT_VERSION}' --name='${summary}' '$<TARGET_FILE:${program}>' | gzip -9n > '${page}'"
    DEPENDS ${program}
    VERBATIM)
  list(APPEND _ostrel_package_docs ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
add_custom_target(ostrel_package_docs ALL DEPENDS ${_ostrel_package_docs})

# The package test builds the package into a scratch folder and checks it unpacked.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/package/CMakeLists.txt)
  add_subdirectory(tests/package)
endif()
