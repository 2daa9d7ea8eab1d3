# Makes the files a release ships, in FOLDER: the programs stripped and, when
# a certificate is configured, signed, the documents beside them (the DSC
# resource manifest, README, licence) as they are, and the COMPLIANCE scripts
# in FOLDER/compliance, signed too; every one with the release's file time.
# The zip and the MSI both take them from there, so both carry the same
# programs.
#
#   cmake -DPROGRAMS=EXE;... -DDOCUMENTS=FILE;... -DREADME=FILE [-DCOMPLIANCE=PS1;...]
#         -DFOLDER=DIR -DEPOCH_FILE=FILE -DSTRIP=STRIP [-DOSSLSIGNCODE=... -DSIGN_PKCS12=...
#         -DSIGN_PASSWORD_FILE=... -DSIGN_TIMESTAMP_URL=...] -P prepare-release-files.cmake
#
# DOCUMENTS keep their names; README becomes README.md, whatever its name.

include("${CMAKE_CURRENT_LIST_DIR}/sign-file.cmake")
file(STRINGS "${EPOCH_FILE}" EmpctlEpoch LIMIT_COUNT 1)
file(MAKE_DIRECTORY "${FOLDER}")
set(EmpctlFiles)

foreach(EmpctlSource IN LISTS PROGRAMS)
  get_filename_component(EmpctlProgramName "${EmpctlSource}" NAME)
  get_filename_component(EmpctlSigningName "${EmpctlSource}" NAME_WE)
  set(EmpctlProgram "${FOLDER}/${EmpctlProgramName}")
  set(EmpctlPartial "${EmpctlProgram}.partial")
  file(REMOVE "${EmpctlPartial}" "${EmpctlPartial}.signed")

  # strip writes the PE time stamp, from SOURCE_DATE_EPOCH when it is set.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${EmpctlEpoch}
                          "${STRIP}" --strip-all -o "${EmpctlPartial}" "${EmpctlSource}"
                  COMMAND_ERROR_IS_FATAL ANY)

  # Signed after stripping: stripping would break the signature.
  if(SIGN_PKCS12 AND SIGN_PASSWORD_FILE)
    empctl_sign_file("${EmpctlPartial}" "${EmpctlSigningName}")
  endif()
  file(RENAME "${EmpctlPartial}" "${EmpctlProgram}")
  list(APPEND EmpctlFiles "${EmpctlProgram}")
endforeach()

foreach(EmpctlDocument IN LISTS DOCUMENTS)
  get_filename_component(EmpctlName "${EmpctlDocument}" NAME)
  file(COPY_FILE "${EmpctlDocument}" "${FOLDER}/${EmpctlName}")
  list(APPEND EmpctlFiles "${FOLDER}/${EmpctlName}")
endforeach()
file(COPY_FILE "${README}" "${FOLDER}/README.md")
list(APPEND EmpctlFiles "${FOLDER}/README.md")

# Laid out beside the folder first, so that a failed signing leaves no
# unsigned script where a signed one is expected.
set(EmpctlCompliance "${FOLDER}/compliance")
file(REMOVE_RECURSE "${EmpctlCompliance}.partial")
if(COMPLIANCE)
  file(MAKE_DIRECTORY "${EmpctlCompliance}.partial")
endif()
foreach(EmpctlScript IN LISTS COMPLIANCE)
  get_filename_component(EmpctlName "${EmpctlScript}" NAME)
  get_filename_component(EmpctlSigningName "${EmpctlScript}" NAME_WE)
  file(COPY_FILE "${EmpctlScript}" "${EmpctlCompliance}.partial/${EmpctlName}")
  if(SIGN_PKCS12 AND SIGN_PASSWORD_FILE)
    empctl_sign_file("${EmpctlCompliance}.partial/${EmpctlName}" "${EmpctlSigningName}")
  endif()
  list(APPEND EmpctlFiles "${EmpctlCompliance}/${EmpctlName}")
endforeach()
file(REMOVE_RECURSE "${EmpctlCompliance}")
if(COMPLIANCE)
  file(RENAME "${EmpctlCompliance}.partial" "${EmpctlCompliance}")
  list(APPEND EmpctlFiles "${EmpctlCompliance}")
endif()
execute_process(COMMAND touch -h -d "@${EmpctlEpoch}" ${EmpctlFiles} COMMAND_ERROR_IS_FATAL ANY)
