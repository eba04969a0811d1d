# Runs at install time, so that the desktop entry names the bootstrap where it is installed, also
# when the prefix is given only to `cmake --install --prefix`. VORNIX_DESKTOP_TEMPLATE and
# VORNIX_DESKTOP_BINARY_DIR are set by the install rule that includes this script.
set(bootstrap "${CMAKE_INSTALL_PREFIX}/bin/vornix-bootstrap")
# Inside the quoted Exec path these characters would need escapes, and % would start a field
# code: a prefix holding one could make the link start something else. Refuse it instead.
string(REGEX MATCH "[\"`$\\\\%\n\r\t]" unsafe "${bootstrap}")
if(NOT unsafe STREQUAL "")
  message(FATAL_ERROR "vornix-bootstrap.desktop: the install prefix ${CMAKE_INSTALL_PREFIX} holds "
                      "a character that the Exec line of a desktop entry cannot carry safely (a "
                      "double quote, backquote, dollar sign, backslash, percent sign or control "
                      "character); choose another prefix")
endif()
if(NOT IS_ABSOLUTE "${bootstrap}")
  message(FATAL_ERROR "vornix-bootstrap.desktop: the install prefix must be an absolute path")
endif()
file(READ "${VORNIX_DESKTOP_TEMPLATE}" entry)
string(REPLACE "@VORNIX_BOOTSTRAP_PATH@" "${bootstrap}" entry "${entry}")
# One file per destination: installs into several prefixes at once must not share it.
string(SHA256 destination_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(generated "${VORNIX_DESKTOP_BINARY_DIR}/install-${destination_key}/vornix-bootstrap.desktop")
file(WRITE "${generated}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${generated}")
