# Writes the players' MSI (cmake -P, from the vornix-installer target): the bootstrap component of
# the build, installed into a staging folder, and the publisher's baseline version, described for
# wixl. Variables: VORNIX_BUILD_DIR, VORNIX_WORK_DIR, VORNIX_MSI, VORNIX_BASELINE_DIR, VORNIX_WIXL,
# VORNIX_VERSION and VORNIX_MSI_ALONE (ON: once the package is written, nothing else is left in
# its folder). Nothing in that folder is touched before the new package is whole: a refused or
# failed build leaves the last good package where it was.
cmake_minimum_required(VERSION 3.25)

if(NOT VORNIX_WIXL)
  message(FATAL_ERROR "The Windows installer is made with wixl, which is missing: "
                      "apt-get install wixl (scripts/install-deps.sh installs it)")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/check_baseline.cmake")

# The Windows bootstrap starts the launcher with CreateProcessW, which takes a program image only:
# with a Linux launcher (a #! script or an ELF program) every start of the package would fail.
file(READ "${VORNIX_BASELINE_DIR}/launcher.exe" launcher_head LIMIT 4 HEX)
if(launcher_head MATCHES "^2321" OR launcher_head STREQUAL "7f454c46")
  if(launcher_head MATCHES "^2321")
    set(launcher_form "a #! script")
  else()
    set(launcher_form "an ELF program")
  endif()
  message(FATAL_ERROR "VORNIX_BASELINE_DIR: ${VORNIX_BASELINE_DIR}/launcher.exe is "
                      "${launcher_form}, a Linux launcher: the Windows bootstrap starts only a "
                      "Windows program image (MZ), so no start of this package would work; put "
                      "the baseline's Windows launcher.exe there")
endif()

