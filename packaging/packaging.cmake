# What operators install: the Debian package (`cpack -G DEB` in a Linux build,
# deb/deb.cmake) and the Windows zip (`cpack -G ZIP` in the Windows build,
# windows/zip.cmake), each with its SBOM and checksums (sbom/). Included from the top
# of the project, where CPack writes its configuration.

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
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/sbom/write_sbom.cmake"
  "${CMAKE_CURRENT_LIST_DIR}/sbom/write_checksums.cmake")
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
  include("${PROJECT_SOURCE_DIR}/cmake/ConnectorCFacts.cmake")
  string(APPEND notices_text
    "- MariaDB Connector/C: upstream commit ${CONNECTOR_C_COMMIT} (${CONNECTOR_C_VERSION})\n")
endif()
file(WRITE "${notices}" "${notices_text}")

if(WIN32)
  include("${CMAKE_CURRENT_LIST_DIR}/windows/zip.cmake")
else()
  include("${CMAKE_CURRENT_LIST_DIR}/deb/deb.cmake")
endif()

include(CPack)
