# Warning flags for the project's own targets only (not for third-party code).
add_library(project_warnings INTERFACE)
if(MSVC)
  target_compile_options(project_warnings INTERFACE /W4 /permissive- /utf-8)
  target_compile_definitions(project_warnings INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN)
else()
  target_compile_options(project_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)
endif()
