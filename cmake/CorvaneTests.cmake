# corvane_test(NAME n SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...] [ARGS ...]
#              [QT] [WINDOWS_ONLY] [LINUX_ONLY] [TIMEOUT s] [TIMEOUT_WINDOWS s]
#              [PROPERTIES ...])
#
# One GoogleTest program per area, built for Linux and, in the Windows half
# of the build (mingw-w64), for Windows, where Wine runs it.
#   QT            link the Qt test main (QApplication on the offscreen platform)
#   WINDOWS_ONLY  build it only for Windows (Windows backends)
#   LINUX_ONLY    never build it for Windows (Linux backends, X11, ALSA)
#   ARGS          command-line arguments of the Windows run
#   PROPERTIES    more test properties of the native tests (name value ...)
#   TIMEOUT       of each test case natively; of the Windows run too unless
#   TIMEOUT_WINDOWS gives that one, which runs every case in one program
# Native tests are registered per test case. A Windows program is one ctest
# entry, "windows.<name>" with the label "windows", run in the Wine prefix
# that the fixture "wine_prefix" makes. The Windows tree writes those entries
# itself (pruebas_wine.cmake), so that the run holds exactly the programs
# that tree could build; the native tree's ctest reads that file.
#
# Wine does not pass variables beginning with QT_ to Windows programs: a
# QT_QPA_PLATFORM of ENVIRONMENT becomes "-platform" on the command line,
# any other QT_X becomes CORVANE_QT_X, which the test programs turn back
# (restaura_entorno_qt in tests/support).

include(GoogleTest)

