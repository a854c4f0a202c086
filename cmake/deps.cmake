# System libraries, per library of the stack: VRL_SYSTEM_<layer> lists what that library
# needs beyond what the libraries below it already bring (a library links those below it
# publicly, so their system libraries come along).  A subsystem that needs a new system
# library adds it to its own layer's list here.
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
# the HTTPS service check, the e-mail and Ez Texting media (libcurl), the LDAP service
# check, the Jabber medium (iksemel)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LDAP REQUIRED IMPORTED_TARGET ldap)
pkg_check_modules(IKSEMEL REQUIRED IMPORTED_TARGET iksemel)
# IPMI checks (the library with its non-threaded POSIX handler), SSH checks and the
# database monitor's ODBC driver manager
pkg_check_modules(OPENIPMI REQUIRED IMPORTED_TARGET OpenIPMI OpenIPMIposix)
pkg_check_modules(SSH2 REQUIRED IMPORTED_TARGET libssh2)
pkg_check_modules(ODBC REQUIRED IMPORTED_TARGET odbc)
# SNMP checks, walks and the trap file's items
pkg_check_modules(NETSNMP REQUIRED IMPORTED_TARGET netsnmp)
set(VRL_SYSTEM_common PkgConfig::OPENSSL Threads::Threads m dl)
set(VRL_SYSTEM_db PkgConfig::MARIADB)
# the media: e-mail and Ez Texting over libcurl, Jabber over iksemel
set(VRL_SYSTEM_events PkgConfig::CURL PkgConfig::IKSEMEL)
# the service checks (HTTPS through the events' libcurl, LDAP), the DNS record queries,
# the IPMI, SSH and database-monitor checks, the SNMP checks and walks (net-snmp)
set(VRL_SYSTEM_collect PkgConfig::LDAP resolv PkgConfig::OPENIPMI PkgConfig::SSH2 PkgConfig::ODBC PkgConfig::NETSNMP)
# the answers of VMware services (the SOAP client takes libcurl with the events)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
set(VRL_SYSTEM_vmware PkgConfig::LIBXML2)
