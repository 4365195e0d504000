# Installs the menu entry, the icons and the AppStream data next to the
# binary (the binary's own rule is in app/), and configures the Debian package
# `cpack -G DEB` makes from that install.
#
# Everything else the tool needs at run time comes from the system: Qt's
# Spanish texts (qtbase_es.qm, found through QLibraryInfo where Qt installs
# them), the platform plugins and the fonts; its pictures are Qt resources
# compiled into the binary.

include(GNUInstallDirs)

# One name for the desktop entry, the icon and the AppStream component, the
# same the application gives itself as its desktop file name.
set(ORVELDATA_ID example.orveldata.OrvelData)
set(escritorio ${CMAKE_CURRENT_LIST_DIR})

install(FILES ${escritorio}/${ORVELDATA_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${escritorio}/${ORVELDATA_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(lado 16 22 24 32 48 64 128 256)
  install(FILES ${escritorio}/iconos/${lado}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${lado}x${lado}/apps
          RENAME ${ORVELDATA_ID}.png)
endforeach()
install(FILES ${escritorio}/orveldata.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${ORVELDATA_ID}.svg)

set(CPACK_PACKAGE_NAME orveldata)
set(CPACK_PACKAGE_VENDOR "Orvel Data")
set(CPACK_PACKAGE_CONTACT "Orvel Data <soporte@orveldata.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Copia bases de datos dentro de un mismo servidor")
set(CPACK_PACKAGE_DESCRIPTION
    "Herramienta de escritorio para administradores de bases de datos: se conecta\n"
    "a un servidor MariaDB, MySQL o SQL Server y copia en una base de destino la\n"
    "estructura, los datos o ambos de una base de origen, o crea una base nueva.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.orveldata.example/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}_${PROJECT_VERSION})

set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries it links come from dpkg-shlibdeps; these are what it loads
# without linking them: FreeTDS's ODBC driver (opened through unixODBC for SQL
# Server), Qt's platform plugins, Qt's Spanish texts, and Liberation Sans, the
# stand-in for Arial.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "tdsodbc, qt6-qpa-plugins, qt6-translations-l10n, fonts-liberation")
# A Secret Service keyring holds the key that seals saved passwords; without
# one the key is kept in a file of the user's. The same pair QtKeychain
# itself recommends.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager")

include(CPack)
