# Debian packages for the people who build on Debian, made with CPack (`cpack -G DEB` in the
# build folder, docs/install.md): the client library's run-time package, its -dev package with
# the header, the link, the archive, the CMake package and pkg-config, and the publisher's tool.
# Players get the archive of installer/ instead: their install lives in their own folder.
include(GNUInstallDirs)
set(VORNIX_PACKAGE_MAINTAINER "Vornix developers <vornix@example.org>" CACHE STRING
    "The Maintainer field of the Debian packages: the publisher's name and e-mail address")

# The run-time package holds the shared library alone, which the players' and the sdk components
# both install: a component of its own gives it to the package without the rest of either.
install(TARGETS vornix_client
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT client NAMELINK_SKIP)

set(vornix_deb_runtime "libvornix-client${PROJECT_VERSION_MAJOR}")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornix)
set(CPACK_PACKAGE_VENDOR Vornix)
set(CPACK_PACKAGE_CONTACT "${VORNIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# The packages install under /usr whatever prefix the build was configured with (configured with
# -DCMAKE_INSTALL_PREFIX=/usr, the libraries go into Debian's multiarch folder). The install rules
# that write a file naming its installed path (pkg-config) see /usr, not the staging folder.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client sdk publisher)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/vornix")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME "${vornix_deb_runtime}")
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION libs)
# A shlibs file, so that what links the library depends on this package; and the loader's cache is
# updated by libc's trigger (CPack adds maintainer scripts that run ldconfig as well).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(vornix_deb_control "${CMAKE_CURRENT_BINARY_DIR}/deb-client")
file(WRITE "${vornix_deb_control}/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_CLIENT_PACKAGE_CONTROL_EXTRA "${vornix_deb_control}/triggers")
set(CPACK_DEBIAN_CLIENT_DESCRIPTION
   "client library of the game bootstrap for launchers and updaters
The C interface with which launchers and updaters of the game client speak
the bootstrap's contract: the state record under the state lock, version
checks against the publisher's key, and the launcher's readiness signal.

This package holds the shared library that such programs load at run time.")

set(CPACK_DEBIAN_SDK_PACKAGE_NAME libvornix-client-dev)
set(CPACK_DEBIAN_SDK_PACKAGE_SECTION libdevel)
# No program in it for dpkg-shlibdeps to read: the library it links and the archive's libcrypto.
set(CPACK_DEBIAN_SDK_PACKAGE_DEPENDS "${vornix_deb_runtime} (= ${PROJECT_VERSION}), libssl-dev")
set(CPACK_DEBIAN_SDK_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_SDK_DESCRIPTION
   "client library of the game bootstrap: development files
The C interface with which launchers and updaters of the game client speak
the bootstrap's contract: the state record under the state lock, version
checks against the publisher's key, and the launcher's readiness signal.

This package holds the header vornix/client.h, the link of the shared
library, the static library, the CMake package VornixClient and the
pkg-config file vornix-client.")

set(CPACK_DEBIAN_PUBLISHER_PACKAGE_NAME vornix-publish)
set(CPACK_DEBIAN_PUBLISHER_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PUBLISHER_DESCRIPTION
   "publisher's tool for versions of the game client
vornix-publish makes signing keys, writes and signs the manifest of each
version of the game client, verifies versions, and signs the trust
statements that the bootstrap reads.")

# What Debian asks of every package and CMake's install rules do not give: the copyright file and
# a changelog in each package's own documentation folder, compressed manual pages, and no second
# copy of the shared library in the -dev package, since two packages may not hold one file.
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/debian_staging.cmake")

set(CPACK_VORNIX_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(CPACK_VORNIX_PACKAGES "client=${vornix_deb_runtime}" "sdk=libvornix-client-dev"
    "publisher=vornix-publish")
include(CPack)
