# Runs at install time, so that the desktop entry names the bootstrap where it is installed, also
# when the prefix is given only to `cmake --install --prefix`. VORNIX_DESKTOP_TEMPLATE and
# VORNIX_DESKTOP_BINARY_DIR are set by the install rule that includes this script.
set(vornix_bootstrap_path "${CMAKE_INSTALL_PREFIX}/bin/vornix-bootstrap")
# Inside the quoted Exec path these characters would need escapes, and % would start a field
# code: a prefix holding one could make the link start something else. Refuse it instead.
string(REGEX MATCH "[\"`$\\\\%\n\r\t]" unsafe "${vornix_bootstrap_path}")
if(NOT unsafe STREQUAL "")
  message(FATAL_ERROR "vornix-bootstrap.desktop: the install prefix ${CMAKE_INSTALL_PREFIX} holds "
                      "a character that the Exec line of a desktop entry cannot carry safely (a "
                      "double quote, backquote, dollar sign, backslash, percent sign or control "
                      "character); choose another prefix")
endif()
if(NOT IS_ABSOLUTE "${vornix_bootstrap_path}")
  message(FATAL_ERROR "vornix-bootstrap.desktop: the install prefix must be an absolute path")
endif()
file(READ "${VORNIX_DESKTOP_TEMPLATE}" entry)
# The path is quoted only when it holds a character the Exec line reserves (a blank, for one):
# the fallback of xdg-open used without a desktop environment takes the first word of the line
# as it stands and finds no program named with quotes.
set(vornix_exec "${vornix_bootstrap_path}")
string(REGEX MATCH "[^A-Za-z0-9/._+,=@:-]" reserved "${vornix_bootstrap_path}")
if(NOT reserved STREQUAL "")
  set(vornix_exec "\"${vornix_bootstrap_path}\"")
endif()
string(REPLACE "@VORNIX_BOOTSTRAP_EXEC@" "${vornix_exec}" entry "${entry}")
# One file per destination: installs into several prefixes at once must not share it.
string(SHA256 destination_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(generated "${VORNIX_DESKTOP_BINARY_DIR}/install-${destination_key}/vornix-bootstrap.desktop")
file(WRITE "${generated}" "${entry}")
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
     FILES "${generated}")
