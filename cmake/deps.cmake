# System libraries the server links. Each later subsystem adds its own here.
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
set(VRL_SYSTEM_LIBS PkgConfig::MARIADB PkgConfig::OPENSSL Threads::Threads m dl)
