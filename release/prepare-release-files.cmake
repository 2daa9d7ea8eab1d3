# Makes the files a release ships, in FOLDER: the programs stripped and, when
# a certificate is configured, signed, and the documents beside them (the
# DSC resource manifest, README, licence) as they are, every one with the
# release's file time. The zip and the MSI both take them from there, so
# both carry the same programs.
#
#   cmake -DPROGRAMS=EXE;... -DDOCUMENTS=FILE;... -DFOLDER=DIR -DEPOCH_FILE=FILE
#         -DSTRIP=STRIP [-DOSSLSIGNCODE=... -DSIGN_PKCS12=... -DSIGN_PASSWORD_FILE=...
#         -DSIGN_TIMESTAMP_URL=...] -P prepare-release-files.cmake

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
    set(EmpctlTimestamp "")
    if(SIGN_TIMESTAMP_URL)
      set(EmpctlTimestamp -ts "${SIGN_TIMESTAMP_URL}")
    endif()
    execute_process(COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "${SIGN_PKCS12}"
                            -readpass "${SIGN_PASSWORD_FILE}" -h sha256 -n "${EmpctlSigningName}"
                            ${EmpctlTimestamp} -in "${EmpctlPartial}" -out "${EmpctlPartial}.signed"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME "${EmpctlPartial}.signed" "${EmpctlPartial}")
    message(STATUS "signed ${EmpctlProgram}")
  endif()
  file(RENAME "${EmpctlPartial}" "${EmpctlProgram}")
  list(APPEND EmpctlFiles "${EmpctlProgram}")
endforeach()

foreach(EmpctlDocument IN LISTS DOCUMENTS)
  get_filename_component(EmpctlName "${EmpctlDocument}" NAME)
  file(COPY_FILE "${EmpctlDocument}" "${FOLDER}/${EmpctlName}")
  list(APPEND EmpctlFiles "${FOLDER}/${EmpctlName}")
endforeach()
execute_process(COMMAND touch -h -d "@${EmpctlEpoch}" ${EmpctlFiles} COMMAND_ERROR_IS_FATAL ANY)
