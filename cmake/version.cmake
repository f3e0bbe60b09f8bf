# The build's version: the first seven hex digits of the source revision, "dev" outside a
# checkout. It reaches the code through one generated header,
# build/version/generated/build_version.hpp, rewritten only when the text changes, so a new
# revision recompiles only its includers.
execute_process(
  COMMAND git rev-parse --short=7 HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE MORVANE_REVISION
  OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET
  RESULT_VARIABLE _rev_result)
if(NOT _rev_result EQUAL 0 OR MORVANE_REVISION STREQUAL "")
  set(MORVANE_REVISION "dev")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_version.hpp.in
               ${CMAKE_BINARY_DIR}/version/generated/build_version.hpp @ONLY)
add_library(morvane_version INTERFACE)
target_include_directories(morvane_version INTERFACE ${CMAKE_BINARY_DIR}/version)
