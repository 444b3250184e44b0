# Cross-compiles for Linux arm64 with Debian's cross compiler (g++-aarch64-linux-gnu)
# against Debian 12's arm64 libraries and headers, unpacked into a folder by
# `ci/provision/rootfs.sh arm64-build` and named by CREATE_ADMIN_ARM64_ROOT. Test programs
# run under qemu-user with that folder as their root for libraries and plugins.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT CREATE_ADMIN_ARM64_ROOT)
  set(CREATE_ADMIN_ARM64_ROOT "$ENV{CREATE_ADMIN_ARM64_ROOT}")
endif()
if(NOT IS_DIRECTORY "${CREATE_ADMIN_ARM64_ROOT}/usr/include/mariadb")
  message(FATAL_ERROR "CREATE_ADMIN_ARM64_ROOT must name the folder that "
    "`ci/provision/rootfs.sh arm64-build` makes")
endif()
set(CREATE_ADMIN_ARM64_ROOT "${CREATE_ADMIN_ARM64_ROOT}" CACHE PATH "arm64 libraries and headers")
set(CMAKE_SYSROOT "${CREATE_ADMIN_ARM64_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "${CREATE_ADMIN_ARM64_ROOT}")

# Where Debian's arm64 libmariadb3 keeps its login plugins on the machines it runs on.
set(MariaDBClient_PLUGIN_DIR /usr/lib/aarch64-linux-gnu/libmariadb3/plugin
  CACHE PATH "Connector/C plugin folder")
