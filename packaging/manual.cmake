include(GNUInstallDirs)

# A manual page compressed as Debian installs them (gzip -9n keeps no name or
# date inside, so a rebuild gives the same bytes), installed in section 1.
function(orvanta_manual_page page component)
    add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nfk ${page} DEPENDS ${page} VERBATIM)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
