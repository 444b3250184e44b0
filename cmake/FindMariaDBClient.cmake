# Finds MariaDB Connector/C (Debian: libmariadb-dev), which ships pkg-config files
# and mariadb_config but no CMake package.
#
# Defines the imported target MariaDB::Client and MariaDBClient_PLUGIN_DIR, the folder
# the client's authentication plugins were installed to.

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(PC_MARIADB QUIET libmariadb)
endif()

find_path(MariaDBClient_INCLUDE_DIR mysql.h
  HINTS ${PC_MARIADB_INCLUDE_DIRS}
  PATH_SUFFIXES mariadb)
find_library(MariaDBClient_LIBRARY NAMES mariadb libmariadb
  HINTS ${PC_MARIADB_LIBRARY_DIRS})
find_program(MariaDBClient_CONFIG mariadb_config)

if(MariaDBClient_CONFIG AND NOT MariaDBClient_PLUGIN_DIR)
  execute_process(COMMAND "${MariaDBClient_CONFIG}" --plugindir
    OUTPUT_VARIABLE _plugin_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(MariaDBClient_PLUGIN_DIR "${_plugin_dir}" CACHE PATH "Connector/C plugin folder")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MariaDBClient
  REQUIRED_VARS MariaDBClient_LIBRARY MariaDBClient_INCLUDE_DIR
  VERSION_VAR PC_MARIADB_VERSION)

if(MariaDBClient_FOUND AND NOT TARGET MariaDB::Client)
  add_library(MariaDB::Client UNKNOWN IMPORTED)
  set_target_properties(MariaDB::Client PROPERTIES
    IMPORTED_LOCATION "${MariaDBClient_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${MariaDBClient_INCLUDE_DIR}")
endif()
mark_as_advanced(MariaDBClient_INCLUDE_DIR MariaDBClient_LIBRARY MariaDBClient_CONFIG)
