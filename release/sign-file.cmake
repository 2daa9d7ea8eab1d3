# Signs one file in place with Authenticode (SHA-256): a program, a
# PowerShell file (.ps1, .psm1, .psd1, .ps1xml) or an MSI. The signature
# says it was made at the release's file time, so the same file signed with
# the same certificate always gives the same bytes; a time-stamp server,
# when one is configured, adds its own time as well (and the bytes differ).
#
#   cmake -DFILE=PATH -DDESCRIPTION=TEXT -DEPOCH_FILE=FILE -DOSSLSIGNCODE=...
#         -DSIGN_PKCS12=... -DSIGN_PASSWORD_FILE=... [-DSIGN_TIMESTAMP_URL=...]
#         -P sign-file.cmake
#
# or, from another script with those variables set, include() it and call
# empctl_sign_file(PATH DESCRIPTION).

function(empctl_sign_file Path Description)
  if(NOT OSSLSIGNCODE OR NOT SIGN_PKCS12 OR NOT SIGN_PASSWORD_FILE OR NOT EPOCH_FILE)
    message(FATAL_ERROR "sign-file.cmake: signing ${Path} needs OSSLSIGNCODE, SIGN_PKCS12, "
                        "SIGN_PASSWORD_FILE and EPOCH_FILE")
  endif()
  file(STRINGS "${EPOCH_FILE}" Epoch LIMIT_COUNT 1)
  set(Timestamp "")
  if(SIGN_TIMESTAMP_URL)
    set(Timestamp -ts "${SIGN_TIMESTAMP_URL}")
  endif()
  # osslsigncode will not write over a file; a failed run leaves the
  # unsigned file as it was.
  set(Signed "${Path}.signed")
  file(REMOVE "${Signed}")
  execute_process(COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${SIGN_PKCS12}"
                          -readpass "${SIGN_PASSWORD_FILE}" -h sha256 -n "${Description}"
                          -time "${Epoch}" ${Timestamp} -in "${Path}" -out "${Signed}"
                  OUTPUT_VARIABLE Output ERROR_VARIABLE Output RESULT_VARIABLE Status)
  if(NOT Status EQUAL 0)
    file(REMOVE "${Signed}")
    message(FATAL_ERROR "sign-file.cmake: osslsigncode could not sign ${Path}:\n${Output}")
  endif()
  file(RENAME "${Signed}" "${Path}")
  message(STATUS "signed ${Path}")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  empctl_sign_file("${FILE}" "${DESCRIPTION}")
endif()