set(CORVANE_WIN_BINARY_DIR ${CMAKE_BINARY_DIR}/windows)
if(NOT CORVANE_WINEPREFIX)
  set(CORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
endif()

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # mingw-w64 has no prebuilt GoogleTest: build it from Debian's source package.
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(CORVANE_GTEST gtest gmock)
  set(CORVANE_GTEST_MAIN gtest_main)
else()
  find_package(GTest REQUIRED)
  set(CORVANE_GTEST GTest::gtest GTest::gmock)
  set(CORVANE_GTEST_MAIN GTest::gtest_main)
endif()

if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(CORVANE_PRUEBAS_WINE ${CMAKE_BINARY_DIR}/pruebas_wine.cmake)
  file(WRITE ${CORVANE_PRUEBAS_WINE} "# Written by the Windows tree's configuration: its test programs under Wine.\n")

  set(CORVANE_ENTORNO_WINE "WINEPREFIX=${CORVANE_WINEPREFIX}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
      "FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/tests/wine_fuentes.conf")
  if(CORVANE_QT_WINDOWS)
    # Qt's DLLs and the mingw runtime beside them (CorvaneDepsWindows).
    string(REPLACE "/" "\\" _bin "Z:${CORVANE_QT_WINDOWS}/bin")
    list(APPEND CORVANE_ENTORNO_WINE "WINEPATH=${_bin}")
    # The offscreen platform on Windows reads fonts from one folder of files
    # (QT_QPA_FONTDIR), not from the system: without it there is no font at
    # all and Qt draws with an empty face that crashes QRawFont::familyName.
    # The same faces as Wine's own (wine_fuentes.conf).
    set(_fuentes ${CMAKE_BINARY_DIR}/fuentes_offscreen)
    file(MAKE_DIRECTORY ${_fuentes})
    file(GLOB _ttf /usr/share/fonts/truetype/liberation/*.ttf /usr/share/fonts/truetype/liberation2/*.ttf
                   /usr/share/fonts/truetype/dejavu/*.ttf)
    foreach(_f ${_ttf})
      get_filename_component(_n ${_f} NAME)
      file(CREATE_LINK ${_f} ${_fuentes}/${_n} SYMBOLIC)
    endforeach()
    string(REPLACE "/" "\\" _fuentes "Z:${_fuentes}")
    list(APPEND CORVANE_ENTORNO_WINE "CORVANE_QT_QPA_FONTDIR=${_fuentes}")
  endif()
endif()

function(corvane_test)
  cmake_parse_arguments(T "QT;WINDOWS_ONLY;LINUX_ONLY" "NAME;TIMEOUT;TIMEOUT_WINDOWS"
                        "SOURCES;LIBS;LABELS;ENVIRONMENT;ARGS;PROPERTIES" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_TIMEOUT_WINDOWS)
    set(T_TIMEOUT_WINDOWS ${T_TIMEOUT})
  endif()
  if((WIN32 AND T_LINUX_ONLY) OR (NOT WIN32 AND T_WINDOWS_ONLY))
    return()
  endif()

  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE corvane_flags corvane_testsupport ${T_LIBS} ${CORVANE_GTEST})
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE corvane_qt_test_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${CORVANE_GTEST_MAIN})
  endif()

  if(WIN32)
    # A program without Qt keeps the static runtime, as in a Windows half
    # without Qt: it runs alone, whatever DLLs Wine finds.
    set(_solo_nucleo ON)
    foreach(_l ${T_LIBS})
      if(NOT _l MATCHES "^corvane_(core|platform|lanzamientos)$")
        set(_solo_nucleo OFF)
      endif()
    endforeach()
    if(CORVANE_QT AND _solo_nucleo AND NOT T_QT)
      target_link_options(${T_NAME} PRIVATE -static)
    endif()
    if(CORVANE_PRUEBAS_WINE)
      corvane_prueba_wine(windows.${T_NAME} ${T_TIMEOUT_WINDOWS} LABELS ${T_LABELS} ENVIRONMENT ${T_ENVIRONMENT}
                          COMMAND ${CMAKE_BINARY_DIR}/bin/${T_NAME}.exe ${T_ARGS})
    endif()
    return()
  endif()

  set(_props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST PROPERTIES ${_props} ${T_PROPERTIES})
endfunction()

# corvane_prueba_wine(NAME TIMEOUT [LABELS ...] [ENVIRONMENT ...] [RUN_SERIAL]
#                     [PANTALLA] COMMAND exe args...)
# A Windows program run by Wine in the native tree's ctest run. PANTALLA runs
# it with a private X server of its own, for what needs real windows.
function(corvane_prueba_wine nombre timeout)
  cmake_parse_arguments(W "RUN_SERIAL;PANTALLA" "" "LABELS;ENVIRONMENT;COMMAND" ${ARGN})
  set(_args)
  set(_entorno ${CORVANE_ENTORNO_WINE})
  foreach(_v ${W_ENVIRONMENT})
    if(_v MATCHES "^QT_QPA_PLATFORM=(.*)$")
      list(APPEND _args -platform "${CMAKE_MATCH_1}")
    elseif(_v MATCHES "^QT_")
      list(APPEND _entorno "CORVANE_${_v}")
    else()
      list(APPEND _entorno "${_v}")
    endif()
  endforeach()
  set(_resto ${W_COMMAND})
  list(POP_FRONT _resto _exe)
  if(W_PANTALLA)
    set(_orden sh ${PROJECT_SOURCE_DIR}/tests/wine_con_pantalla.sh ${_exe} ${_resto} ${_args})
  else()
    # Through a file of its own: see the script.
    set(_orden sh ${PROJECT_SOURCE_DIR}/tests/wine_salida.sh ${_exe} ${_resto} ${_args})
  endif()
  set(_texto "add_test(${nombre}")
  foreach(_a ${_orden})
    string(APPEND _texto " [==[${_a}]==]")
  endforeach()
  string(APPEND _texto ")\nset_tests_properties(${nombre} PROPERTIES LABELS [==[windows")
  foreach(_l ${W_LABELS})
    string(APPEND _texto ";${_l}")
  endforeach()
  # A crash on a thread of its own can leave a program's exit status at 0
  # under Wine: its report fails the test.
  string(APPEND _texto "]==] FAIL_REGULAR_EXPRESSION [==[wine: Unhandled]==] TIMEOUT ${timeout} FIXTURES_REQUIRED wine_prefix ENVIRONMENT [==[")
  set(_sep "")
  foreach(_e ${_entorno})
    string(APPEND _texto "${_sep}${_e}")
    set(_sep ";")
  endforeach()
  string(APPEND _texto "]==]")
  if(W_RUN_SERIAL)
    string(APPEND _texto " RUN_SERIAL TRUE")
  endif()
  file(APPEND ${CORVANE_PRUEBAS_WINE} "${_texto})\n")
endfunction()
