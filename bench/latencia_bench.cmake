# The client against the simulator's library in the same process, so both
# ends of the voice path share one clock; the sound devices are the fake
# backend.
if(NOT TARGET corvane_net OR NOT TARGET corvane_simlib)
  set_target_properties(latencia_bench PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()
target_link_libraries(latencia_bench PRIVATE corvane_net corvane_simlib)
if(TARGET tetracodec)
  add_dependencies(latencia_bench tetracodec)
endif()
