// Daemon start.  For now the program stays in the foreground with the caller's
// privileges, terminal and signal dispositions, and goes straight on to the server's
// main body; detaching, the PID file and the signal handlers come with the daemon code.
#include "common/common.h"
#include "common/daemon.h"
#include "server/server.h"

int daemon_start(int allow_root, const char *user, unsigned int flags)
{
	(void)allow_root;
	(void)user;

	return MAIN_VORLAN_ENTRY((int)flags);
}