set(stage "${VORNIX_WORK_DIR}/stage")
file(REMOVE_RECURSE "${VORNIX_WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${VORNIX_BUILD_DIR}" --component bootstrap
                        --prefix "${stage}" --strip
                OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install ${VORNIX_BUILD_DIR} --component bootstrap failed")
endif()
# The install root as the player gets it: the programs, the documents in doc\ (laid out as in the
# source tree, so that the README's links work) and the baseline as versions\1. Everything the
# component installs must have its place there: nothing is dropped.
set(doc_dir "${stage}/share/doc/vornix-bootstrap")
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${stage}/*")
foreach(path IN LISTS staged)
  if(NOT path MATCHES "^${stage}/bin/[^/]+$" AND NOT path MATCHES "^${doc_dir}/")
    message(FATAL_ERROR "The installer has no place for ${path}")
  endif()
endforeach()
set(root "${VORNIX_WORK_DIR}/root")
file(GLOB programs "${stage}/bin/*")
file(COPY ${programs} DESTINATION "${root}")
file(COPY "${doc_dir}/" DESTINATION "${root}/doc")
file(COPY "${VORNIX_BASELINE_DIR}/" DESTINATION "${root}/versions/1")

function(xml_escape text variable)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${variable} "${text}" PARENT_SCOPE)
endfunction()

# Identifiers are numbered: a file's name may hold characters that an MSI identifier may not.
set(next_id 0)
set(components "")
macro(take_id prefix variable)
  math(EXPR next_id "${next_id} + 1")
  set(${variable} "${prefix}${next_id}")
endmacro()

string(ASCII 1 first_control)
string(ASCII 31 last_control)
set(forbidden_in_names "[<>:\"|?*${first_control}-${last_control}]")

# Appends to `wxs` one component per file of the folder `relative` of the root, and a Directory for
# each folder in it; an empty folder is created all the same. wixl takes sources relative to the
# folder it runs in.
function(add_folder relative indent)
  set(source "${root}${relative}")
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${source}" "${source}/*")
  list(SORT entries)
  if(entries STREQUAL "")
    # wixl derives a component's GUID from its key file only; this one is named by the folder.
    take_id(c component)
    string(UUID guid NAMESPACE 6a085605-bcf6-4155-8d54-9e93b86bbfcc NAME "${relative}" TYPE SHA1)
    string(APPEND wxs "${indent}<Component Id=\"${component}\" Guid=\"${guid}\">"
                      "<CreateFolder/></Component>\n")
    list(APPEND components "${component}")
  endif()
  foreach(name IN LISTS entries)
    # Such a name cannot exist on Windows: the package would fail when the player installs it.
    # CMake lists a backslash in a name as a slash.
    if(name MATCHES "${forbidden_in_names}" OR name MATCHES "[. ]$|/")
      message(FATAL_ERROR "${source}/${name}: Windows allows no such file name")
    endif()
    xml_escape("${name}" xml_name)
    if(IS_DIRECTORY "${source}/${name}")
      take_id(d directory)
      string(APPEND wxs "${indent}<Directory Id=\"${directory}\" Name=\"${xml_name}\">\n")
      add_folder("${relative}/${name}" "${indent}  ")
      string(APPEND wxs "${indent}</Directory>\n")
      continue()
    endif()
    take_id(c component)
    take_id(f file)
    string(REGEX REPLACE "^/" "" source_path "${relative}/${name}")
    xml_escape("${source_path}" xml_source)
    string(APPEND wxs "${indent}<Component Id=\"${component}\" Guid=\"*\">"
                      "<File Id=\"${file}\" Name=\"${xml_name}\" Source=\"${xml_source}\" "
                      "KeyPath=\"yes\"/></Component>\n")
    list(APPEND components "${component}")
  endforeach()
  set(wxs "${wxs}" PARENT_SCOPE)
  set(components "${components}" PARENT_SCOPE)
  set(next_id "${next_id}" PARENT_SCOPE)
endfunction()

set(wxs "")
add_folder("" "            ")
set(VORNIX_FILE_COMPONENTS "${wxs}")
set(VORNIX_COMPONENT_REFS "")
foreach(component IN LISTS components)
  string(APPEND VORNIX_COMPONENT_REFS "      <ComponentRef Id=\"${component}\"/>\n")
endforeach()

# Every package is a product of its own, with a new product code, even when its version is the
# same; the registration component's identifier follows it (vornix.wxs.in says why).
set(VORNIX_UPGRADE_CODE 6a085605-bcf6-4155-8d54-9e93b86bbfcc)
string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef product_seed)
string(TIMESTAMP product_time "%Y-%m-%dT%H:%M:%S.%f" UTC)
string(UUID VORNIX_PRODUCT_CODE NAMESPACE "${VORNIX_UPGRADE_CODE}"
       NAME "${VORNIX_VERSION} ${product_time} ${product_seed}" TYPE SHA1)
string(UUID VORNIX_REGISTRATION_GUID NAMESPACE "${VORNIX_PRODUCT_CODE}" NAME "Registration"
       TYPE SHA1)

get_filename_component(template "${CMAKE_CURRENT_LIST_DIR}/vornix.wxs.in" ABSOLUTE)
set(wxs_file "${VORNIX_WORK_DIR}/vornix.wxs")
configure_file("${template}" "${wxs_file}" @ONLY)
get_filename_component(msi_dir "${VORNIX_MSI}" DIRECTORY)
file(MAKE_DIRECTORY "${msi_dir}")
execute_process(COMMAND "${VORNIX_WIXL}" --arch x86 -o "${VORNIX_MSI}.tmp" "${wxs_file}"
                WORKING_DIRECTORY "${root}" RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  file(REMOVE "${VORNIX_MSI}.tmp")
  message(FATAL_ERROR "wixl failed on ${wxs_file}")
endif()
file(RENAME "${VORNIX_MSI}.tmp" "${VORNIX_MSI}")
if(VORNIX_MSI_ALONE)
  file(GLOB others LIST_DIRECTORIES true "${msi_dir}/*")
  list(REMOVE_ITEM others "${VORNIX_MSI}")
  if(others)
    file(REMOVE_RECURSE ${others})
  endif()
endif()
message(STATUS "Windows installer: ${VORNIX_MSI}")
