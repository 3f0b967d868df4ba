# Install rules: the two programs, the resources, the desktop entry and icon.
install(TARGETS orvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
