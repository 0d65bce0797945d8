# Qt 6 and Codec 2 built for Windows with mingw-w64, kept as archives outside
# the repository (../shared/windows beside it, or CORVANE_WINDOWS_DEPS) and
# unpacked into the build tree, never into the sources.
set(CORVANE_WINDOWS_DEPS "${CMAKE_SOURCE_DIR}/../shared/windows" CACHE PATH
    "Folder holding qt6-mingw-6.4.2.tar.xz and codec2-mingw-1.2.0.tar.xz (Qt and Codec 2 for Windows)")
set(CORVANE_DEPS_ARCHIVOS qt6-mingw-6.4.2.tar.xz codec2-mingw-1.2.0.tar.xz)

# Whether both archives are there.
function(corvane_hay_deps_windows var)
  set(_hay ON)
  foreach(_a ${CORVANE_DEPS_ARCHIVOS})
    if(NOT EXISTS ${CORVANE_WINDOWS_DEPS}/${_a})
      set(_hay OFF)
    endif()
  endforeach()
  set(${var} ${_hay} PARENT_SCOPE)
endfunction()

function(corvane_aviso_sin_deps_windows)
  message(NOTICE "No Qt for Windows in ${CORVANE_WINDOWS_DEPS}: the Windows half is built without Qt "
                 "(core, the Windows backends and their tests)")
endfunction()

# Unpacks both archives into ${dir} (again only when an archive changed) and
# lets find_package see them. moc, rcc and uic run on the build machine:
# its own Qt of the same version.
macro(corvane_usa_deps_windows dir)
  foreach(_a ${CORVANE_DEPS_ARCHIVOS})
    set(_archivo ${CORVANE_WINDOWS_DEPS}/${_a})
    if(NOT EXISTS ${_archivo})
      message(FATAL_ERROR "CORVANE_QT needs ${_archivo}")
    endif()
    string(REGEX REPLACE "-[0-9.]+\\.tar\\.xz$" "" _carpeta ${_a})
    file(MD5 ${_archivo} _suma)
    set(_sello ${dir}/${_carpeta}.md5)
    set(_antes "")
    if(EXISTS ${_sello})
      file(READ ${_sello} _antes)
    endif()
    if(NOT _antes STREQUAL _suma OR NOT IS_DIRECTORY ${dir}/${_carpeta})
      message(STATUS "Unpacking ${_a} into ${dir}")
      file(REMOVE_RECURSE ${dir}/${_carpeta})
      file(ARCHIVE_EXTRACT INPUT ${_archivo} DESTINATION ${dir})
      file(WRITE ${_sello} ${_suma})
    endif()
    list(APPEND CMAKE_PREFIX_PATH ${dir}/${_carpeta})
    list(APPEND CMAKE_FIND_ROOT_PATH ${dir}/${_carpeta})
  endforeach()
  set(CORVANE_QT_WINDOWS ${dir}/qt6-mingw)
  # Qt's DLLs use the mingw runtime DLLs, and so do the programs linked with
  # them: copied beside Qt's, so that one folder holds every DLL they load.
  foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
                    OUTPUT_VARIABLE _f OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${_f}" OR NOT EXISTS "${_f}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} has no ${_dll}")
    endif()
    file(COPY ${_f} DESTINATION ${CORVANE_QT_WINDOWS}/bin)
  endforeach()
  set(CORVANE_CODEC2_WINDOWS ${dir}/codec2-mingw)
  set(QT_HOST_PATH /usr CACHE PATH "Qt of the build machine, for moc, rcc and uic")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
endmacro()
