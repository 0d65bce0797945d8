# The shell's benchmarks draw with Qt on the offscreen platform.
target_link_libraries(shell_bench PRIVATE corvane_ui_shell Qt6::Widgets)
