# Installed layout and the Debian package.
#
#   <prefix>/bin                corvane, corvane-sim, corvane-monitor
#   <prefix>/share/corvane      the artwork, the stand-in codec library (with
#                               LEEME-CODEC.txt saying what it is), and
#                               demo/ with the demo scenario, its users and
#                               its speech
#   <prefix>/share/applications corvane.desktop
#   <prefix>/share/icons/hicolor/256x256/apps/corvane.png
#
# The program finds <prefix>/share/corvane from its own place
# (platform/recursos.h), so the tree works under any prefix.
include(GNUInstallDirs)

install(TARGETS corvane corvane-sim corvane-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES assets/radio_frontal.png assets/logo_indicativo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane)
if(TARGET tetracodec)
  install(TARGETS tetracodec LIBRARY DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane)
  install(FILES packaging/LEEME-CODEC.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane)
endif()
install(FILES tools/sim/demo/escenario.json tools/sim/usuarios.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane/demo)
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/corvane/demo/voces/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane/demo/voces OPTIONAL)
install(FILES packaging/corvane.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The menu icon: the emblem at the size desktops ask for most.
set(_icono ${CMAKE_BINARY_DIR}/packaging/corvane.png)
add_custom_command(OUTPUT ${_icono}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND corvane-arte --icono 256 ${PROJECT_SOURCE_DIR}/assets/logo_indicativo.png ${_icono}
  DEPENDS corvane-arte ${PROJECT_SOURCE_DIR}/assets/logo_indicativo.png
  VERBATIM)
add_custom_target(corvane_icono ALL DEPENDS ${_icono})
install(FILES ${_icono} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Consola de despacho para la red TETRA de radioaficionados")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvane se une a la red TETRA de radioaficionados como una unidad más: escucha grupos, transmite\n"
    "con PTT, envía y recibe SDS, hace llamadas privadas, graba el tráfico y muestra las unidades en\n"
    "un mapa. Incluye corvane-sim (red simulada para la demo), corvane-monitor (consola sin ventana)\n"
    "y un códec sustituto basado en Codec 2, que no es TETRA.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvane <corvane@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies from the binaries themselves (dpkg-shlibdeps); the
# rest by name: the Qt plugins and fonts the window needs at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, fonts-liberation, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")
include(CPack)
