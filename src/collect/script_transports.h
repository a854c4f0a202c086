// The item checks that carry remote commands and global scripts: the collect library
// registers them with the remote scripts of the events library at start, so that a
// command reaches a host's agent (and, once their checks exist, SSH, telnet and IPMI)
// through the same code as the items.  The server's main calls it once before forking.
#pragma once

void vrl_register_script_transports(void);
