# The Debian package: its control fields and install rules. Included by
# packaging/packaging.cmake.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# dpkg-shlibdeps would accept any libmariadb3; the command needs Connector/C 3.3 (its
# restricted login methods), which Debian's libmariadb3 has from MariaDB 10.11 on.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmariadb3 (>= 1:10.11)")
# The verifying TLS modes trust the system's CAs without DB_SSL_CA; TZ names a zone.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, tzdata")
if(NOT CMAKE_CROSSCOMPILING)
  # The other libraries as dpkg-shlibdeps finds them, when CPack runs.
  set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/depends.cmake")
  set(CPACK_CREATE_ADMIN_SHLIBDEPS_PROGRAM "${PROJECT_BINARY_DIR}/cmd/create-admin/create-admin")
  set(CPACK_CREATE_ADMIN_SHLIBDEPS_DIR "${PROJECT_BINARY_DIR}/shlibdeps")
else()
  # dpkg-shlibdeps reads this machine's package database, which holds no arm64
  # libraries: a cross-build takes the dependencies of the native package built from
  # the same sources (ci/stages/arm64.sh; tests/artifacts/arm64-package-check.sh
  # compares the libraries both programs load).
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  if(CREATE_ADMIN_DEB_DEPENDS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CREATE_ADMIN_DEB_DEPENDS}")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
  "The create-admin authors <maintainers@create-admin.example.org>")
# The extended description; CPack puts the summary before it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "create-admin reads its connection settings from the environment, connects to
a MySQL or MariaDB server, and makes sure the application's administrator
account exists: it reports the account it finds, or creates it with a bcrypt
hash of the initial password. It writes only timestamped log lines on
standard error and exits with status 0 or 1.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

install(TARGETS create-admin RUNTIME DESTINATION bin)
# Debian wants the man page and the changelog compressed, reproducibly.
set(doc "${PROJECT_BINARY_DIR}/package-doc")
foreach(file packaging/deb/create-admin.1 packaging/deb/changelog)
  get_filename_component(name "${file}" NAME)
  add_custom_command(OUTPUT "${doc}/${name}.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${doc}"
    COMMAND gzip -9nc "${PROJECT_SOURCE_DIR}/${file}" > "${doc}/${name}.gz"
    DEPENDS "${PROJECT_SOURCE_DIR}/${file}")
endforeach()
# The README, docs/ and the deployment examples, linked as they lie in the package.
file(GLOB_RECURSE pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md"
  "${PROJECT_SOURCE_DIR}/examples/*.yaml" "${PROJECT_SOURCE_DIR}/examples/*.sql")
add_custom_command(OUTPUT "${doc}/pages/README.md.gz"
  COMMAND /usr/bin/python3 -B "${PROJECT_SOURCE_DIR}/packaging/deb/package_docs.py"
    "${PROJECT_SOURCE_DIR}" "${doc}/pages"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/deb/package_docs.py" "${PROJECT_SOURCE_DIR}/README.md"
    ${pages})
add_custom_target(package-doc ALL
  DEPENDS "${doc}/create-admin.1.gz" "${doc}/changelog.gz" "${doc}/pages/README.md.gz")
install(FILES "${doc}/create-admin.1.gz" DESTINATION share/man/man1)
install(FILES "${doc}/changelog.gz" "${PROJECT_SOURCE_DIR}/packaging/deb/copyright" "${notices}"
  DESTINATION share/doc/create-admin)
install(DIRECTORY "${doc}/pages/" DESTINATION share/doc/create-admin)
