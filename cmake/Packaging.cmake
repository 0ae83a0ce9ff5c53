# Installation and the Debian package.
#
#   cmake --install <build> [--prefix DIR]    the library, kyvo-local, documentation and samples
#   (cd <build> && cpack -G DEB)               zodbc_<version>_<arch>.deb
#
# Layout under the prefix:
#   <libdir>/odbc/libzodbc.so          the driver (install rule in src/CMakeLists.txt)
#   bin/kyvo-local                     the local KYVO service
#   share/doc/zodbc/                   README.md, docs/*.md, odbc.ini.sample, odbcinst.ini
#   share/zodbc/odbcinst.ini           driver template for `odbcinst -i -d -f` (paths of this install)
#   share/zodbc/sample/                the sample sales schema and its rows (SQL for sqlite3)
#
# For a package that follows Debian's layout (/usr/lib/<multiarch>/odbc), configure with
# -DCMAKE_INSTALL_PREFIX=/usr; with the default prefix the library goes to /usr/lib/odbc.

set(ZODBC_DRIVER_NAME "ZODBC" CACHE STRING "Name under which the driver is registered in odbcinst.ini")

if(TARGET kyvo-local)
  install(TARGETS kyvo-local RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(ZODBC_DOC_FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/odbc.ini.sample)
file(GLOB ZODBC_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${ZODBC_DOC_FILES} ${ZODBC_DOCS} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zodbc)
if(EXISTS ${PROJECT_SOURCE_DIR}/service/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/service/README.md
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zodbc RENAME kyvo-local.md)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/sample/schema.sql
              ${PROJECT_SOURCE_DIR}/packaging/sample/data.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zodbc/sample)

# The driver template names the library where this install puts it. The prefix is only known at
# install time (cpack installs under /usr whatever the build's prefix), so the file is written
# then, from packaging/odbcinst.ini.in.
install(CODE "
  set(ZODBC_DRIVER_NAME \"${ZODBC_DRIVER_NAME}\")
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_LIBDIR}\")
    set(ZODBC_DRIVER_PATH \"${CMAKE_INSTALL_LIBDIR}/odbc/libzodbc.so\")
  else()
    set(ZODBC_DRIVER_PATH \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/odbc/libzodbc.so\")
  endif()
  foreach(dest \"${CMAKE_INSTALL_DATADIR}/zodbc\" \"${CMAKE_INSTALL_DATADIR}/doc/zodbc\")
    set(out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${dest}/odbcinst.ini\")
    message(STATUS \"Installing: \${out}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/odbcinst.ini.in\" \"\${out}\" @ONLY)
  endforeach()
")

# --- CPack: the Debian package -------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zodbc")
set(CPACK_PACKAGE_VENDOR "zodbc developers")
set(CPACK_PACKAGE_CONTACT "zodbc developers <zodbc@localhost>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ODBC driver for the KYVO SQL service, with kyvo-local")
set(CPACK_PACKAGE_DESCRIPTION
    "libzodbc.so is an ODBC 3.51 driver, loaded by the unixODBC Driver Manager, that runs SQL\n"
    "against the KYVO service over HTTP(S) with JSON bodies. kyvo-local is a KYVO-compatible\n"
    "service backed by SQLite for trying the driver on one machine.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "database")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Library dependencies from dpkg-shlibdeps (dpkg-dev); odbcinst for the maintainer scripts, the
# Driver Manager itself for the applications, and the system's CA bundle, which HTTPS with its
# default verification needs (without it every connect fails with libcurl error 77).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl4 named here: the driver loads it at its first connect, so dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "odbcinst, libodbc2 | libodbc1, libcurl4, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "unixodbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3, python3-pyodbc, libdbd-odbc-perl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
