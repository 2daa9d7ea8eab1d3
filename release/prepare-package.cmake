# Run by CPack on the staged release files (made by prepare-release-files.cmake),
# before they are zipped: gives them and their folders the release's file
# time, so that the same source always gives the same zip.
file(STRINGS "${CPACK_EMPCTL_EPOCH_FILE}" EmpctlEpoch LIMIT_COUNT 1)
set(EmpctlStaged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT EXISTS "${EmpctlStaged}/empctl.exe")
  message(FATAL_ERROR "no staged program at ${EmpctlStaged}/empctl.exe")
endif()
file(GLOB_RECURSE EmpctlFiles LIST_DIRECTORIES true "${EmpctlStaged}/*")
execute_process(COMMAND touch -h -d "@${EmpctlEpoch}" "${EmpctlStaged}" ${EmpctlFiles}
                COMMAND_ERROR_IS_FATAL ANY)
