# Run by CPack after it installed each package's files into its staging folder, before it packs
# them (cmake/debian_packages.cmake): what Debian asks of every package and the install rules do
# not give. CPACK_VORNIX_PACKAGES maps each install component to its package's name.
cmake_minimum_required(VERSION 3.25)

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP year "%Y" UTC)
string(CONCAT copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: vornix-bootstrap\n"
  "\n"
  "Files: *\n"
  "Copyright: ${year} the Vornix developers\n"
  "License: Apache-2.0\n"
  " On Debian systems, the full text of the Apache License, Version 2.0 can be\n"
  " found in the file /usr/share/common-licenses/Apache-2.0.\n")

function(gzip file)
  execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${file} failed")
  endif()
endfunction()

foreach(mapping IN LISTS CPACK_VORNIX_PACKAGES)
  string(REPLACE "=" ";" mapping "${mapping}")
  list(GET mapping 0 component)
  list(GET mapping 1 package)
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}")
  if(NOT IS_DIRECTORY "${root}")
    message(FATAL_ERROR "CPack staged no folder ${root} for the package ${package}")
  endif()
  set(doc "${root}/usr/share/doc/${package}")
  file(MAKE_DIRECTORY "${doc}")
  file(WRITE "${doc}/copyright" "${copyright}")
  file(WRITE "${doc}/changelog"
       "${package} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
       " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")
  gzip("${doc}/changelog")
  # The project's documents go into the package's own folder.
  set(project_doc "${root}/usr/share/doc/vornix-bootstrap")
  if(IS_DIRECTORY "${project_doc}")
    file(GLOB_RECURSE documents LIST_DIRECTORIES false "${project_doc}/*")
    file(COPY ${documents} DESTINATION "${doc}")
    file(REMOVE_RECURSE "${project_doc}")
  endif()
  # What CPack's strip leaves and a program never reads, as Debian's own packages have it removed.
  file(GLOB_RECURSE objects LIST_DIRECTORIES false "${root}/usr/bin/*" "${root}/usr/lib/*.so.*"
       "${root}/usr/lib/*.a")
  foreach(object IN LISTS objects)
    if(IS_SYMLINK "${object}")
      continue()
    endif()
    set(how --strip-unneeded)
    if(object MATCHES "\\.a$")
      set(how --strip-debug --enable-deterministic-archives)
    endif()
    execute_process(COMMAND strip ${how} --remove-section=.comment --remove-section=.note
                            "${object}" RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR "strip ${object} failed")
    endif()
  endforeach()
  file(GLOB_RECURSE pages LIST_DIRECTORIES false "${root}/usr/share/man/*.[1-8]")
  foreach(page IN LISTS pages)
    gzip("${page}")
  endforeach()
endforeach()

# The shared library belongs to the run-time package; the -dev package holds its link alone.
set(dev_libdir "${CPACK_TEMPORARY_DIRECTORY}/sdk/usr/${CPACK_VORNIX_LIBDIR}")
file(GLOB library "${dev_libdir}/libvornix_client.so.*")
if(library STREQUAL "")
  message(FATAL_ERROR "no libvornix_client.so.* staged for the -dev package")
endif()
file(REMOVE ${library})
