# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS), before the
# checksums: writes each package's CycloneDX SBOM beside it, <package>.cdx.json
# (packaging/sbom/sbom.py; the same bytes for the same package).
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${file}" NAME)
  execute_process(
    COMMAND /usr/bin/python3 "${CPACK_CREATE_ADMIN_SBOM_SCRIPT}" "${CPACK_CREATE_ADMIN_SBOM_KIND}"
      "${file}" "${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "no SBOM for ${file}")
  endif()
endforeach()
