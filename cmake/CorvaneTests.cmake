# corvane_test(NAME n SOURCES ... [LIBS ...] [LABELS ...] [ENVIRONMENT ...]
#              [QT] [WINDOWS] [WINDOWS_ONLY] [LINUX_ONLY] [TIMEOUT s])
#
# One GoogleTest program per area.
#   QT            link the Qt test main (QApplication on the offscreen platform)
#   WINDOWS       also build it with mingw-w64 and run it under Wine (label "windows")
#   WINDOWS_ONLY  build it only for Windows (Windows backends), run under Wine
#   LINUX_ONLY    never build it for Windows
# Native tests are registered per test case; a Windows program is one ctest
# entry, run in the Wine prefix that the fixture "wine_prefix" makes.

include(GoogleTest)

set(CORVANE_WIN_BINARY_DIR ${CMAKE_BINARY_DIR}/windows)
set(CORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)

if(WIN32)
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

function(corvane_test)
  cmake_parse_arguments(T "QT;WINDOWS;WINDOWS_ONLY;LINUX_ONLY" "NAME;TIMEOUT"
                        "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()

  if(WIN32)
    if(NOT (T_WINDOWS OR T_WINDOWS_ONLY))
      return()
    endif()
  elseif(T_WINDOWS_ONLY)
    if(CORVANE_WINDOWS)
      _corvane_wine_test(${T_NAME} ${T_TIMEOUT} "${T_LABELS}")
    endif()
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
    return()
  endif()

  set(_props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND _props LABELS "${T_LABELS}")
  endif()
  if(T_ENVIRONMENT)
    list(APPEND _props ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST PROPERTIES ${_props})
  if(T_WINDOWS AND CORVANE_WINDOWS)
    _corvane_wine_test(${T_NAME} ${T_TIMEOUT} "${T_LABELS}")
  endif()
endfunction()

function(_corvane_wine_test name timeout labels)
  add_test(NAME windows.${name}
           COMMAND wine ${CORVANE_WIN_BINARY_DIR}/bin/${name}.exe)
  set_tests_properties(windows.${name} PROPERTIES
    LABELS "windows;${labels}"
    TIMEOUT ${timeout}
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "WINEPREFIX=${CORVANE_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endfunction()
