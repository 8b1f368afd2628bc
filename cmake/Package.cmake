# What an install puts in place besides the programs (the README, the copyright, the changelog
# and the manual page, compressed as Debian keeps them), and the Debian package around it all
# (`cpack -G DEB`; scripts/package.sh builds a Release tree and runs it).
include(GNUInstallDirs)

set(ORRERY_CONTACT "Orrery maintainers <maintainers@users.noreply.c-seed-98325575.example>")
set(orrery_docdir ${CMAKE_INSTALL_DATADIR}/doc/orrery)

# gzip -9n: the same bytes on every build (no name, no time stamp in the header).
function(orrery_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

configure_file(docs/changelog.in changelog @ONLY)
orrery_gzip(${CMAKE_CURRENT_BINARY_DIR}/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
orrery_gzip(${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz)
set(orrery_pages)
foreach(page orrery orrery-cli)
  orrery_gzip(${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}.1 ${CMAKE_CURRENT_BINARY_DIR}/${page}.1.gz)
  list(APPEND orrery_pages ${CMAKE_CURRENT_BINARY_DIR}/${page}.1.gz)
endforeach()
add_custom_target(orrery_package_files ALL DEPENDS
  ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz ${orrery_pages})

install(FILES ${orrery_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
              ${CMAKE_CURRENT_BINARY_DIR}/README.md.gz
        DESTINATION ${orrery_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orrery)
set(CPACK_PACKAGE_VERSION ${ORRERY_VERSION})
set(CPACK_PACKAGE_CONTACT ${ORRERY_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "look at what a web server sends back")
set(CPACK_PACKAGE_DESCRIPTION
"Orrery sends a GET, POST or HEAD request to a web server, directly or
through a proxy, and shows the reply's header block and body while its
status bar follows every stage of the exchange. An inspector shows each
exchange's timings, TLS session and HTTP/2 frames; exchanges are saved and
opened as HAR files, replayed against another server and compared.

orrery-cli is the same client on the command line, with curl's options.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ORRERY_HOMEPAGE})
# Depends is what dpkg-shlibdeps finds the programs linked against, and nothing by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The trust store https checks against, and the French of Qt's own dialogs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
