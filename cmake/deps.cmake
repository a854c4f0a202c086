# System libraries the server links. Each later subsystem adds its own here.
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
# the HTTPS service check, the e-mail and Ez Texting media (libcurl), the LDAP service
# check, the Jabber medium (iksemel)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LDAP REQUIRED IMPORTED_TARGET ldap)
pkg_check_modules(IKSEMEL REQUIRED IMPORTED_TARGET iksemel)
# the answers of VMware services
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
set(VRL_SYSTEM_LIBS PkgConfig::MARIADB PkgConfig::OPENSSL PkgConfig::CURL PkgConfig::LDAP PkgConfig::IKSEMEL
    PkgConfig::LIBXML2
    Threads::Threads resolv m dl)
