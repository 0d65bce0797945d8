# The client against a dispatch server in the same process (the simulator's
# library), so both ends of a message share one clock.
if(NOT TARGET corvane_testsupport OR NOT TARGET corvane_net OR NOT TARGET corvane_simlib)
  set_target_properties(voz_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
target_link_libraries(voz_bench PRIVATE corvane_net corvane_simlib corvane_testsupport)
if(TARGET tetracodec)
  add_dependencies(voz_bench tetracodec)
endif()
