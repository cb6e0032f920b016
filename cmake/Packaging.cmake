# Install rules, the Debian package (cpack -G DEB) and the RPM (cpack -G RPM). Binaries are
# installed only when their targets exist, so this file serves every stage of the tree.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/PackageVersion.cmake)

set(TVO_DEPLOY_DIR ${PROJECT_SOURCE_DIR}/deploy)

# /usr/lib/systemd/system whatever the prefix: systemd's own place for a package's units, which
# Debian 12 reads too and Debian 13 requires (its /lib is only a link to /usr/lib).
install(FILES ${TVO_DEPLOY_DIR}/tvo-agent.service DESTINATION /usr/lib/systemd/system)
# An absolute path: the logrotate configuration lives in /etc whatever the prefix (a conffile).
install(FILES ${TVO_DEPLOY_DIR}/logrotate DESTINATION /etc/logrotate.d RENAME tvo-agent)

# Compressed documents must be reproducible: gzip -9n drops the name and time stamp.
find_program(TVO_GZIP gzip REQUIRED)
function(tvo_gzip source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${TVO_GZIP} -9n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(TVO_DOC_BUILD_DIR ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${TVO_DOC_BUILD_DIR})
set(TVO_COMPRESSED_DOCS)
# A program and its manual page go together.
foreach(program tvo-agent tvo-report)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set(page ${program}.8)
    tvo_gzip(${PROJECT_SOURCE_DIR}/man/${page} ${TVO_DOC_BUILD_DIR}/${page}.gz)
    list(APPEND TVO_COMPRESSED_DOCS ${TVO_DOC_BUILD_DIR}/${page}.gz)
    install(FILES ${TVO_DOC_BUILD_DIR}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
  endif()
endforeach()
tvo_gzip(${TVO_DEPLOY_DIR}/debian/changelog ${TVO_DOC_BUILD_DIR}/changelog.Debian.gz)
list(APPEND TVO_COMPRESSED_DOCS ${TVO_DOC_BUILD_DIR}/changelog.Debian.gz)
add_custom_target(tvo_docs ALL DEPENDS ${TVO_COMPRESSED_DOCS})

install(FILES ${TVO_DEPLOY_DIR}/debian/copyright ${TVO_DOC_BUILD_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tvo-agent)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tvo-agent)
set(CPACK_PACKAGE_VENDOR "Tarvisto Hosting")
set(CPACK_PACKAGE_CONTACT "Tarvisto Hosting <packages@tarvisto.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitoring agent for the Tarvisto hosting panel")
# Debian wraps nothing itself: keep the lines of the long description under 80 characters.
set(tvo_description [[
Samples CPU, memory, load averages and the disk use of / and /home every
minute into the panel's local database (MariaDB, or MySQL 8.0 and later),
posts a daily inventory of the panel's sites, users and host facts to the
collector over verified HTTPS, and answers health checks on port 8181. Runs
under systemd as its own unprivileged user.]])
# The collector address is compiled in: say which one this package carries, so that
# dpkg -s and dpkg-deb -f tell packages for different collectors apart.
set(CPACK_PACKAGE_DESCRIPTION "${tvo_description}\n\nCollector: ${TVO_COLLECTOR_URL}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_VERSION ${TVO_PACKAGE_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
# The target's architecture, not the build machine's (CPack would ask dpkg on the build machine).
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TVO_ARCHITECTURE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts use adduser and deb-systemd-helper/-invoke.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "logrotate")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${TVO_DEPLOY_DIR}/debian/conffiles
    ${TVO_DEPLOY_DIR}/debian/postinst
    ${TVO_DEPLOY_DIR}/debian/prerm
    ${TVO_DEPLOY_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The RPM, for RHEL-family hosts: the same files, version and description, with the layout and
# scriptlets of that family. Its scriptlets spell out the meaning of the systemd macros, which
# an rpmbuild outside that family does not have.
set(CPACK_RPM_PACKAGE_VERSION ${TVO_PACKAGE_VERSION})
set(CPACK_RPM_PACKAGE_RELEASE 1)
# The target's, not the build host's (rpmbuild's default is uname -m): a cross build says arm64's aarch64.
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${TVO_TARGET_PROCESSOR})
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_SUMMARY "Monitoring agent for the Tarvisto hosting panel")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-Tarvisto-Proprietary")
set(CPACK_RPM_PACKAGE_URL "https://tarvisto.example/")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
# Every path is fixed (/usr/bin in the unit, /etc for the password): nothing may move.
set(CPACK_PACKAGE_RELOCATABLE OFF)
# The account is made with shadow-utils, the unit handled with systemctl, the log rotated by
# logrotate's su (its file names the account); libraries come from rpmbuild's own scan.
set(CPACK_RPM_PACKAGE_REQUIRES "logrotate, shadow-utils, systemd")
set(CPACK_RPM_PACKAGE_REQUIRES_PRE "shadow-utils")
set(CPACK_RPM_PACKAGE_REQUIRES_POST "systemd")
set(CPACK_RPM_PACKAGE_REQUIRES_PREUN "systemd")
set(CPACK_RPM_PACKAGE_REQUIRES_POSTUN "systemd")
set(CPACK_RPM_PRE_INSTALL_SCRIPT_FILE ${TVO_DEPLOY_DIR}/rpm/pre)
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${TVO_DEPLOY_DIR}/rpm/post)
set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE ${TVO_DEPLOY_DIR}/rpm/preun)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${TVO_DEPLOY_DIR}/rpm/postun)
# Directories of the filesystem, systemd, logrotate and man packages are theirs, not ours.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /etc/logrotate.d /usr/lib/systemd /usr/lib/systemd/system /usr/lib/sysusers.d
    /usr/share/licenses /usr/share/man /usr/share/man/man8)
# An administrator's changes to the rotation survive upgrades; the unit is no configuration
# (CPack would mark it so for its absolute destination, and CPack takes a listed path only
# with a directive: hence the %attr; changes go in drop-ins); the password
# directory is the agent's group's alone, like the Debian package's.
set(CPACK_RPM_USER_FILELIST
    "%config(noreplace) /etc/logrotate.d/tvo-agent"
    "%attr(0644,root,root) /usr/lib/systemd/system/tvo-agent.service"
    "%dir %attr(0750,root,tvo-agent) /etc/tvo-agent"
    "%license /usr/share/licenses/tvo-agent/copyright")
set(CPACK_RPM_CHANGELOG_FILE ${TVO_DEPLOY_DIR}/rpm/changelog)
set(CPACK_TVO_RPM_SYSUSERS ${TVO_DEPLOY_DIR}/rpm/tvo-agent.sysusers)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/RpmStaging.cmake)
include(CPack)
