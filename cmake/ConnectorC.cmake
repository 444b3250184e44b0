# Builds MariaDB Connector/C from the upstream snapshot in third_party/ on its own,
# into <build>/install, in the flavour CREATE_ADMIN_CONNECTOR_C names:
#
#   openssl   as upstream and vcpkg give it: a shared library with OpenSSL, certificate
#             verification on by default, the login plugins as loadable modules (the
#             Linux tests against upstream's defaults)
#   schannel  a static library with Schannel and the login plugins the command allows
#             built in (the Windows program, cross-built with mingw-w64)
#
# The presets connector-c-3.4 and connector-c-windows choose them; the builds that
# link the library name the install folder.
include(ExternalProject)

include("${CMAKE_CURRENT_LIST_DIR}/ConnectorCFacts.cmake")

set(source "${CMAKE_BINARY_DIR}/src")
set(install "${CMAKE_BINARY_DIR}/install")
# Only what the command's logins and tests need: no GSSAPI or remote I/O.
set(common_args
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${install} -DWITH_UNIT_TESTS=OFF
  -DWITH_CURL=OFF -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=OFF -DCLIENT_PLUGIN_REMOTE_IO=OFF)

if(CREATE_ADMIN_CONNECTOR_C STREQUAL "openssl")
  ExternalProject_Add(connector-c
    URL "${PROJECT_SOURCE_DIR}/${CONNECTOR_C_TARBALL}"
    DOWNLOAD_EXTRACT_TIMESTAMP OFF
    SOURCE_DIR "${source}"
    CMAKE_ARGS ${common_args} -DWITH_SSL=OPENSSL -DWITH_EXTERNAL_ZLIB=ON
      -DCLIENT_PLUGIN_PARSEC=DYNAMIC)
elseif(CREATE_ADMIN_CONNECTOR_C STREQUAL "schannel")
  # The login plugins the command allows besides the native one are built in (the
  # clear-text one for token logins, which the command allows only when asked); every
  # other login plugin is left out. The named-pipe and shared-memory transports cannot
  # be switched off: as loadable modules they are simply never built, since only the
  # static library is, which is gathered with the headers and the LGPL's text by hand.
  ExternalProject_Add(connector-c
    URL "${PROJECT_SOURCE_DIR}/${CONNECTOR_C_TARBALL}"
    DOWNLOAD_EXTRACT_TIMESTAMP OFF
    SOURCE_DIR "${source}"
    CMAKE_ARGS ${common_args} -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DCMAKE_C_FLAGS=-ffile-prefix-map=${source}=connector-c -DWITH_SSL=SCHANNEL
      -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC
      -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC -DCLIENT_PLUGIN_PARSEC=STATIC
      -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC
      -DCLIENT_PLUGIN_DIALOG=OFF -DCLIENT_PLUGIN_PVIO_NPIPE=DYNAMIC
      -DCLIENT_PLUGIN_PVIO_SHMEM=DYNAMIC
    BUILD_COMMAND "${CMAKE_COMMAND}" --build <BINARY_DIR> --target mariadbclient
    INSTALL_COMMAND "${CMAKE_COMMAND}" -E make_directory "${install}/include" "${install}/lib"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${source}/include" "${install}/include"
    COMMAND sh -c "cp <BINARY_DIR>/include/*.h '${install}/include/'"
    COMMAND "${CMAKE_COMMAND}" -E copy <BINARY_DIR>/libmariadb/libmariadbclient.a "${install}/lib/"
    COMMAND "${CMAKE_COMMAND}" -E copy "${source}/COPYING.LIB" "${install}/")
else()
  message(FATAL_ERROR "CREATE_ADMIN_CONNECTOR_C is openssl or schannel, not \"${CREATE_ADMIN_CONNECTOR_C}\"")
endif()
