# Makes the compliance scripts of compliance-scripts.cmake's table in FOLDER:
# each template with the shared part and its wanted state put in.
#
#   cmake -DFOLDER=DIR -P make-scripts.cmake

include("${CMAKE_CURRENT_LIST_DIR}/compliance-scripts.cmake")
file(READ "${CMAKE_CURRENT_LIST_DIR}/common.ps1.part" EmpctlCommon)
file(MAKE_DIRECTORY "${FOLDER}")
foreach(EmpctlRow IN LISTS EMPCTL_COMPLIANCE_TABLE)
  string(REGEX MATCH "^([^|]+)\\|([^|]+)\\|(.*)$" EmpctlFields "${EmpctlRow}")
  set(EmpctlName "${CMAKE_MATCH_1}")
  set(EmpctlTemplate "${CMAKE_MATCH_2}")
  set(EmpctlState "${CMAKE_MATCH_3}")
  file(READ "${CMAKE_CURRENT_LIST_DIR}/${EmpctlTemplate}" EmpctlText)
  string(FIND "${EmpctlText}" "@EMPCTL_WANTED_STATE@" EmpctlWantsState)
  if(NOT EmpctlWantsState EQUAL -1 AND NOT EmpctlState MATCHES "^(Enabled|Disabled)$")
    message(FATAL_ERROR "make-scripts.cmake: ${EmpctlName} wants a state, Enabled or Disabled, not '${EmpctlState}'")
  endif()
  string(REPLACE "@EMPCTL_COMPLIANCE_COMMON@\n" "${EmpctlCommon}" EmpctlText "${EmpctlText}")
  string(REPLACE "@EMPCTL_WANTED_STATE@" "${EmpctlState}" EmpctlText "${EmpctlText}")
  if(EmpctlText MATCHES "@EMPCTL_[A-Z_]*@")
    message(FATAL_ERROR "make-scripts.cmake: ${EmpctlTemplate} holds ${CMAKE_MATCH_0}, which nothing fills in")
  endif()
  file(WRITE "${FOLDER}/${EmpctlName}" "${EmpctlText}")
endforeach()
