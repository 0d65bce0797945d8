# Installed layout and the Debian package.
#
#   <prefix>/bin                corvane, corvane-sim, corvane-monitor
#   <prefix>/lib/<triplet>/corvane
#                               the stand-in codec library
#   <prefix>/share/corvane      the artwork, LEEME-CODEC.txt (what the stand-in
#                               is and where the network's codec goes) and
#                               demo/ with the demo scenario, its users and
#                               its speech, and guia/ with the user guide
#                               (index.html and its pictures)
#   <prefix>/share/applications corvane.desktop
#   <prefix>/share/icons/hicolor/256x256/apps/corvane.png
#   <prefix>/share/metainfo     the AppStream entry for software centres
#   <prefix>/share/man          the manual pages, English (man1) and
#                               Spanish (es/man1)
#   <prefix>/share/doc/corvane  copyright, changelog.gz
#
# The program finds <prefix>/share/corvane and its private library folder
# from its own place (platform/recursos.h), so the tree works under any prefix.
include(GNUInstallDirs)

set(CORVANE_APPSTREAM_ID org.corvane.corvane)
set(CORVANE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/corvane)
string(REGEX REPLACE "/+$" "" CORVANE_WEB_CAPTURAS "${CORVANE_WEB}")
string(APPEND CORVANE_WEB_CAPTURAS /docs/capturas)

install(TARGETS corvane corvane-sim corvane-monitor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES assets/radio_frontal.png assets/logo_indicativo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane)
if(TARGET tetracodec)
  # Loaded with dlopen, never run: no execute bit.
  install(TARGETS tetracodec LIBRARY DESTINATION ${CORVANE_LIBDIR_PRIVADA}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  configure_file(packaging/LEEME-CODEC.txt.in ${CMAKE_BINARY_DIR}/packaging/LEEME-CODEC.txt @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/LEEME-CODEC.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane)
endif()
install(FILES tools/sim/demo/escenario.json tools/sim/usuarios.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane/demo)
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/corvane/demo/voces/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane/demo/voces OPTIONAL)
if(TARGET guia)
  install(DIRECTORY ${CORVANE_GUIA_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvane/guia)
endif()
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

# The newest entry of the changelog is the version being packaged.
file(STRINGS packaging/changelog.in _cabecera LIMIT_COUNT 1)
if(NOT _cabecera MATCHES "^corvane \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog.in: its first line is not an entry's heading")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog.in: its newest entry is ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}: add an entry for this version")
endif()
file(STRINGS packaging/changelog.in _firma REGEX "^ -- ")
list(GET _firma 0 _firma)
if(NOT _firma MATCHES "^ -- @CORVANE_MANTENEDOR@  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
  message(FATAL_ERROR "packaging/changelog.in: the newest entry's signature line is not well formed")
endif()
# The AppStream release date: the changelog's, as YYYY-MM-DD.
set(_dia ${CMAKE_MATCH_1})
set(_anio ${CMAKE_MATCH_3})
set(_meses Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _meses ${CMAKE_MATCH_2} _mes)
if(_mes LESS 0)
  message(FATAL_ERROR "packaging/changelog.in: no month is called ${CMAKE_MATCH_2}")
endif()
math(EXPR _mes "${_mes} + 1")
string(REGEX REPLACE "^([0-9])$" "0\\1" _dia "${_dia}")
string(REGEX REPLACE "^([0-9])$" "0\\1" _mes "${_mes}")
set(CORVANE_FECHA_VERSION "${_anio}-${_mes}-${_dia}")

configure_file(packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/doc/changelog @ONLY)
configure_file(packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/doc/copyright @ONLY)
configure_file(packaging/corvane.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/packaging/${CORVANE_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${CORVANE_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_BINARY_DIR}/packaging/doc/copyright DESTINATION ${CORVANE_DOCDIR})

# Compressed as Debian wants them: the best gzip, with no name or time inside,
# so that the same sources give the same package.
find_program(CORVANE_GZIP gzip REQUIRED)
set(_comprimidos)
function(_corvane_gzip fuente destino)
  get_filename_component(_dir ${destino} DIRECTORY)
  string(REGEX REPLACE "\\.gz$" "" _copia ${destino})
  add_custom_command(OUTPUT ${destino}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${fuente} ${_copia}
    COMMAND ${CORVANE_GZIP} -9nf ${_copia}
    DEPENDS ${fuente}
    VERBATIM)
  set(_comprimidos ${_comprimidos} ${destino} PARENT_SCOPE)
endfunction()

set(_gz ${CMAKE_BINARY_DIR}/packaging/gz)
_corvane_gzip(${CMAKE_BINARY_DIR}/packaging/doc/changelog ${_gz}/doc/changelog.gz)
install(FILES ${_gz}/doc/changelog.gz DESTINATION ${CORVANE_DOCDIR})
foreach(_pagina corvane corvane-sim corvane-monitor)
  _corvane_gzip(${PROJECT_SOURCE_DIR}/packaging/man/${_pagina}.1 ${_gz}/man/man1/${_pagina}.1.gz)
  _corvane_gzip(${PROJECT_SOURCE_DIR}/packaging/man/es/${_pagina}.1 ${_gz}/man/es/man1/${_pagina}.1.gz)
  install(FILES ${_gz}/man/man1/${_pagina}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_gz}/man/es/man1/${_pagina}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/es/man1)
endforeach()
add_custom_target(corvane_documentos ALL DEPENDS ${_comprimidos})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "consola de despacho para la red TETRA de radioaficionados")
# One string, one line of the control file per line here (under 80 columns);
# an empty line parts two paragraphs.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Corvane se une a la red TETRA de radioaficionados como una unidad más:\n"
  "escucha grupos, transmite con PTT, envía y recibe SDS, hace llamadas\n"
  "privadas, da emergencias, graba el tráfico y muestra las unidades en un\n"
  "mapa. Su ventana tiene la forma del frontal de una emisora móvil.\n"
  "\n"
  "Incluye corvane-sim, una red simulada para la demo, y corvane-monitor,\n"
  "la consola sin ventana para una estación de escucha y grabación.\n"
  "\n"
  "El códec de voz que trae es un sustituto hecho con Codec 2: sus tramas no\n"
  "son TETRA. Para la red real hace falta la biblioteca de códec de la red.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_MANTENEDOR}")
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies from the binaries themselves (dpkg-shlibdeps); the
# rest by name: the Qt plugins and fonts the window needs at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libqt6svg6, fonts-liberation, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n, xdg-utils")
# The packaged programs and library are stripped; their debugging symbols
# stay in the build tree, whose bin/ keeps them as built (same build ID).
set(CPACK_STRIP_FILES ON)
include(CPack)
