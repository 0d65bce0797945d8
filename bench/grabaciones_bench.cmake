# The recordings window on the offscreen platform over a daily log of 10 000 lines.
if(NOT TARGET corvane_ui_dialogs)
  set_target_properties(grabaciones_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
target_link_libraries(grabaciones_bench PRIVATE corvane_ui_dialogs Qt6::Widgets)
