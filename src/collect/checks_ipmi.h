// IPMI checks: the process-wide handler of the IPMI library, set up once by the main
// process before it becomes a daemon (so that every worker inherits it) and freed by the
// shutdown, and the IPMI pollers' hourly clean-up of the hosts they no longer poll.
#pragma once

#include <ctime>

/* sets the handler up; SUCCEED, or FAIL after a warning (the caller goes on either way) */
int init_ipmi_handler(void);

/* frees every cached IPMI host and the handler */
void free_ipmi_handler(void);

/* forgets the IPMI hosts of this process that no check used for a long time before now */
void delete_inactive_ipmi_hosts(time_t last_check);
