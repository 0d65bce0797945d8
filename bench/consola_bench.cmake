# The console's window draws with Qt on the offscreen platform.
target_link_libraries(consola_bench PRIVATE corvane_ui_main Qt6::Widgets)
