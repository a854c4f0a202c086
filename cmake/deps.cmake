# System libraries the server links. Each later subsystem adds its own here.
pkg_check_modules(MARIADB REQUIRED IMPORTED_TARGET libmariadb)
set(VRL_SYSTEM_LIBS PkgConfig::MARIADB Threads::Threads m dl)
