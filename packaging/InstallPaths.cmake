# Run while installing, when the prefix is known for certain (`cmake --install
# --prefix`, CPack and dh all choose it then, not when configuring): places
# the autostart entry and writes the manual page with this installation's
# paths. Set by the install rule that includes it: zaravu_packaging (this
# folder), zaravu_staging (a folder of the build), zaravu_datadir and
# zaravu_mandir (as GNUInstallDirs gave them), zaravu_version.

# A program in /usr has its configuration in /etc; anywhere else in
# <prefix>/etc.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zaravu_sysconfdir /etc)
else()
  set(zaravu_sysconfdir "${CMAKE_INSTALL_PREFIX}/etc")
endif()
foreach(kind datadir mandir)
  if(IS_ABSOLUTE "${zaravu_${kind}}")
    set(zaravu_full_${kind} "${zaravu_${kind}}")
  else()
    set(zaravu_full_${kind} "${CMAKE_INSTALL_PREFIX}/${zaravu_${kind}}")
  endif()
endforeach()

# The names the manual page uses.
set(ZARAVU_VERSION "${zaravu_version}")
set(ZARAVU_DATA_DIR "${zaravu_full_datadir}/zaravu")
set(ZARAVU_AUTOSTART_DIR "${zaravu_sysconfdir}/xdg/autostart")
configure_file("${zaravu_packaging}/zaravu.1" "${zaravu_staging}/zaravu.1" @ONLY)

file(INSTALL DESTINATION "${zaravu_full_mandir}/man1" TYPE FILE
  FILES "${zaravu_staging}/zaravu.1")
file(INSTALL DESTINATION "${ZARAVU_AUTOSTART_DIR}" TYPE FILE RENAME zaravu.desktop
  FILES "${zaravu_packaging}/zaravu-autostart.desktop")
