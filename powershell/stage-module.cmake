# Lays out the PowerShell module as it ships, in FOLDER, made anew: FILES as
# they are, each PROGRAMS entry ARCHITECTURE=PROGRAM as
# bin/ARCHITECTURE/empctl.exe, and, when a certificate is given, every
# PowerShell file of it (.ps1, .psm1, .psd1, .ps1xml) Authenticode-signed
# (release/sign-file.cmake); every file and folder with the release's time.
#
#   cmake -DFOLDER=DIR [-DOSSLSIGNCODE=... -DSIGN_PKCS12=... -DSIGN_PASSWORD_FILE=...
#         -DSIGN_TIMESTAMP_URL=...] -P BUILD/.../stage-module.cmake
#
# The build's stage-module.cmake (see module-files.cmake) sets FILES,
# PROGRAMS and EPOCH_FILE and includes this script.

include("${CMAKE_CURRENT_LIST_DIR}/../release/sign-file.cmake")
get_filename_component(EmpctlModuleName "${FOLDER}" NAME)
file(STRINGS "${EPOCH_FILE}" EmpctlEpoch LIMIT_COUNT 1)

# Laid out beside the folder first, so that a failure leaves no half module.
set(EmpctlPartial "${FOLDER}.partial")
file(REMOVE_RECURSE "${EmpctlPartial}")
file(MAKE_DIRECTORY "${EmpctlPartial}")
foreach(EmpctlFile IN LISTS FILES)
  get_filename_component(EmpctlName "${EmpctlFile}" NAME)
  file(COPY_FILE "${EmpctlFile}" "${EmpctlPartial}/${EmpctlName}")
endforeach()
foreach(EmpctlProgram IN LISTS PROGRAMS)
  string(REGEX MATCH "^([^=]+)=(.+)$" EmpctlMatched "${EmpctlProgram}")
  file(MAKE_DIRECTORY "${EmpctlPartial}/bin/${CMAKE_MATCH_1}")
  file(COPY_FILE "${CMAKE_MATCH_2}" "${EmpctlPartial}/bin/${CMAKE_MATCH_1}/empctl.exe")
endforeach()

if(SIGN_PKCS12 AND SIGN_PASSWORD_FILE)
  file(GLOB_RECURSE EmpctlScripts "${EmpctlPartial}/*.ps1" "${EmpctlPartial}/*.psm1"
       "${EmpctlPartial}/*.psd1" "${EmpctlPartial}/*.ps1xml")
  foreach(EmpctlScript IN LISTS EmpctlScripts)
    empctl_sign_file("${EmpctlScript}" "${EmpctlModuleName}")
  endforeach()
endif()

file(GLOB_RECURSE EmpctlStaged LIST_DIRECTORIES true "${EmpctlPartial}/*")
execute_process(COMMAND touch -h -d "@${EmpctlEpoch}" "${EmpctlPartial}" ${EmpctlStaged}
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${FOLDER}")
file(RENAME "${EmpctlPartial}" "${FOLDER}")
