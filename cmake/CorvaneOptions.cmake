# Compiler flags shared by every project target.
add_library(corvane_flags INTERFACE)
target_compile_options(corvane_flags INTERFACE -Wall -Wextra -Werror)
if(WIN32)
  if(NOT CORVANE_QT)
    # Static runtime so that Wine needs no extra DLLs.
    target_link_options(corvane_flags INTERFACE -static)
  endif()
  # With Qt every program uses the mingw runtime DLLs that Qt's own DLLs use:
  # one C++ runtime in the process.
  target_compile_definitions(corvane_flags INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

if(CORVANE_SANITIZE AND NOT WIN32)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_compile_options(${_san})
  add_link_options(-fsanitize=address,undefined)
endif()

# The fuzz tree: every object instrumented for libFuzzer and the sanitizers.
if(CORVANE_FUZZ_TARGETS)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# corvane_target(NAME) applies the project flags to a target defined elsewhere.
function(corvane_target name)
  target_link_libraries(${name} PRIVATE corvane_flags)
endfunction()
