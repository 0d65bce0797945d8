# The tile store lives in the map layer.
if(NOT TARGET corvane_ui_map)
  set_target_properties(mapa_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
target_link_libraries(mapa_bench PRIVATE corvane_ui_map)
