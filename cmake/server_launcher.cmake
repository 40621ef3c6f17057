# Builds the server launcher archive from assets/server-launcher (Java 8 class files).
# SERVER_LAUNCHER_JAR_FILE names the archive that is compiled into the program.
#
# The jar tool would write its own manifest (with a "Created-By" line); the launcher's manifest
# head must be exactly assets/server-launcher/MANIFEST.MF, so the archive is packed without a
# generated manifest and that file goes in as META-INF/MANIFEST.MF, first. A fixed entry date
# keeps the archive the same from build to build.
set(SERVER_LAUNCHER_SOURCES
  ${CMAKE_SOURCE_DIR}/assets/server-launcher/src/net/valdrunmc/server_launcher/JsonReader.java
  ${CMAKE_SOURCE_DIR}/assets/server-launcher/src/net/valdrunmc/server_launcher/ServerLauncher.java)
set(SERVER_LAUNCHER_JAR_FILE ${CMAKE_BINARY_DIR}/generated/server-launcher.jar)
set(SERVER_LAUNCHER_MANIFEST ${CMAKE_SOURCE_DIR}/assets/server-launcher/MANIFEST.MF)
set(launcher_stage ${CMAKE_BINARY_DIR}/generated/server-launcher-stage)
add_custom_command(
  OUTPUT ${SERVER_LAUNCHER_JAR_FILE}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${launcher_stage} ${SERVER_LAUNCHER_JAR_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${launcher_stage}/META-INF
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 8 -Xlint:all,-options -Werror -encoding UTF-8
          -d ${launcher_stage} ${SERVER_LAUNCHER_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E copy ${SERVER_LAUNCHER_MANIFEST} ${launcher_stage}/META-INF/MANIFEST.MF
  COMMAND ${Java_JAR_EXECUTABLE} --create --no-manifest --date=1980-02-01T00:00:00Z
          --file ${SERVER_LAUNCHER_JAR_FILE}
          -C ${launcher_stage} META-INF/MANIFEST.MF -C ${launcher_stage} net
  DEPENDS ${SERVER_LAUNCHER_SOURCES} ${SERVER_LAUNCHER_MANIFEST}
  COMMENT "Building the server launcher archive"
  VERBATIM)
