# cmake --install into a fresh prefix, then checks what a desktop needs to find and start Rillow.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed:\n${output}")
endif()

set(expected
  bin/rillow
  share/applications/${APP_ID}.desktop
  share/dbus-1/services/${APP_ID}.service
  share/metainfo/${APP_ID}.metainfo.xml
  share/icons/hicolor/scalable/apps/${APP_ID}.svg
  share/rillow/MANIFEST.tsv
  share/rillow/licenses/ffmpeg-GPL-2.0-or-later.txt
  share/rillow/licenses/freetype-FTL.txt)
foreach(size 16 22 24 32 48 64 128 256 512)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Every licence the manifest names is installed beside it.
file(READ "${PREFIX}/share/rillow/MANIFEST.tsv" manifest)
string(REGEX MATCHALL "\n[^\n]" rows "${manifest}")  # lines after the header
list(LENGTH rows row_count)
file(GLOB licences "${PREFIX}/share/rillow/licenses/*.txt")
list(LENGTH licences licence_count)
if(NOT row_count EQUAL licence_count)
  message(FATAL_ERROR "${row_count} manifest rows but ${licence_count} licence files installed")
endif()

# The entry and the service start the installed binary, wherever the prefix is.
file(READ "${PREFIX}/share/applications/${APP_ID}.desktop" desktop)
if(NOT desktop MATCHES "\nExec=${PREFIX}/bin/rillow %U\n")
  message(FATAL_ERROR "the desktop entry does not start the installed binary:\n${desktop}")
endif()
foreach(type "x-scheme-handler/magnet;" "application/x-bittorrent;" "video/x-matroska;" "audio/flac;")
  string(FIND "${desktop}" "${type}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the desktop entry does not claim ${type}")
  endif()
endforeach()
file(READ "${PREFIX}/share/dbus-1/services/${APP_ID}.service" service)
if(NOT service MATCHES "Name=${APP_ID}\n" OR NOT service MATCHES "Exec=${PREFIX}/bin/rillow\n")
  message(FATAL_ERROR "the D-Bus service does not name the installed binary:\n${service}")
endif()
execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${PREFIX}/share/applications/${APP_ID}.desktop"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed desktop entry does not validate:\n${output}")
endif()

# The desktop database now routes magnet links to Rillow.
file(READ "${PREFIX}/share/applications/mimeinfo.cache" cache)
if(NOT cache MATCHES "x-scheme-handler/magnet=${APP_ID}.desktop;")
  message(FATAL_ERROR "magnet links are not routed to Rillow:\n${cache}")
endif()

execute_process(COMMAND "${PREFIX}/bin/rillow" --version
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output MATCHES "^Rillow [0-9]")
  message(FATAL_ERROR "the installed binary does not run: ${output}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed and checked under ${PREFIX}")
