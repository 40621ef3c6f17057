# Builds the server launcher archive from assets/server-launcher/src (Java 8 class files).
# SERVER_LAUNCHER_JAR_FILE names the archive that is compiled into the program.
file(GLOB_RECURSE SERVER_LAUNCHER_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/assets/server-launcher/src/*.java)
set(SERVER_LAUNCHER_JAR_FILE ${CMAKE_BINARY_DIR}/generated/server-launcher.jar)
set(SERVER_LAUNCHER_MANIFEST ${CMAKE_SOURCE_DIR}/assets/server-launcher/MANIFEST.MF)
set(launcher_classes ${CMAKE_BINARY_DIR}/generated/server-launcher-classes)
if(SERVER_LAUNCHER_SOURCES)
  add_custom_command(
    OUTPUT ${SERVER_LAUNCHER_JAR_FILE}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${launcher_classes}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${launcher_classes}
    COMMAND ${Java_JAVAC_EXECUTABLE} --release 8 -nowarn -Xlint:-options -encoding UTF-8
            -d ${launcher_classes} ${SERVER_LAUNCHER_SOURCES}
    COMMAND ${Java_JAR_EXECUTABLE} --create --file ${SERVER_LAUNCHER_JAR_FILE}
            --manifest ${SERVER_LAUNCHER_MANIFEST} -C ${launcher_classes} .
    DEPENDS ${SERVER_LAUNCHER_SOURCES} ${SERVER_LAUNCHER_MANIFEST}
    COMMENT "Building the server launcher archive"
    VERBATIM)
else()
  file(WRITE ${SERVER_LAUNCHER_JAR_FILE} "")
endif()
