# The PowerShell module EmpCtl as it ships, wherever it ships: its files, and
# the build step that lays it out in a folder. Included by the top-level
# CMakeLists.txt: the native build packages the module (powershell/), the
# Windows build puts it in the MSI.

set(EMPCTL_MODULE_NAME EmpCtl)
set(EMPCTL_POWERSHELL_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR})
# The module's files besides its manifest, which the build makes from
# EmpCtl.psd1.in, and its Windows programs, which each build brings.
set(EMPCTL_MODULE_FILES ${EMPCTL_POWERSHELL_SOURCE_DIR}/EmpCtl/EmpCtl.psm1
                        ${EMPCTL_POWERSHELL_SOURCE_DIR}/EmpCtl/EmpCtl.format.ps1xml
                        ${PROJECT_SOURCE_DIR}/LICENSE)

# empctl_add_module(TARGET FOLDER PROGRAMS ARCHITECTURE=PROGRAM... [DEPENDS FILE...])
#
# Adds TARGET, which lays the module out in FOLDER (made anew each time):
# its files, each PROGRAM as bin/ARCHITECTURE/empctl.exe, and, with the
# signing configured, every PowerShell file of it signed; again whenever one
# of those or a DEPENDS file changes. Sets TARGET_FILES to what depends on
# the laid-out module: its files and a stamp file. The files carry the
# release's time, which does not tell a build that they changed; the stamp
# carries the time they were laid out. Sets TARGET_SCRIPT to the script that
# lays the module out: run with -DFOLDER=... (and the signing variables) -P,
# it does the same anywhere, which is how the tests sign a module of their own.
function(empctl_add_module Target Folder)
  cmake_parse_arguments(PARSE_ARGV 2 Module "" "" "PROGRAMS;DEPENDS")
  set(Manifest ${CMAKE_CURRENT_BINARY_DIR}/${Target}/${EMPCTL_MODULE_NAME}.psd1)
  configure_file(${EMPCTL_POWERSHELL_SOURCE_DIR}/EmpCtl/EmpCtl.psd1.in ${Manifest} @ONLY)
  set(Files ${Manifest} ${EMPCTL_MODULE_FILES})

  set(Staged)
  foreach(File IN LISTS Files)
    get_filename_component(Name ${File} NAME)
    list(APPEND Staged ${Folder}/${Name})
  endforeach()
  set(Programs)
  set(ProgramFiles)
  foreach(Program IN LISTS Module_PROGRAMS)
    if(NOT Program MATCHES "^([a-z0-9]+)=(.+)$")
      message(FATAL_ERROR "empctl_add_module: ${Program} is not ARCHITECTURE=PROGRAM")
    endif()
    list(APPEND Programs ${Program})
    list(APPEND ProgramFiles ${CMAKE_MATCH_2})
    list(APPEND Staged ${Folder}/bin/${CMAKE_MATCH_1}/empctl.exe)
  endforeach()
  set(Stamp ${CMAKE_CURRENT_BINARY_DIR}/${Target}/laid-out.stamp)

  set(Script ${CMAKE_CURRENT_BINARY_DIR}/${Target}/stage-module.cmake)
  file(CONFIGURE OUTPUT ${Script} @ONLY CONTENT [[
# Made by the build: this build's module, for stage-module.cmake.
set(FILES "@Files@")
set(PROGRAMS "@Programs@")
set(EPOCH_FILE "@EMPCTL_RELEASE_EPOCH_FILE@")
include("@EMPCTL_POWERSHELL_SOURCE_DIR@/stage-module.cmake")
]])
  add_custom_command(OUTPUT ${Staged} ${Stamp}
                     COMMAND ${CMAKE_COMMAND} -DFOLDER=${Folder}
                             -DOSSLSIGNCODE=${EMPCTL_OSSLSIGNCODE}
                             -DSIGN_PKCS12=${EMPCTL_SIGN_PKCS12}
                             -DSIGN_PASSWORD_FILE=${EMPCTL_SIGN_PASSWORD_FILE}
                             -DSIGN_TIMESTAMP_URL=${EMPCTL_SIGN_TIMESTAMP_URL}
                             -P ${Script}
                     COMMAND ${CMAKE_COMMAND} -E touch ${Stamp}
                     DEPENDS ${Files} ${ProgramFiles} ${Module_DEPENDS}
                             ${EMPCTL_RELEASE_EPOCH_FILE} empctl_release_epoch
                             ${Script} ${EMPCTL_POWERSHELL_SOURCE_DIR}/stage-module.cmake
                             ${PROJECT_SOURCE_DIR}/release/sign-file.cmake
                     COMMENT "Laying out the PowerShell module ${EMPCTL_MODULE_NAME} in ${Folder}"
                     VERBATIM)
  add_custom_target(${Target} ALL DEPENDS ${Staged} ${Stamp})
  set(${Target}_FILES ${Staged} ${Stamp} PARENT_SCOPE)
  set(${Target}_SCRIPT ${Script} PARENT_SCOPE)
endfunction()
