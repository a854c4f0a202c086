// Daemon start: turns the configured program into a running daemon and continues in
// the server's main body, MAIN_VORLAN_ENTRY (server/server.h).  Called by main().
#pragma once

int daemon_start(int allow_root, const char *user, unsigned int flags);
