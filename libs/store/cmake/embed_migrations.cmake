# Script mode: turns the migration files into a C++ source with their bytes and SHA-384 digests.
#   cmake -DMIGRATIONS_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_migrations.cmake
# A file is named <version>_<description with underscores>.sql, e.g. 0003_run_transcript_events.sql.

file(GLOB sql_files LIST_DIRECTORIES false "${MIGRATIONS_DIR}/*.sql")
list(SORT sql_files COMPARE NATURAL)

set(arrays "")
set(entries "")
set(count 0)
foreach(sql_file IN LISTS sql_files)
  get_filename_component(name "${sql_file}" NAME_WE)
  if(NOT name MATCHES "^([0-9]+)_([a-z0-9_]+)$")
    message(FATAL_ERROR "migration file name not of the form <version>_<description>.sql: ${sql_file}")
  endif()
  math(EXPR version "${CMAKE_MATCH_1}")
  string(REPLACE "_" " " description "${CMAKE_MATCH_2}")

  file(READ "${sql_file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  if(hex_length EQUAL 0)
    message(FATAL_ERROR "empty migration file: ${sql_file}")
  endif()
  # Every byte as a \xNN escape, 32 bytes to a line.
  string(REPEAT "[0-9a-f]" 64 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(STRIP "${escaped}" escaped)
  string(REPLACE "\n" "\"\n    \"" escaped "${escaped}")

  file(SHA384 "${sql_file}" digest)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," digest_bytes "${digest}")

  string(APPEND arrays "constexpr char kSql${version}[] =\n    \"${escaped}\";\n\n")
  string(APPEND entries "    Migration{${version}, \"${description}\", std::string_view(kSql${version}, sizeof(kSql${version}) - 1),\n              {${digest_bytes}}},\n")
  math(EXPR count "${count} + 1")
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "no migration files in ${MIGRATIONS_DIR}")
endif()

set(content "// Generated at build time from libs/store/migrations; edit the .sql files instead.\n\
#include \"embedded_migrations.hpp\"\n\
\n\
namespace vandrels::store::detail {\n\
\n\
namespace {\n\
\n\
${arrays}}  // namespace\n\
\n\
const std::array<Migration, ${count}> kEmbeddedMigrations = {\n\
${entries}};\n\
\n\
std::span<const Migration> embedded_migration_set() { return kEmbeddedMigrations; }\n\
\n\
}  // namespace vandrels::store::detail\n")

file(WRITE "${OUTPUT}" "${content}")
