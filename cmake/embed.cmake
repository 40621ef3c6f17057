# embed_files(OUTPUT <cpp> ENTRIES <SYMBOL> <file>... DIRECTORIES <SYMBOL> <base dir>...)
# Writes a C++ source that holds each file as a byte array. Single files become
# `std::span<const unsigned char> SYMBOL`; directories become a span of `EmbeddedFile`
# named by their path relative to the base directory, sorted by that path.
function(embed_files)
  cmake_parse_arguments(EMB "" "OUTPUT" "ENTRIES;DIRECTORIES" ${ARGN})
  set(manifest "")
  set(deps "")
  list(LENGTH EMB_ENTRIES n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET EMB_ENTRIES ${i} sym)
    list(GET EMB_ENTRIES ${j} file)
    string(APPEND manifest "FILE|${sym}|${file}\n")
    list(APPEND deps ${file})
  endforeach()
  list(LENGTH EMB_DIRECTORIES n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET EMB_DIRECTORIES ${i} sym)
    list(GET EMB_DIRECTORIES ${j} base)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${base}/*)
    list(FILTER files EXCLUDE REGEX "/\\.[^/]*$")
    list(SORT files)
    string(APPEND manifest "DIR|${sym}|${base}\n")
    foreach(f IN LISTS files)
      string(APPEND manifest "MEMBER|${sym}|${f}\n")
      list(APPEND deps ${f})
    endforeach()
  endforeach()
  set(manifest_file ${CMAKE_BINARY_DIR}/generated/embed_manifest.txt)
  file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}")
  add_custom_command(
    OUTPUT ${EMB_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -DOUTPUT=${EMB_OUTPUT}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${deps} ${manifest_file} ${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding assets"
    VERBATIM)
endfunction()
