# What operators install: the Debian package (`cpack -G DEB` in a Linux build) and the
# Windows zip (`cpack -G ZIP` in the Windows build), both from the install rules here.

set(CPACK_PACKAGE_NAME create-admin)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The create-admin authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "make sure a MySQL database holds the application's admin account")
# The Windows program is stripped when linked: stripping it again would stamp it with
# the time.
if(NOT WIN32)
  set(CPACK_STRIP_FILES ON)
endif()
# Every package gets its SBOM and a SHA256SUMS beside it.
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/WriteSbom.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/WriteChecksums.cmake")
set(CPACK_CREATE_ADMIN_SBOM_SCRIPT "${PROJECT_SOURCE_DIR}/packaging/sbom/sbom.py")
if(WIN32)
  set(CPACK_CREATE_ADMIN_SBOM_KIND windows)
else()
  set(CPACK_CREATE_ADMIN_SBOM_KIND deb)
endif()
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The notices, with the exact versions of what this build links appended.
set(notices "${PROJECT_BINARY_DIR}/THIRD_PARTY_NOTICES.txt")
file(READ "${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES.md" notices_text)
if(WIN32)
  set(linked g++-mingw-w64-x86-64-posix mingw-w64-common)
else()
  set(linked libmariadb3 libssl3 libstdc++6 libc6)
endif()
execute_process(COMMAND dpkg-query -W "-f=- Debian source package \${source:Package} \${source:Version}\\n"
    ${linked}
  OUTPUT_VARIABLE versions ERROR_QUIET)
string(APPEND notices_text "\n## Versions this build was made with\n\n${versions}")
if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/ConnectorCFacts.cmake")
  string(APPEND notices_text
    "- MariaDB Connector/C: upstream commit ${CONNECTOR_C_COMMIT} (${CONNECTOR_C_VERSION})\n")
endif()
file(WRITE "${notices}" "${notices_text}")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "create-admin-${PROJECT_VERSION}-windows-x64")
  install(TARGETS create-admin RUNTIME DESTINATION .)
  # Text files with Windows line ends, so that every editor shows them as written.
  set(text "${PROJECT_BINARY_DIR}/windows-text")
  function(install_crlf source destination name)
    file(READ "${source}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE "${text}/${destination}/${name}" "${content}")
    install(FILES "${text}/${destination}/${name}" DESTINATION "${destination}")
  endfunction()
  install_crlf("${PROJECT_SOURCE_DIR}/packaging/windows/README.txt" . README.txt)
  install_crlf("${PROJECT_SOURCE_DIR}/LICENSE" . LICENSE.txt)
  install_crlf("${notices}" . THIRD_PARTY_NOTICES.txt)
  # The LGPL: its text, and the Connector/C source the program was linked with.
  if(CREATE_ADMIN_LGPL_TEXT)
    install_crlf("${CREATE_ADMIN_LGPL_TEXT}" . COPYING.LIB.txt)
  endif()
  install(FILES "${PROJECT_SOURCE_DIR}/${CONNECTOR_C_TARBALL}" DESTINATION source)
  install_crlf("${PROJECT_SOURCE_DIR}/packaging/windows/RELINKING.txt" source RELINKING.txt)
  # The licenses of the GCC and mingw-w64 runtime parts linked in statically.
  foreach(package gcc-mingw-w64-base mingw-w64-common)
    if(EXISTS "/usr/share/doc/${package}/copyright")
      install_crlf("/usr/share/doc/${package}/copyright" licenses "${package}.txt")
    endif()
  endforeach()
else()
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
    set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/DebDepends.cmake")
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
endif()

include(CPack)
