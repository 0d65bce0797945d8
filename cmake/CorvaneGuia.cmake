# The user guide (docs/guia) as the page the console's "Ayuda" opens:
# <build>/share/corvane/guia/index.html with its pictures. A program in
# <build>/bin finds it there as an installed one finds <prefix>/share/corvane;
# the package installs the folder and the Windows zip carries it beside
# corvane.exe.
find_program(CORVANE_PYTHON3 python3 HINTS /usr/bin)
if(CORVANE_PYTHON3)
  execute_process(COMMAND ${CORVANE_PYTHON3} -c "import markdown" RESULT_VARIABLE _sin_markdown
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT CORVANE_PYTHON3 OR _sin_markdown)
  message(WARNING "Python-Markdown not found: the user guide is not built and \"Ayuda\" finds nothing "
                  "(scripts/setup.sh installs python3-markdown)")
  return()
endif()

set(CORVANE_GUIA_DIR ${CMAKE_BINARY_DIR}/share/corvane/guia)
file(GLOB _imagenes_guia CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/guia/imagenes/*.png)
add_custom_command(OUTPUT ${CORVANE_GUIA_DIR}/index.html
  COMMAND ${CORVANE_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/guia_html.py ${PROJECT_SOURCE_DIR}/docs/guia
          ${CORVANE_GUIA_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/guia_html.py ${PROJECT_SOURCE_DIR}/docs/guia/README.md ${_imagenes_guia}
  VERBATIM)
# Where a program in <build>/bin finds the page: a Windows program looks in
# guia\ beside itself, as in the zip, so the Windows tree lays a copy there.
if(WIN32)
  set(CORVANE_GUIA_PROGRAMA ${CMAKE_BINARY_DIR}/bin/guia/index.html)
  add_custom_command(OUTPUT ${CORVANE_GUIA_PROGRAMA}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${CORVANE_GUIA_DIR} ${CMAKE_BINARY_DIR}/bin/guia
    DEPENDS ${CORVANE_GUIA_DIR}/index.html
    VERBATIM)
else()
  set(CORVANE_GUIA_PROGRAMA ${CORVANE_GUIA_DIR}/index.html)
endif()
add_custom_target(guia ALL DEPENDS ${CORVANE_GUIA_PROGRAMA})
