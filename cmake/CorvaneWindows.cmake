# The Windows half of the build: the same source tree configured with the
# mingw-w64 toolchain in ${CORVANE_WIN_BINARY_DIR} (Release, no debug
# information), built with every native build, and a Wine prefix under the
# build folder for its tests. With Qt and Codec 2 for Windows at hand
# (CorvaneDepsWindows) it holds every program, the stand-in codec and every
# test program that does not test a Linux part; without them, core, the
# Windows backends and their tests.
include(ExternalProject)
include(CorvaneDepsWindows)

corvane_hay_deps_windows(CORVANE_WINDOWS_QT)
if(NOT CORVANE_WINDOWS_QT)
  corvane_aviso_sin_deps_windows()
endif()

ExternalProject_Add(corvane_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CORVANE_WIN_BINARY_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DCORVANE_TESTS=ON
    -DCORVANE_WINDOWS=OFF
    -DCORVANE_QT=${CORVANE_WINDOWS_QT}
    -DCORVANE_WINDOWS_DEPS=${CORVANE_WINDOWS_DEPS}
    -DCORVANE_WINEPREFIX=${CORVANE_WINEPREFIX}
    # The demo's speech is made once, by this tree.
    -DCORVANE_DEMO_VOCES=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

add_test(NAME wine_prefix
         COMMAND ${CMAKE_COMMAND} -DPREFIX=${CORVANE_WINEPREFIX}
                 -P ${CMAKE_SOURCE_DIR}/cmake/WinePrefix.cmake)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS windows TIMEOUT 300)

# The Windows tree's own list of its test programs under Wine.
set(_lista ${CORVANE_WIN_BINARY_DIR}/pruebas_wine.cmake)
file(WRITE ${CMAKE_BINARY_DIR}/incluye_pruebas_wine.cmake
     "if(EXISTS [==[${_lista}]==])\n  include([==[${_lista}]==])\nendif()\n")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
             ${CMAKE_BINARY_DIR}/incluye_pruebas_wine.cmake)
