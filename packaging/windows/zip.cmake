# The Windows zip: the program, its README and notices with Windows line ends, and
# the LGPL's sources. Included by packaging/packaging.cmake.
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
