# The map window on the offscreen platform; the tiles of the memory figure
# come from the tests' tile server.
if(NOT TARGET corvane_ui_map)
  set_target_properties(panel_mapa_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
target_sources(panel_mapa_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/mapa/servidor_teselas.cpp
                                        ${PROJECT_SOURCE_DIR}/tests/support/red_local.cpp)
target_include_directories(panel_mapa_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/mapa
                                                    ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(panel_mapa_bench PRIVATE corvane_ui_map Qt6::Widgets)
