# Run by cpack on the staged tree before it is packed: turns the Debian layout into an RPM's.
# The install rules serve both packages; only the RPM ships the licence under
# /usr/share/licenses, the account as a sysusers.d file and the password directory, and it
# leaves out Debian's changelog (the copyright file becomes the licence).
if(NOT CPACK_GENERATOR STREQUAL "RPM")
  return()
endif()

set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
file(MAKE_DIRECTORY ${root}/usr/share/licenses/tvo-agent ${root}/usr/lib/sysusers.d ${root}/etc/tvo-agent)
file(RENAME ${root}/usr/share/doc/tvo-agent/copyright ${root}/usr/share/licenses/tvo-agent/copyright)
file(REMOVE_RECURSE ${root}/usr/share/doc)
file(COPY_FILE ${CPACK_TVO_RPM_SYSUSERS} ${root}/usr/lib/sysusers.d/tvo-agent.conf)
