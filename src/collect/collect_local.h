// The settings of the configuration file that the checks read.  The server defines and
// fills them from its parameter table before it forks; they are declared here so that
// the collection library needs nothing of the server program.
#pragma once

#include <cstdint>

/* "Timeout": seconds that one check may take */
extern int CONFIG_TIMEOUT;
/* "SourceIP": the local address of outgoing connections, null for any */
extern char *CONFIG_SOURCE_IP;
/* "SSLCALocation": the CA folder of the HTTPS service check, null for the system's */
extern char *CONFIG_SSL_CA_LOCATION;
/* "SSLVerifyServiceCheck": 0 turns certificate and host-name checks of HTTPS service checks off */
extern int CONFIG_SSL_VERIFY_SERVICE_CHECK;
/* "FpingLocation", "Fping6Location": the ping programs of ICMP items and discovery */
extern char *CONFIG_FPING_LOCATION;
extern char *CONFIG_FPING6_LOCATION;
/* "TmpDir": where the pingers write their target files */
extern char *CONFIG_TMPDIR;
/* "SSLCertLocation", "SSLKeyLocation": the folders of web scenarios' client certificates and keys */
extern char *CONFIG_SSL_CERT_LOCATION;
extern char *CONFIG_SSL_KEY_LOCATION;
/* "StartDiscoverers", "StartHTTPPollers": the discoverers and HTTP pollers share the rules
 * and scenarios by id modulo their number */
extern int CONFIG_DISCOVERER_FORKS;
extern int CONFIG_HTTPPOLLER_FORKS;
