# Takes empctl.exe out of the release zip that a release build folder holds:
# cmake -DRELEASE=folder -DVERSION=... -DPROGRAM=... -P. The program is
# replaced only when it differs, so an unchanged release does not repackage
# the module.
file(GLOB ZIP ${RELEASE}/empctl-${VERSION}-*.zip)
list(LENGTH ZIP ZipCount)
if(NOT ZipCount EQUAL 1)
  message(FATAL_ERROR "${RELEASE} holds ${ZipCount} release zips of ${VERSION}: ${ZIP}")
endif()
get_filename_component(Folder ${PROGRAM} DIRECTORY)
set(Unpacked ${Folder}/unpacked)
file(REMOVE_RECURSE ${Unpacked})
file(ARCHIVE_EXTRACT INPUT ${ZIP} DESTINATION ${Unpacked} PATTERNS "*/empctl.exe")
file(GLOB_RECURSE Found ${Unpacked}/*/empctl.exe)
list(LENGTH Found Count)
if(NOT Count EQUAL 1)
  message(FATAL_ERROR "${ZIP} holds ${Count} empctl.exe files")
endif()
file(COPY_FILE ${Found} ${PROGRAM} ONLY_IF_DIFFERENT)
file(REMOVE_RECURSE ${Unpacked})
