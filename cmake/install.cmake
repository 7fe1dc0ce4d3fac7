# What `cmake --install` puts on a Linux desktop: the program, its app-menu entry, its icons in
# the hicolor theme and its AppStream metainfo. The program itself reads nothing from here or
# from the source tree at run time; its page, manifest and icons are compiled in.

include(GNUInstallDirs)

set(KESTROVA_APP_ID com.kestrova.app)
# The date of the release named by the project's version, for the metainfo's release entry.
set(KESTROVA_RELEASE_DATE 2026-12-16)

install(TARGETS kestrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_SOURCE_DIR}/data/${KESTROVA_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

configure_file(${CMAKE_SOURCE_DIR}/data/${KESTROVA_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/data/${KESTROVA_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/data/${KESTROVA_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

file(GLOB KESTROVA_ICON_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/manifest/icons/*.png)
foreach(icon ${KESTROVA_ICON_FILES})
  get_filename_component(size ${icon} NAME_WE)
  install(FILES ${icon}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${KESTROVA_APP_ID}.png)
endforeach()
