# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS): writes SHA256SUMS
# beside them and their SBOMs, in the form `sha256sum -c` reads.
set(sums "")
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${file}" NAME)
  foreach(listed "${file}" "${CPACK_PACKAGE_DIRECTORY}/${name}.cdx.json")
    if(EXISTS "${listed}")
      file(SHA256 "${listed}" hash)
      get_filename_component(name "${listed}" NAME)
      string(APPEND sums "${hash}  ${name}\n")
    endif()
  endforeach()
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
