# The Debian package, made by CPack's DEB generator from what
# cmake/install.cmake installs: `cpack --config <build>/CPackConfig.cmake`
# (scripts/package.sh does it and installs the result). One package, kvctl,
# holds both programs; its run-time dependencies are computed from the linked
# libraries by dpkg-shlibdeps, with those opened at run time added.
if(KV_FUZZ OR NOT TARGET kvctl OR NOT TARGET kvd-sim)
  return()
endif()

# The Debian change log the package carries beside the copyright file.
# Dated by the last commit, so that a rebuild gives the same package.
execute_process(COMMAND git log -1 --format=%cD
                WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                OUTPUT_VARIABLE kv_changelog_date OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(NOT kv_changelog_date)
  string(TIMESTAMP kv_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(kv_changelog "${PROJECT_BINARY_DIR}/doc/changelog.Debian")
file(WRITE "${kv_changelog}.new"
"kvctl (${PROJECT_VERSION}-1) unstable; urgency=medium

  * Package of kvctl ${PROJECT_VERSION} and kvd-sim.

 -- Vantrel <packages@kelvane.example>  ${kv_changelog_date}
")
execute_process(COMMAND ${KV_GZIP} -9nf "${kv_changelog}.new")
file(COPY_FILE "${kv_changelog}.new.gz" "${kv_changelog}.gz" ONLY_IF_DIFFERENT)
file(REMOVE "${kv_changelog}.new.gz")
install(FILES "${kv_changelog}.gz" DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvctl)
set(CPACK_PACKAGE_VENDOR Vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Vantrel <packages@kelvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control tool of the Kelvane power-management suite")
set(CPACK_PACKAGE_DESCRIPTION
"kvctl queries and changes the state of kvd, the daemon of the Kelvane
power-management suite, on the same machine or on another machine of the
local network. Requests are named on the command line in the daemon's dotted
vocabulary, sent over TLS (a Unix-domain socket, TCP, or a daemon found by
DNS-SD) and the results printed as an XML property list or as JSON.
.
The package also holds kvd-sim, a stand-in for the daemon to try kvctl
against.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/package")
# The programs and documentation, and the Debian change log.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
  "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl, the Avahi client library and liburiparser are opened while kvctl
# runs (dlopen), so dpkg-shlibdeps does not see them: they are named here,
# each with the first version that has everything kvctl asks of it. libcurl:
# 7.85.0, the
# first with CURLOPT_PROTOCOLS_STR and CURLOPT_REDIR_PROTOCOLS_STR, which
# keep a fetch and its redirects to http and https (CURLOPT_CAINFO_BLOB came
# in 7.77.0, CURLOPT_PREREQFUNCTION in 7.80.0). Avahi: 0.6.16, where the
# symbols files date every function kvctl binds. uriparser: 0.9.0, where the
# symbols file dates uriParseSingleUriExA. The libraries kvctl links
# (OpenSSL 3, and pugixml when its static library is not installed) get
# their minimum versions from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4 (>= 7.85.0), libavahi-client3 (>= 0.6.16), libavahi-common3 (>= 0.6.16), liburiparser1 (>= 0.9.0)")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://docs.kelvane.example/kvctl/")
# Everything under /usr is plain files and folders owned by root.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
