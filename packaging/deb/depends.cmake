# Run by CPack before it packs (CPACK_PROJECT_CONFIG_FILE): completes the Debian
# package's Depends with what dpkg-shlibdeps finds the program needs, libmariadb3
# left out there, since Depends already names it at the version the command needs
# (dpkg-shlibdeps would add it a second time, at the soname's minimum).
if(NOT CPACK_GENERATOR STREQUAL "DEB" OR NOT CPACK_CREATE_ADMIN_SHLIBDEPS_PROGRAM)
  return()
endif()
set(work "${CPACK_CREATE_ADMIN_SHLIBDEPS_DIR}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control"
  "Source: create-admin\n\nPackage: create-admin\nArchitecture: any\n")
execute_process(
  COMMAND dpkg-shlibdeps -O -xlibmariadb3 "${CPACK_CREATE_ADMIN_SHLIBDEPS_PROGRAM}"
  WORKING_DIRECTORY "${work}"
  OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed OR NOT found MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" found "${found}")
string(STRIP "${found}" found)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${found}")
