# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS): writes SHA256SUMS
# beside them, in the form `sha256sum -c` reads.
set(sums "")
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 "${file}" hash)
  get_filename_component(name "${file}" NAME)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
