// What network discovery keeps of its observations: the discovered hosts (dhosts) and
// services (dservices) of a rule, their status changes and the discovery events they
// raise.  The discoverers call these updates for every address and check they scan; the
// proxy data exchange calls the same two for the discovery data a proxy sends.
#pragma once

#include "common/common.h"
#include "db/db.h"

/* status of discovered hosts and services, also the values of discovery events */
#define VRL_DISCOVERY_STATUS_UP 0
#define VRL_DISCOVERY_STATUS_DOWN 1
#define VRL_DISCOVERY_STATUS_DISCOVERED 2	/* events only: became up */
#define VRL_DISCOVERY_STATUS_LOST 3		/* events only: became down */

/* service (check) types of dchecks and dservices (names: vrl_dservice_type_string) */
#define SVC_SSH 0
#define SVC_LDAP 1
#define SVC_SMTP 2
#define SVC_FTP 3
#define SVC_HTTP 4
#define SVC_POP 5
#define SVC_NNTP 6
#define SVC_IMAP 7
#define SVC_TCP 8
#define SVC_AGENT 9
#define SVC_SNMPv1 10
#define SVC_SNMPv2c 11
#define SVC_ICMPPING 12
#define SVC_SNMPv3 13
#define SVC_HTTPS 14
#define SVC_TELNET 15

/* a discovery rule; the texts are borrowed from its database row */
typedef struct
{
	uint64_t druleid;
	uint64_t unique_dcheckid;	/* 0 when the rule has no check marked unique */
	const char *iprange;
	const char *name;
}
vrl_db_drule_t;

/* a check of a rule; the texts are borrowed from its database row */
typedef struct
{
	uint64_t dcheckid;
	const char *ports;
	const char *key_;
	const char *snmp_community;
	const char *snmpv3_securityname;
	const char *snmpv3_authpassphrase;
	const char *snmpv3_privpassphrase;
	const char *snmpv3_contextname;
	int type;
	unsigned char snmpv3_securitylevel;
	unsigned char snmpv3_authprotocol;
	unsigned char snmpv3_privprotocol;
}
vrl_db_dcheck_t;

/* what is known of the discovered host of one address; start it zeroed for every address
 * and keep it for all checks of that address */
typedef struct
{
	uint64_t dhostid;	/* 0 until the address is tied to a discovered host */
	int status;
	int lastup;		/* Unix time, 0 when unset */
	int lastdown;
}
vrl_db_dhost_t;

/*
 * The outcome of one check on one port of an address: registers the host (found by the
 * unique check's value, by the address, or new when the service is up) and the service,
 * writes status changes and raises the service's discovery events.  A down service of an
 * address never seen up leaves no rows.  Called inside a database transaction.
 */
void discovery_update_service(const vrl_db_drule_t *drule, const vrl_db_dcheck_t *dcheck, vrl_db_dhost_t *dhost,
		const char *ip, const char *dns, int port, int status, const char *value, int now);

/*
 * The outcome of all checks of an address (up when any service was up): writes the
 * host's status change and raises its discovery events.  Nothing happens while the
 * address is tied to no discovered host.  Called inside a database transaction.
 */
void discovery_update_host(vrl_db_dhost_t *dhost, const char *ip, int status, int now);

/* the discovered hosts of the rule that have a service on the address (dhostid, status,
 * lastup, lastdown, ordered by dhostid); the caller fetches and frees the result */
vrl_db_result_t discovery_get_dhost_by_ip(uint64_t druleid, const char *ip);
