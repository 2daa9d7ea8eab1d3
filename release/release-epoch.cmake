# Works out the time every release file carries and writes it, in seconds
# since 1970, to OUTPUT; the file is rewritten only when the time changes, so
# that a build remakes the release files only then.
#
#   cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE -P release-epoch.cmake
#
# The time is SOURCE_DATE_EPOCH when it is set, else the time of the
# source's last git commit, else 2026-01-01 00:00:00 UTC.

set(EmpctlEpoch "$ENV{SOURCE_DATE_EPOCH}")
if(EmpctlEpoch STREQUAL "")
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE EmpctlEpoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE EmpctlGitStatus ERROR_QUIET)
  if(NOT EmpctlGitStatus EQUAL 0)
    set(EmpctlEpoch "")
  endif()
endif()
if(EmpctlEpoch STREQUAL "")
  set(EmpctlEpoch 1767225600)
endif()
if(NOT EmpctlEpoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH '${EmpctlEpoch}' is not a number of seconds")
endif()

set(EmpctlOld "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" EmpctlOld)
endif()
if(NOT EmpctlOld STREQUAL "${EmpctlEpoch}\n")
  file(WRITE "${OUTPUT}" "${EmpctlEpoch}\n")
  message(STATUS "release file time: ${EmpctlEpoch} (seconds since 1970)")
endif()
