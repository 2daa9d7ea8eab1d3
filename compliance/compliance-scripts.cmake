# The compliance scripts that Configuration Manager, Intune and RMM tools run,
# as the Windows zips ship them (compliance/) and the PowerShell tests run
# them. An agent takes each script alone, so each holds all it needs; four of
# them differ only in the state they want, and all five find the module and
# end the same way. So each is made from its kind's template with that shared
# part (common.ps1.part) and its state put in: a fix is made once, and each
# script still names its state once, at its top, for a site to copy and
# change. Included by the top-level CMakeLists.txt, and by make-scripts.cmake
# for the table.

set(EMPCTL_COMPLIANCE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
# NAME|TEMPLATE|WANTED-STATE, one script a row (no state: it wants none).
set(EMPCTL_COMPLIANCE_TABLE
    "Detect-EmpCom2Disabled.ps1|Detect-EmpCom2.ps1.in|Disabled"
    "Detect-EmpCom2Enabled.ps1|Detect-EmpCom2.ps1.in|Enabled"
    "Remediate-EmpCom2Disabled.ps1|Remediate-EmpCom2.ps1.in|Disabled"
    "Remediate-EmpCom2Enabled.ps1|Remediate-EmpCom2.ps1.in|Enabled"
    "Get-EmpCom2State.ps1|Get-EmpCom2State.ps1.in|")

# empctl_add_compliance_scripts(TARGET FOLDER)
#
# Adds TARGET, which makes the scripts in FOLDER, again whenever a template,
# the shared part or the table changes; sets TARGET_FILES to their paths.
function(empctl_add_compliance_scripts Target Folder)
  set(Scripts)
  set(Sources ${EMPCTL_COMPLIANCE_SOURCE_DIR}/common.ps1.part
              ${EMPCTL_COMPLIANCE_SOURCE_DIR}/compliance-scripts.cmake
              ${EMPCTL_COMPLIANCE_SOURCE_DIR}/make-scripts.cmake)
  foreach(Row IN LISTS EMPCTL_COMPLIANCE_TABLE)
    string(REGEX MATCH "^([^|]+)\\|([^|]+)\\|" Fields "${Row}")
    list(APPEND Scripts ${Folder}/${CMAKE_MATCH_1})
    list(APPEND Sources ${EMPCTL_COMPLIANCE_SOURCE_DIR}/${CMAKE_MATCH_2})
  endforeach()
  list(REMOVE_DUPLICATES Sources)
  add_custom_command(OUTPUT ${Scripts}
                     COMMAND ${CMAKE_COMMAND} -DFOLDER=${Folder}
                             -P ${EMPCTL_COMPLIANCE_SOURCE_DIR}/make-scripts.cmake
                     DEPENDS ${Sources}
                     COMMENT "Making the compliance scripts in ${Folder}"
                     VERBATIM)
  add_custom_target(${Target} ALL DEPENDS ${Scripts})
  set(${Target}_FILES ${Scripts} PARENT_SCOPE)
endfunction()
