# The Windows half of the build: the same source tree configured with the
# mingw-w64 toolchain in ${CORVANE_WIN_BINARY_DIR}, built with every native
# build, and a Wine prefix under the build folder for its tests.
include(ExternalProject)

ExternalProject_Add(corvane_windows
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CORVANE_WIN_BINARY_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DCORVANE_TESTS=ON
    -DCORVANE_WINDOWS=OFF
    -DCORVANE_QT=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

add_test(NAME wine_prefix
         COMMAND ${CMAKE_COMMAND} -DPREFIX=${CORVANE_WINEPREFIX}
                 -P ${CMAKE_SOURCE_DIR}/cmake/WinePrefix.cmake)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix LABELS windows TIMEOUT 300)
