# Install rules: the two programs, the resources, the desktop entry and icon.
install(TARGETS orvanta orvanta-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Everything under resources/ is read by the app at run time; the scripts that
# made those files live in scripts/ and stay behind.
install(DIRECTORY resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orvanta)

install(FILES data/app.orvanta.Orvanta.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

set(ICON_THEME ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES data/icons/app.orvanta.Orvanta.svg DESTINATION ${ICON_THEME}/scalable/apps)
# One PNG per drawn size, each in the theme's folder of that size.
file(GLOB ICON_PNGS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/data/icons
    CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/icons/*/app.orvanta.Orvanta.png)
foreach(png ${ICON_PNGS})
    get_filename_component(size ${png} DIRECTORY)
    install(FILES data/icons/${png} DESTINATION ${ICON_THEME}/${size}/apps)
endforeach()
