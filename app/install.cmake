# Install rules: the program, its resources, its manual page, the desktop
# entry, the icons and the software centre's description.
install(TARGETS orvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)

# Everything under resources/ is read by the app at run time; the scripts that
# made those files live in scripts/ and stay behind.
install(DIRECTORY resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orvanta COMPONENT app)

install(FILES data/app.orvanta.Orvanta.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)

set(ICON_THEME ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES data/icons/app.orvanta.Orvanta.svg DESTINATION ${ICON_THEME}/scalable/apps COMPONENT app)
# One PNG per drawn size, each in the theme's folder of that size.
file(GLOB ICON_PNGS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/data/icons
    CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/icons/*/app.orvanta.Orvanta.png)
foreach(png ${ICON_PNGS})
    get_filename_component(size ${png} DIRECTORY)
    install(FILES data/icons/${png} DESTINATION ${ICON_THEME}/${size}/apps COMPONENT app)
endforeach()

# What software centres show, with this version and its date.
configure_file(data/app.orvanta.Orvanta.metainfo.xml ${CMAKE_CURRENT_BINARY_DIR}/app.orvanta.Orvanta.metainfo.xml
    @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/app.orvanta.Orvanta.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)

# The manual page, from the program's own --help and --version, which answer
# without a display; dated by the release, so a rebuild gives the same page.
find_program(HELP2MAN help2man REQUIRED)
execute_process(COMMAND date -u -d ${ORVANTA_RELEASE_DATE} +%s OUTPUT_VARIABLE RELEASE_EPOCH
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(APP_MANUAL ${CMAKE_CURRENT_BINARY_DIR}/orvanta.1)
add_custom_command(OUTPUT ${APP_MANUAL}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 SOURCE_DATE_EPOCH=${RELEASE_EPOCH}
            ${HELP2MAN} --no-info --no-discard-stderr --section 1 --locale C.UTF-8
            --name "make subtitles for videos with a speech-to-text service"
            --include ${CMAKE_CURRENT_SOURCE_DIR}/data/orvanta.h2m
            --output ${APP_MANUAL} $<TARGET_FILE:orvanta>
    DEPENDS orvanta ${CMAKE_CURRENT_SOURCE_DIR}/data/orvanta.h2m VERBATIM)
orvanta_manual_page(${APP_MANUAL} app)
add_custom_target(app-manual ALL DEPENDS ${APP_MANUAL}.gz)
