# Runs at install time (install(CODE)): writes the desktop entry and the D-Bus service with the
# installed binary's path under the prefix in effect now, installs them, and refreshes the
# desktop database when installing straight into a prefix (not into a DESTDIR for packaging).
if(IS_ABSOLUTE "${RILLOW_BINDIR}")
  set(RILLOW_BINARY "${RILLOW_BINDIR}/rillow")
else()
  set(RILLOW_BINARY "${CMAKE_INSTALL_PREFIX}/${RILLOW_BINDIR}/rillow")
endif()
file(MAKE_DIRECTORY "${RILLOW_STAGING}")
configure_file("${RILLOW_DESKTOP_SOURCE}/${RILLOW_APP_ID}.desktop.in"
  "${RILLOW_STAGING}/${RILLOW_APP_ID}.desktop" @ONLY)
configure_file("${RILLOW_DESKTOP_SOURCE}/${RILLOW_APP_ID}.service.in"
  "${RILLOW_STAGING}/${RILLOW_APP_ID}.service" @ONLY)
file(INSTALL "${RILLOW_STAGING}/${RILLOW_APP_ID}.desktop"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/${RILLOW_DATADIR}/applications")
file(INSTALL "${RILLOW_STAGING}/${RILLOW_APP_ID}.service"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/${RILLOW_DATADIR}/dbus-1/services")

if("$ENV{DESTDIR}" STREQUAL "")
  find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
  if(UPDATE_DESKTOP_DATABASE)
    execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" -q
      "${CMAKE_INSTALL_PREFIX}/${RILLOW_DATADIR}/applications")
  endif()
  find_program(GTK_UPDATE_ICON_CACHE gtk-update-icon-cache)
  if(GTK_UPDATE_ICON_CACHE AND EXISTS "${CMAKE_INSTALL_PREFIX}/${RILLOW_DATADIR}/icons/hicolor/index.theme")
    execute_process(COMMAND "${GTK_UPDATE_ICON_CACHE}" -q -t
      "${CMAKE_INSTALL_PREFIX}/${RILLOW_DATADIR}/icons/hicolor")
  endif()
endif()
