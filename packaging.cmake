# Installation and the Debian package.
include(GNUInstallDirs)

install(TARGETS ticket-office RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/ticket-office.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/ticket-office.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# Debian's place for a package's documents; `copyright` is the name Debian gives that file.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/deployment.md
              ${CMAKE_SOURCE_DIR}/resources/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ticket-office)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ticket-office)
set(CPACK_PACKAGE_VENDOR "Ticket office project team")
set(CPACK_PACKAGE_CONTACT "Ticket office project team <ticket-office@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ticket sale for the ticket office of a passenger terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "Sells seats on departures, numbering them per service in the order sold, keeps one ticket per person, works out totals and balances, lists a service's passengers and prints its windows. Persian interface, tickets in one SQLite file or, for the counters of a terminal, on a PostgreSQL server.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_STRIP_FILES ON)
# Libraries the program links come from dpkg-shlibdeps (the CUPS printing plugin comes with
# libqt6printsupport6); what Qt loads at run time without linking (the SQLite and PostgreSQL
# drivers, the SVG icon engine that draws the window icon), Qt's own Persian texts (a text
# box's menu) and the Persian font are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, libqt6sql6-psql, libqt6svg6, qt6-translations-l10n, libmdb3, fonts-noto-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups")
include(CPack)
