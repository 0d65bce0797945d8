# The libFuzzer targets (fuzz/): the same source tree configured with clang in
# ${CMAKE_BINARY_DIR}/fuzz, built with every native build, and each target run
# for a few seconds as one ctest entry (label "fuzz"). scripts/fuzz.sh runs
# them for as long as wanted.
include(ExternalProject)
include(${CMAKE_SOURCE_DIR}/fuzz/objetivos.cmake)

set(CORVANE_FUZZ_BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz)

ExternalProject_Add(corvane_fuzz
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CORVANE_FUZZ_BINARY_DIR}
  CMAKE_GENERATOR Ninja
  CMAKE_ARGS
    -DCMAKE_C_COMPILER=${CORVANE_CLANG}
    -DCMAKE_CXX_COMPILER=${CORVANE_CLANGXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCORVANE_FUZZ_TARGETS=ON
    -DCORVANE_FUZZ=OFF
    -DCORVANE_TESTS=OFF
    -DCORVANE_WINDOWS=OFF
    -DCORVANE_QT=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

foreach(_t ${CORVANE_FUZZ_OBJETIVOS})
  add_test(NAME fuzz.${_t}
           COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh --build ${CORVANE_FUZZ_BINARY_DIR}
                   --segundos ${CORVANE_FUZZ_SEGUNDOS_TEST} ${_t})
  set_tests_properties(fuzz.${_t} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()
