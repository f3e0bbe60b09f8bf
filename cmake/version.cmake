# launcherVersion: the first seven hex digits of the source revision, "dev" outside a checkout.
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
