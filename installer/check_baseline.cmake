# Included by the scripts that make the players' packages: stops unless VORNIX_BASELINE_DIR names
# a folder that holds the baseline version.
# The bootstrap rebuilds a missing or damaged state from the baseline: without these three files
# a fresh install could never start.
set(baseline_files vornix.tarnwick.exe launcher.exe updater.exe)
if(NOT VORNIX_BASELINE_DIR)
  message(FATAL_ERROR "VORNIX_BASELINE_DIR is not set: configure the build with "
                      "-DVORNIX_BASELINE_DIR=<folder of the baseline version> (docs/install.md)")
endif()
if(NOT IS_ABSOLUTE "${VORNIX_BASELINE_DIR}" OR NOT IS_DIRECTORY "${VORNIX_BASELINE_DIR}")
  message(FATAL_ERROR "VORNIX_BASELINE_DIR: ${VORNIX_BASELINE_DIR} is not an absolute path of "
                      "a folder")
endif()
foreach(name IN LISTS baseline_files)
  if(IS_DIRECTORY "${VORNIX_BASELINE_DIR}/${name}" OR NOT EXISTS "${VORNIX_BASELINE_DIR}/${name}")
    message(FATAL_ERROR "VORNIX_BASELINE_DIR: ${VORNIX_BASELINE_DIR} has no file ${name}; the "
                        "baseline version needs ${baseline_files}")
  endif()
endforeach()
