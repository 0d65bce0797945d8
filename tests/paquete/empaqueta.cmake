# Packs the release tree ARBOL with CPack into an empty SALIDA, so that no
# package of an earlier run is ever judged, and unpacks DEB into SALIDA/raiz.
#   cmake -DCPACK=... -DARBOL=... -DSALIDA=... -DDEB=... -P empaqueta.cmake
file(REMOVE_RECURSE ${SALIDA})
file(MAKE_DIRECTORY ${SALIDA})
execute_process(COMMAND ${CPACK} --config ${ARBOL}/CPackConfig.cmake -B ${SALIDA}
                RESULT_VARIABLE _r)
if(NOT _r EQUAL 0)
  message(FATAL_ERROR "cpack falló (${_r})")
endif()
if(NOT EXISTS ${DEB})
  message(FATAL_ERROR "cpack no hizo ${DEB}")
endif()
file(SIZE ${DEB} _bytes)
execute_process(COMMAND dpkg-deb --field ${DEB} Installed-Size OUTPUT_VARIABLE _kib
                OUTPUT_STRIP_TRAILING_WHITESPACE)
message(STATUS "${DEB}: ${_bytes} bytes, ${_kib} KiB instalado")
execute_process(COMMAND dpkg-deb --extract ${DEB} ${SALIDA}/raiz RESULT_VARIABLE _r)
if(NOT _r EQUAL 0)
  message(FATAL_ERROR "dpkg-deb no pudo desempaquetar ${DEB}")
endif()
