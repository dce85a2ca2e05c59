# Embeds the migration steps of the service program, gzip-compressed, into a
# generated source file. The steps are compressed at build time, so editing a
# .sql file only needs a rebuild.
file(GLOB DORVANE_MIGRATION_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/cmd/program/migrations/*.sql)
list(SORT DORVANE_MIGRATION_FILES)

string(REPLACE ";" "|" _migration_inputs "${DORVANE_MIGRATION_FILES}")
set(_embedded_cpp ${CMAKE_BINARY_DIR}/generated/embedded_migrations.cpp)
add_custom_command(
  OUTPUT ${_embedded_cpp}
  COMMAND ${CMAKE_COMMAND}
    -DINPUTS=${_migration_inputs}
    -DWORK_DIR=${CMAKE_BINARY_DIR}/generated/migrations_gz
    -DOUTPUT=${_embedded_cpp}
    -P ${CMAKE_SOURCE_DIR}/cmake/embed_gzip.cmake
  DEPENDS ${DORVANE_MIGRATION_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_gzip.cmake
  COMMENT "Embedding gzip-compressed migration steps"
  VERBATIM)
set(DORVANE_EMBEDDED_SOURCES ${_embedded_cpp})
