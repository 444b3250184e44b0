# Finds MariaDB Connector/C (Debian: libmariadb-dev), which ships pkg-config files
# and mariadb_config but no CMake package.
#
# Defines the imported target MariaDB::Client and MariaDBClient_PLUGIN_DIR, the folder
# the client's authentication plugins were installed to. A static Windows build of the
# library, with its plugins built in, is named by MariaDBClient_INCLUDE_DIR,
# MariaDBClient_LIBRARY and an empty MariaDBClient_PLUGIN_DIR.

# A native Windows build takes the library from vcpkg (see vcpkg.json). Its port
# builds caching_sha2_password and sha256_password in, but client_ed25519 only as a
# loadable module: MariaDBClient_PLUGIN_DLLS lists the modules to put in the "plugin"
# folder beside the program, the one folder the program lets the library load from.
if(WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT MariaDBClient_LIBRARY)
  find_package(unofficial-libmariadb CONFIG QUIET)
  if(unofficial-libmariadb_FOUND)
    if(NOT TARGET MariaDB::Client)
      add_library(MariaDB::Client INTERFACE IMPORTED)
      target_link_libraries(MariaDB::Client INTERFACE unofficial::libmariadb)
    endif()
    set(MariaDBClient_PLUGIN_DIR "" CACHE PATH "Connector/C plugin folder")
    file(GLOB MariaDBClient_PLUGIN_DLLS
      "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/plugins/libmariadb/client_ed25519.dll")
    set(MariaDBClient_FOUND TRUE)
    return()
  endif()
endif()

find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT CMAKE_CROSSCOMPILING)
  pkg_check_modules(PC_MARIADB QUIET libmariadb)
endif()

find_path(MariaDBClient_INCLUDE_DIR mysql.h
  HINTS ${PC_MARIADB_INCLUDE_DIRS}
  PATH_SUFFIXES mariadb)
find_library(MariaDBClient_LIBRARY NAMES mariadb libmariadb
  HINTS ${PC_MARIADB_LIBRARY_DIRS})
find_program(MariaDBClient_CONFIG mariadb_config)

if(MariaDBClient_CONFIG AND NOT DEFINED MariaDBClient_PLUGIN_DIR AND NOT CMAKE_CROSSCOMPILING)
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
  if(WIN32)
    # What the static library needs from Windows: sockets, Schannel and CNG for the
    # RSA and SHA-2 of the logins.
    set_property(TARGET MariaDB::Client PROPERTY INTERFACE_LINK_LIBRARIES
      ws2_32 secur32 crypt32 bcrypt ncrypt shlwapi advapi32)
  endif()
endif()
mark_as_advanced(MariaDBClient_INCLUDE_DIR MariaDBClient_LIBRARY MariaDBClient_CONFIG)
