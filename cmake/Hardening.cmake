# The hardening Debian builds its packages with (dpkg-buildflags), for the package
# presets: the flags every architecture takes, then each architecture's own.
option(CREATE_ADMIN_HARDEN "Compile and link as Debian hardens its packages" OFF)
if(CREATE_ADMIN_HARDEN)
  add_compile_options(-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    add_compile_options(-fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    add_compile_options(-mbranch-protection=standard)
  endif()
  add_link_options(-Wl,-z,relro,-z,now)
endif()
