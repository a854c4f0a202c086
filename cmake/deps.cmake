# System libraries the server links. Each later subsystem adds its own here.
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
# the HTTPS service check and the LDAP service check
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LDAP REQUIRED IMPORTED_TARGET ldap)
# SNMP checks and walks
pkg_check_modules(NETSNMP REQUIRED IMPORTED_TARGET netsnmp)
set(VRL_SYSTEM_LIBS PkgConfig::MARIADB PkgConfig::OPENSSL PkgConfig::CURL PkgConfig::LDAP PkgConfig::NETSNMP Threads::Threads resolv m dl)
