// The settings of the configuration file: one CONFIG_* global per parameter, owned here
// so that every library reads them where it needs them.  The server's parameter table
// (server/server.h) points at them and fills them from the file once at start-up; nothing
// changes them later.  Three of them belong to their modules: "LogType", "LogFile" and
// "LogFileSize" are in common/log.h, the configuration file's path CONFIG_FILE is in
// common/mutexs.h (it gives every IPC key).
#pragma once

#include <cstdint>

/* process counts */
extern int CONFIG_HISTSYNCER_FORKS;
extern int CONFIG_DISCOVERER_FORKS;
extern int CONFIG_HTTPPOLLER_FORKS;
extern int CONFIG_PINGER_FORKS;
extern int CONFIG_POLLER_FORKS;
extern int CONFIG_UNREACHABLE_POLLER_FORKS;
extern int CONFIG_IPMIPOLLER_FORKS;
extern int CONFIG_TIMER_FORKS;
extern int CONFIG_TRAPPER_FORKS;
extern int CONFIG_JAVAPOLLER_FORKS;
extern int CONFIG_ESCALATOR_FORKS;
extern int CONFIG_SNMPTRAPPER_FORKS;
extern int CONFIG_PROXYPOLLER_FORKS;
extern int CONFIG_VMWARE_FORKS;

/* counts the file cannot change */
extern int CONFIG_CONFSYNCER_FORKS;
extern int CONFIG_WATCHDOG_FORKS;
extern int CONFIG_ALERTER_FORKS;
extern int CONFIG_HOUSEKEEPER_FORKS;
extern int CONFIG_SELFMON_FORKS;
extern int CONFIG_DATASENDER_FORKS;
extern int CONFIG_HEARTBEAT_FORKS;
extern int CONFIG_COLLECTOR_FORKS;
extern int CONFIG_PASSIVE_FORKS;
extern int CONFIG_ACTIVE_FORKS;
extern int CONFIG_HISTSYNCER_FREQUENCY;

/* Java gateway, SNMP traps */
extern char *CONFIG_JAVA_GATEWAY;
extern int CONFIG_JAVA_GATEWAY_PORT;
extern char *CONFIG_SNMPTRAP_FILE;

/* cache sizes, bytes */
extern uint64_t CONFIG_CONF_CACHE_SIZE;
extern uint64_t CONFIG_HISTORY_CACHE_SIZE;
extern uint64_t CONFIG_HISTORY_INDEX_CACHE_SIZE;
extern uint64_t CONFIG_TRENDS_CACHE_SIZE;
extern uint64_t CONFIG_VALUE_CACHE_SIZE;
extern uint64_t CONFIG_VMWARE_CACHE_SIZE;

/* frequencies and time-outs */
extern int CONFIG_CONFSYNCER_FREQUENCY;
extern int CONFIG_HOUSEKEEPING_FREQUENCY;
extern int CONFIG_MAX_HOUSEKEEPER_DELETE;
extern int CONFIG_SENDER_FREQUENCY;
extern int CONFIG_TIMEOUT;
extern int CONFIG_TRAPPER_TIMEOUT;
extern int CONFIG_UNREACHABLE_PERIOD;
extern int CONFIG_UNREACHABLE_DELAY;
extern int CONFIG_UNAVAILABLE_DELAY;
extern int CONFIG_PROXYCONFIG_FREQUENCY;
extern int CONFIG_PROXYDATA_FREQUENCY;
extern int CONFIG_VMWARE_FREQUENCY;
extern int CONFIG_VMWARE_PERF_FREQUENCY;
extern int CONFIG_VMWARE_TIMEOUT;

/* paths */
extern char *CONFIG_TMPDIR;
extern char *CONFIG_FPING_LOCATION;
extern char *CONFIG_FPING6_LOCATION;
extern char *CONFIG_ALERT_SCRIPTS_PATH;
/* host (and port) of the Ez Texting sending interface */
extern char *CONFIG_EZ_TEXTING_HOST;
extern char *CONFIG_EXTERNALSCRIPTS;
extern char *CONFIG_SSH_KEY_LOCATION;
extern char *CONFIG_LOAD_MODULE_PATH;
extern char **CONFIG_LOAD_MODULE;
extern char *CONFIG_PID_FILE;

/* network */
extern char *CONFIG_LISTEN_IP;
extern int CONFIG_LISTEN_PORT;
extern char *CONFIG_SOURCE_IP;

/* logging ("LogType", "LogFile" and "LogFileSize" are in common/log.h) */
extern int CONFIG_LOG_LEVEL;
extern int CONFIG_LOG_SLOW_QUERIES;	/* milliseconds, 0: off */

/* database */
extern char *CONFIG_DBHOST;
extern char *CONFIG_DBNAME;
extern char *CONFIG_DBSCHEMA;
extern char *CONFIG_DBUSER;
extern char *CONFIG_DBPASSWORD;
extern char *CONFIG_DBSOCKET;
extern int CONFIG_DBPORT;

/* privileges */
extern int CONFIG_ALLOW_ROOT;
extern char *CONFIG_USER;

/* HTTPS peers of web checks, service checks and VMware; TLS (common/tls.h) */
extern char *CONFIG_SSL_CA_LOCATION;
extern char *CONFIG_SSL_CERT_LOCATION;
extern char *CONFIG_SSL_KEY_LOCATION;
extern int CONFIG_SSL_VERIFY_SERVICE_CHECK;
extern int CONFIG_SSL_VERIFY_VMWARE;
extern char *CONFIG_TLS_CA_FILE;
extern char *CONFIG_TLS_CRL_FILE;
extern char *CONFIG_TLS_CERT_FILE;
extern char *CONFIG_TLS_KEY_FILE;

/* the server's start time, set right after the configuration file is read */
extern int CONFIG_SERVER_STARTUP_TIME;
