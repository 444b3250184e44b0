# The upstream Connector/C snapshot's facts (CONNECTOR_C_VERSION, CONNECTOR_C_COMMIT,
# CONNECTOR_C_TARBALL, ...), set in the including scope from the one file that names
# them.
file(STRINGS "${PROJECT_SOURCE_DIR}/third_party/connector-c.env" facts REGEX "^CONNECTOR_C_")
foreach(fact IN LISTS facts)
  string(REGEX MATCH "^([A-Z_]+)=(.*)$" ignored "${fact}")
  set(${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
