# The codec benchmarks load the stand-in from beside the program.
if(TARGET tetracodec)
  add_dependencies(dsp_bench tetracodec)
endif()
