include(GNUInstallDirs)

# `file`.gz beside `file`, compressed as Debian ships its documents: gzip -9n
# keeps no name or date inside, so a rebuild gives the same bytes.
function(orvanta_gzipped file)
    add_custom_command(OUTPUT ${file}.gz COMMAND gzip -9nfk ${file} DEPENDS ${file} VERBATIM)
endfunction()

# A manual page, compressed, installed in section 1.
function(orvanta_manual_page page component)
    orvanta_gzipped(${page})
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
