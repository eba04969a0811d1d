# Writes the players' Linux archive (cmake -P, from the vornix-installer target): the bootstrap
# component of the build, installed into a staging folder, the publisher's baseline version as
# bin/versions/1, and the install program that puts them into the player's own folder.
# Variables: VORNIX_BUILD_DIR, VORNIX_WORK_DIR, VORNIX_ARCHIVE, VORNIX_BASELINE_DIR,
# VORNIX_VERSION, VORNIX_SOURCE_DIR, VORNIX_FOLDER_CHECK and VORNIX_ARCHIVE_ALONE (ON: once the
# archive is written, nothing else is left in its folder). Nothing in that folder is touched before
# the new archive is whole: a refused or failed build leaves the last good one where it was.
cmake_minimum_required(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/check_baseline.cmake")
if(NOT VORNIX_VERSION MATCHES "^[0-9]+(\\.[0-9]+)*$")
  message(FATAL_ERROR "VORNIX_VERSION: ${VORNIX_VERSION} is not a version of dot-separated numbers")
endif()

# The archive unpacks into one folder named as the archive is.
get_filename_component(archive_name "${VORNIX_ARCHIVE}" NAME)
string(REGEX REPLACE "\\.tar\\.gz$" "" top "${archive_name}")
set(package "${VORNIX_WORK_DIR}/${top}")
set(files "${package}/files")
file(REMOVE_RECURSE "${VORNIX_WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${VORNIX_BUILD_DIR}" --component bootstrap
                        --prefix "${files}" --strip
                OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install ${VORNIX_BUILD_DIR} --component bootstrap failed")
endif()
# The staged desktop entry names the staging folder: the install program writes the player's own
# entries, which name the folder it installs into.
file(REMOVE_RECURSE "${files}/share/applications")
file(COPY "${VORNIX_BASELINE_DIR}/" DESTINATION "${files}/bin/versions/1")

set(data "${files}/share/vornix-game")
set(linux "${CMAKE_CURRENT_LIST_DIR}/linux")
file(COPY "${linux}/vornix.svg" "${linux}/vornix.desktop.in"
          "${VORNIX_SOURCE_DIR}/resources/vornix-bootstrap.desktop.in" DESTINATION "${data}")
file(WRITE "${data}/version" "${VORNIX_VERSION}\n")
file(COPY "${linux}/uninstall" DESTINATION "${files}")
file(COPY "${linux}/install" DESTINATION "${package}")
file(COPY "${VORNIX_FOLDER_CHECK}" DESTINATION "${package}/libexec")
execute_process(COMMAND strip "${package}/libexec/vornix-folder-check" RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
  message(FATAL_ERROR "strip ${package}/libexec/vornix-folder-check failed")
endif()

# Everything is owned by the player who unpacks it and writable by nobody else: the install
# program refuses a folder that someone else can change, and copies the modes.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${package}/*")
foreach(path IN LISTS entries)
  if(NOT IS_SYMLINK "${path}")
    execute_process(COMMAND chmod go-w "${path}")
  endif()
endforeach()

get_filename_component(archive_dir "${VORNIX_ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${archive_dir}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${VORNIX_ARCHIVE}.tmp" --format=gnutar
                        "${top}"
                WORKING_DIRECTORY "${VORNIX_WORK_DIR}" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  file(REMOVE "${VORNIX_ARCHIVE}.tmp")
  message(FATAL_ERROR "cmake -E tar failed on ${package}")
endif()
file(RENAME "${VORNIX_ARCHIVE}.tmp" "${VORNIX_ARCHIVE}")
if(VORNIX_ARCHIVE_ALONE)
  file(GLOB others LIST_DIRECTORIES true "${archive_dir}/*")
  list(REMOVE_ITEM others "${VORNIX_ARCHIVE}")
  if(others)
    file(REMOVE_RECURSE ${others})
  endif()
endif()
message(STATUS "Players' archive: ${VORNIX_ARCHIVE}")
