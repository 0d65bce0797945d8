# The client against a dispatch server in the same process (the simulator's
# library), so both ends of a message share one clock; its temporary folders
# are the tests'.
if(NOT TARGET corvane_net OR NOT TARGET corvane_simlib)
  set_target_properties(voz_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
target_sources(voz_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/temp_dir.cpp)
target_include_directories(voz_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(voz_bench PRIVATE corvane_net corvane_simlib)
if(TARGET tetracodec)
  add_dependencies(voz_bench tetracodec)
endif()
