// The server program's configuration and the steps of its entry: the CONFIG_* settings
// with their defaults, the parameter table of the configuration file, the command line,
// the defaults filled after parsing, the checks of setting combinations, the version,
// usage and help texts, and the server's main body called by the daemon start.
#include "common/common.h"
#include "server/server.h"

#include "collect/sysinfo.h"
#include "common/cfg.h"
#include "common/control.h"
#include "common/mutexs.h"
#include "common/tls.h"
#include "common/values.h"
#include "common/vrlgetopt.h"

#define VORLAN_REVDATE "29 February 2016"

const char *title_message = "vorlan_server";
const char *syslog_app_name = "vorlan_server";
unsigned char program_type = VRL_PROGRAM_TYPE_SERVER;

/* usage forms: words of one form, a null after each form, a second null at the end */
const char *usage_message[] = {
	"[-c config-file]", nullptr,
	"[-c config-file]", "-R runtime-option", nullptr,
	"-h", nullptr,
	"-V", nullptr,
	nullptr,
};

const char *help_message[] = {
	"The core daemon of Vorlan software.",
	"",
	"Options:",
	"  -c --config config-file        Absolute path to the configuration file",
	"                                 (default: \"" VRL_DEFAULT_CONFIG_FILE "\")",
	"  -f --foreground                Run Vorlan server in foreground",
	"  -R --runtime-control runtime-option   Perform administrative functions",
	"",
	"    Runtime control options:",
	"      config_cache_reload        Reload configuration cache",
	"      housekeeper_execute        Execute the housekeeper",
	"      log_level_increase=target  Increase log level, affects all processes if",
	"                                 target is not specified",
	"      log_level_decrease=target  Decrease log level, affects all processes if",
	"                                 target is not specified",
	"",
	"      Log level control targets:",
	"        pid                      Process identifier",
	"        process-type             All processes of specified type (e.g., poller)",
	"        process-type,N           Process type and number (e.g., poller,3)",
	"",
	"  -h --help                      Display this help message",
	"  -V --version                   Display version number",
	nullptr,
};

static const vrl_option_t longopts[] = {
	{"config", 1, nullptr, 'c'},
	{"foreground", 0, nullptr, 'f'},
	{"runtime-control", 1, nullptr, 'R'},
	{"help", 0, nullptr, 'h'},
	{"version", 0, nullptr, 'V'},
	{nullptr, 0, nullptr, 0},
};

static const char shortopts[] = "c:hVR:f";

/* process counts */
int CONFIG_HISTSYNCER_FORKS = 4;
int CONFIG_DISCOVERER_FORKS = 1;
int CONFIG_HTTPPOLLER_FORKS = 1;
int CONFIG_PINGER_FORKS = 1;
int CONFIG_POLLER_FORKS = 5;
int CONFIG_UNREACHABLE_POLLER_FORKS = 1;
int CONFIG_IPMIPOLLER_FORKS = 0;
int CONFIG_TIMER_FORKS = 1;
int CONFIG_TRAPPER_FORKS = 5;
int CONFIG_JAVAPOLLER_FORKS = 0;
int CONFIG_ESCALATOR_FORKS = 1;
int CONFIG_SNMPTRAPPER_FORKS = 0;
int CONFIG_PROXYPOLLER_FORKS = 1;
int CONFIG_VMWARE_FORKS = 0;

int CONFIG_CONFSYNCER_FORKS = 1;
int CONFIG_WATCHDOG_FORKS = 1;
int CONFIG_ALERTER_FORKS = 1;
int CONFIG_HOUSEKEEPER_FORKS = 1;
int CONFIG_SELFMON_FORKS = 1;
int CONFIG_DATASENDER_FORKS = 0;
int CONFIG_HEARTBEAT_FORKS = 0;
int CONFIG_COLLECTOR_FORKS = 0;
int CONFIG_PASSIVE_FORKS = 0;
int CONFIG_ACTIVE_FORKS = 0;
int CONFIG_HISTSYNCER_FREQUENCY = 1;

char *CONFIG_JAVA_GATEWAY = nullptr;
int CONFIG_JAVA_GATEWAY_PORT = 10052;
char *CONFIG_SNMPTRAP_FILE = nullptr;

uint64_t CONFIG_CONF_CACHE_SIZE = 8 * VRL_MEBIBYTE;
uint64_t CONFIG_HISTORY_CACHE_SIZE = 16 * VRL_MEBIBYTE;
uint64_t CONFIG_HISTORY_INDEX_CACHE_SIZE = 4 * VRL_MEBIBYTE;
uint64_t CONFIG_TRENDS_CACHE_SIZE = 4 * VRL_MEBIBYTE;
uint64_t CONFIG_VALUE_CACHE_SIZE = 8 * VRL_MEBIBYTE;
uint64_t CONFIG_VMWARE_CACHE_SIZE = 8 * VRL_MEBIBYTE;

int CONFIG_CONFSYNCER_FREQUENCY = 60;
int CONFIG_HOUSEKEEPING_FREQUENCY = 1;
int CONFIG_MAX_HOUSEKEEPER_DELETE = 5000;
int CONFIG_SENDER_FREQUENCY = 30;
int CONFIG_TIMEOUT = 3;
int CONFIG_TRAPPER_TIMEOUT = 300;
int CONFIG_UNREACHABLE_PERIOD = 45;
int CONFIG_UNREACHABLE_DELAY = 15;
int CONFIG_UNAVAILABLE_DELAY = 60;
int CONFIG_PROXYCONFIG_FREQUENCY = SEC_PER_HOUR;
int CONFIG_PROXYDATA_FREQUENCY = 1;
int CONFIG_VMWARE_FREQUENCY = 60;
int CONFIG_VMWARE_PERF_FREQUENCY = 60;
int CONFIG_VMWARE_TIMEOUT = 10;

char *CONFIG_TMPDIR = nullptr;
char *CONFIG_FPING_LOCATION = nullptr;
char *CONFIG_FPING6_LOCATION = nullptr;
char *CONFIG_ALERT_SCRIPTS_PATH = nullptr;
char *CONFIG_EXTERNALSCRIPTS = nullptr;
char *CONFIG_SSH_KEY_LOCATION = nullptr;
char *CONFIG_LOAD_MODULE_PATH = nullptr;
char **CONFIG_LOAD_MODULE = nullptr;
char *CONFIG_PID_FILE = nullptr;

char *CONFIG_LISTEN_IP = nullptr;
int CONFIG_LISTEN_PORT = 10051;
char *CONFIG_SOURCE_IP = nullptr;

int CONFIG_LOG_LEVEL = VRL_LOG_LEVEL_WARNING;
int CONFIG_LOG_SLOW_QUERIES = 0;

char *CONFIG_DBHOST = nullptr;
char *CONFIG_DBNAME = nullptr;
char *CONFIG_DBSCHEMA = nullptr;
char *CONFIG_DBUSER = nullptr;
char *CONFIG_DBPASSWORD = nullptr;
char *CONFIG_DBSOCKET = nullptr;
int CONFIG_DBPORT = 0;

int CONFIG_ALLOW_ROOT = 0;
char *CONFIG_USER = nullptr;

char *CONFIG_SSL_CA_LOCATION = nullptr;
char *CONFIG_SSL_CERT_LOCATION = nullptr;
char *CONFIG_SSL_KEY_LOCATION = nullptr;
int CONFIG_SSL_VERIFY_SERVICE_CHECK = 1;
int CONFIG_SSL_VERIFY_VMWARE = 1;
char *CONFIG_TLS_CA_FILE = nullptr;
char *CONFIG_TLS_CRL_FILE = nullptr;
char *CONFIG_TLS_CERT_FILE = nullptr;
char *CONFIG_TLS_KEY_FILE = nullptr;

int CONFIG_SERVER_STARTUP_TIME = 0;

#define I VRL_CFG_TYPE_INT
#define S VRL_CFG_TYPE_STRING
#define M VRL_CFG_TYPE_MULTISTRING
#define U VRL_CFG_TYPE_UINT64
#define L VRL_CFG_TYPE_STRING_LIST

/* PARAMETER, VARIABLE, TYPE, MANDATORY, MIN, MAX (0: no limit) */
vrl_cfg_line_t vrl_server_cfg[] = {
	{"StartDBSyncers", &CONFIG_HISTSYNCER_FORKS, I, 0, 1, 100},
	{"StartDiscoverers", &CONFIG_DISCOVERER_FORKS, I, 0, 0, 250},
	{"StartHTTPPollers", &CONFIG_HTTPPOLLER_FORKS, I, 0, 0, 1000},
	{"StartPingers", &CONFIG_PINGER_FORKS, I, 0, 0, 1000},
	{"StartPollers", &CONFIG_POLLER_FORKS, I, 0, 0, 1000},
	{"StartPollersUnreachable", &CONFIG_UNREACHABLE_POLLER_FORKS, I, 0, 0, 1000},
	{"StartIPMIPollers", &CONFIG_IPMIPOLLER_FORKS, I, 0, 0, 1000},
	{"StartTimers", &CONFIG_TIMER_FORKS, I, 0, 1, 1000},
	{"StartTrappers", &CONFIG_TRAPPER_FORKS, I, 0, 0, 1000},
	{"StartJavaPollers", &CONFIG_JAVAPOLLER_FORKS, I, 0, 0, 1000},
	{"StartEscalators", &CONFIG_ESCALATOR_FORKS, I, 0, 1, 100},
	{"JavaGateway", &CONFIG_JAVA_GATEWAY, S, 0, 0, 0},
	{"JavaGatewayPort", &CONFIG_JAVA_GATEWAY_PORT, I, 0, 1024, 32767},
	{"SNMPTrapperFile", &CONFIG_SNMPTRAP_FILE, S, 0, 0, 0},
	{"StartSNMPTrapper", &CONFIG_SNMPTRAPPER_FORKS, I, 0, 0, 1},
	{"CacheSize", &CONFIG_CONF_CACHE_SIZE, U, 0, 128 * VRL_KIBIBYTE, 8 * VRL_GIBIBYTE},
	{"HistoryCacheSize", &CONFIG_HISTORY_CACHE_SIZE, U, 0, 128 * VRL_KIBIBYTE, 2 * VRL_GIBIBYTE},
	{"HistoryIndexCacheSize", &CONFIG_HISTORY_INDEX_CACHE_SIZE, U, 0, 128 * VRL_KIBIBYTE, 2 * VRL_GIBIBYTE},
	{"TrendCacheSize", &CONFIG_TRENDS_CACHE_SIZE, U, 0, 128 * VRL_KIBIBYTE, 2 * VRL_GIBIBYTE},
	{"ValueCacheSize", &CONFIG_VALUE_CACHE_SIZE, U, 0, 0, 64 * VRL_GIBIBYTE},
	{"CacheUpdateFrequency", &CONFIG_CONFSYNCER_FREQUENCY, I, 0, 1, SEC_PER_HOUR},
	{"HousekeepingFrequency", &CONFIG_HOUSEKEEPING_FREQUENCY, I, 0, 0, 24},
	{"MaxHousekeeperDelete", &CONFIG_MAX_HOUSEKEEPER_DELETE, I, 0, 0, 1000000},
	{"SenderFrequency", &CONFIG_SENDER_FREQUENCY, I, 0, 5, SEC_PER_HOUR},
	{"TmpDir", &CONFIG_TMPDIR, S, 0, 0, 0},
	{"FpingLocation", &CONFIG_FPING_LOCATION, S, 0, 0, 0},
	{"Fping6Location", &CONFIG_FPING6_LOCATION, S, 0, 0, 0},
	{"Timeout", &CONFIG_TIMEOUT, I, 0, 1, 30},
	{"TrapperTimeout", &CONFIG_TRAPPER_TIMEOUT, I, 0, 1, 300},
	{"UnreachablePeriod", &CONFIG_UNREACHABLE_PERIOD, I, 0, 1, SEC_PER_HOUR},
	{"UnreachableDelay", &CONFIG_UNREACHABLE_DELAY, I, 0, 1, SEC_PER_HOUR},
	{"UnavailableDelay", &CONFIG_UNAVAILABLE_DELAY, I, 0, 1, SEC_PER_HOUR},
	{"ListenIP", &CONFIG_LISTEN_IP, L, 0, 0, 0},
	{"ListenPort", &CONFIG_LISTEN_PORT, I, 0, 1024, 32767},
	{"SourceIP", &CONFIG_SOURCE_IP, S, 0, 0, 0},
	{"DebugLevel", &CONFIG_LOG_LEVEL, I, 0, 0, 5},
	{"PidFile", &CONFIG_PID_FILE, S, 0, 0, 0},
	{"LogType", &CONFIG_LOG_TYPE_STR, S, 0, 0, 0},
	{"LogFile", &CONFIG_LOG_FILE, S, 0, 0, 0},
	{"LogFileSize", &CONFIG_LOG_FILE_SIZE, I, 0, 0, 1024},
	{"AlertScriptsPath", &CONFIG_ALERT_SCRIPTS_PATH, S, 0, 0, 0},
	{"ExternalScripts", &CONFIG_EXTERNALSCRIPTS, S, 0, 0, 0},
	{"DBHost", &CONFIG_DBHOST, S, 0, 0, 0},
	{"DBName", &CONFIG_DBNAME, S, 1, 0, 0},
	{"DBSchema", &CONFIG_DBSCHEMA, S, 0, 0, 0},
	{"DBUser", &CONFIG_DBUSER, S, 0, 0, 0},
	{"DBPassword", &CONFIG_DBPASSWORD, S, 0, 0, 0},
	{"DBSocket", &CONFIG_DBSOCKET, S, 0, 0, 0},
	{"DBPort", &CONFIG_DBPORT, I, 0, 1024, 65535},
	{"SSHKeyLocation", &CONFIG_SSH_KEY_LOCATION, S, 0, 0, 0},
	{"LogSlowQueries", &CONFIG_LOG_SLOW_QUERIES, I, 0, 0, 3600000},
	{"StartProxyPollers", &CONFIG_PROXYPOLLER_FORKS, I, 0, 0, 250},
	{"ProxyConfigFrequency", &CONFIG_PROXYCONFIG_FREQUENCY, I, 0, 1, SEC_PER_WEEK},
	{"ProxyDataFrequency", &CONFIG_PROXYDATA_FREQUENCY, I, 0, 1, SEC_PER_HOUR},
	{"LoadModulePath", &CONFIG_LOAD_MODULE_PATH, S, 0, 0, 0},
	{"LoadModule", &CONFIG_LOAD_MODULE, M, 0, 0, 0},
	{"StartVMwareCollectors", &CONFIG_VMWARE_FORKS, I, 0, 0, 250},
	{"VMwareFrequency", &CONFIG_VMWARE_FREQUENCY, I, 0, 10, SEC_PER_DAY},
	{"VMwarePerfFrequency", &CONFIG_VMWARE_PERF_FREQUENCY, I, 0, 10, SEC_PER_DAY},
	{"VMwareCacheSize", &CONFIG_VMWARE_CACHE_SIZE, U, 0, 256 * VRL_KIBIBYTE, 2 * VRL_GIBIBYTE},
	{"VMwareTimeout", &CONFIG_VMWARE_TIMEOUT, I, 0, 1, 300},
	{"AllowRoot", &CONFIG_ALLOW_ROOT, I, 0, 0, 1},
	{"User", &CONFIG_USER, S, 0, 0, 0},
	{"SSLCALocation", &CONFIG_SSL_CA_LOCATION, S, 0, 0, 0},
	{"SSLCertLocation", &CONFIG_SSL_CERT_LOCATION, S, 0, 0, 0},
	{"SSLKeyLocation", &CONFIG_SSL_KEY_LOCATION, S, 0, 0, 0},
	{"TLSCAFile", &CONFIG_TLS_CA_FILE, S, 0, 0, 0},
	{"TLSCRLFile", &CONFIG_TLS_CRL_FILE, S, 0, 0, 0},
	{"TLSCertFile", &CONFIG_TLS_CERT_FILE, S, 0, 0, 0},
	{"TLSKeyFile", &CONFIG_TLS_KEY_FILE, S, 0, 0, 0},
	/* certificate and host-name checks of the HTTPS service check and of VMware requests */
	{"SSLVerifyServiceCheck", &CONFIG_SSL_VERIFY_SERVICE_CHECK, I, 0, 0, 1},
	{"SSLVerifyVMware", &CONFIG_SSL_VERIFY_VMWARE, I, 0, 0, 1},
	{nullptr, nullptr, 0, 0, 0, 0},
};

#undef I
#undef S
#undef M
#undef U
#undef L

void version(void)
{
	printf("%s (Vorlan) %s\n", title_message, VORLAN_VERSION);
	printf("Revision %s %s, compilation time: %s %s\n\n", VORLAN_REVISION, VORLAN_REVDATE, __DATE__, __TIME__);
	printf("Copyright (C) 2016 The Vorlan developers.\n");
	printf("This program comes with ABSOLUTELY NO WARRANTY, to the extent permitted by law.\n");
	printf("You may use, copy and distribute it under the terms of its licence,\n");
	printf("which is distributed together with the program.\n");
}

#define VRL_USAGE_MAXCOL 79
#define VRL_USAGE_INDENT "  "
#define VRL_USAGE_CONTINUATION "               "

void usage(void)
{
	const char **p = usage_message;

	printf("usage:\n");

	while (nullptr != *p)
	{
		size_t pos;

		printf("%s%s", VRL_USAGE_INDENT, progname);
		pos = strlen(VRL_USAGE_INDENT) + strlen(progname);

		for (; nullptr != *p; p++)
		{
			size_t len = strlen(*p);

			/* a word that would pass the last column starts a continuation line */
			if (VRL_USAGE_MAXCOL < pos + 1 + len)
			{
				printf("\n%s %s", VRL_USAGE_CONTINUATION, *p);
				pos = strlen(VRL_USAGE_CONTINUATION) + 1 + len;
			}
			else
			{
				printf(" %s", *p);
				pos += 1 + len;
			}
		}

		printf("\n");
		p++;
	}
}

void help(void)
{
	usage();
	printf("\n");

	for (const char **p = help_message; nullptr != *p; p++)
		printf("%s\n", *p);

	printf("\n");
	printf("Report bugs to: <https://support.vorlan.example/>\n");
	printf("Vorlan home page: <https://www.vorlan.example/>\n");
	printf("Documentation: <https://www.vorlan.example/documentation/>\n");
}

void vrl_parse_command_line(int argc, char **argv, vrl_task_t *task)
{
	int ch, opt_c = 0, opt_r = 0;

	vrl_optind = 0;

	while (-1 != (ch = vrl_getopt_long(argc, argv, shortopts, longopts, nullptr)))
	{
		switch (ch)
		{
			case 'c':
				opt_c++;

				if (nullptr == CONFIG_FILE)
					CONFIG_FILE = vrl_strdup(CONFIG_FILE, vrl_optarg);
				break;
			case 'R':
				opt_r++;

				if (SUCCEED != parse_rtc_options(vrl_optarg, program_type, &task->data))
					exit(EXIT_FAILURE);

				task->task = VRL_TASK_RUNTIME_CONTROL;
				break;
			case 'h':
				help();
				exit(EXIT_SUCCESS);
			case 'V':
				version();
				exit(EXIT_SUCCESS);
			case 'f':
				task->flags |= VRL_TASK_FLAG_FOREGROUND;
				break;
			default:
				usage();
				exit(EXIT_FAILURE);
		}
	}

	if (1 < opt_c || 1 < opt_r)
	{
		if (1 < opt_c)
			vrl_error("option \"-c\" or \"--config\" specified multiple times");

		if (1 < opt_r)
			vrl_error("option \"-R\" or \"--runtime-control\" specified multiple times");

		exit(EXIT_FAILURE);
	}

	if (argc > vrl_optind)
	{
		for (int i = vrl_optind; i < argc; i++)
			vrl_error("invalid parameter \"%s\"", argv[i]);

		exit(EXIT_FAILURE);
	}
}

static void set_default(char **variable, const char *value)
{
	if (nullptr == *variable)
		*variable = vrl_strdup(nullptr, value);
}

void vrl_set_defaults(void)
{
	set_default(&CONFIG_DBHOST, "localhost");
	set_default(&CONFIG_SNMPTRAP_FILE, "/tmp/vorlan_traps.tmp");
	set_default(&CONFIG_PID_FILE, "/tmp/vorlan_server.pid");
	set_default(&CONFIG_ALERT_SCRIPTS_PATH, "/usr/share/vorlan/alertscripts");
	set_default(&CONFIG_LOAD_MODULE_PATH, "/usr/lib64/vorlan/modules");
	set_default(&CONFIG_TMPDIR, "/tmp");
	set_default(&CONFIG_FPING_LOCATION, "/usr/sbin/fping");
	set_default(&CONFIG_FPING6_LOCATION, "/usr/sbin/fping6");
	set_default(&CONFIG_EXTERNALSCRIPTS, "/usr/share/vorlan/externalscripts");
	set_default(&CONFIG_SSL_CERT_LOCATION, "/usr/share/vorlan/ssl/certs");
	set_default(&CONFIG_SSL_KEY_LOCATION, "/usr/share/vorlan/ssl/keys");
	set_default(&CONFIG_LOG_TYPE_STR, VRL_OPTION_LOGTYPE_FILE);

	CONFIG_LOG_TYPE = vrl_get_log_type(CONFIG_LOG_TYPE_STR);
}

int vrl_validate_config(const vrl_task_t *task)
{
	int err = 0;

	/* every failure is reported before the caller gives up */
	if (0 == CONFIG_UNREACHABLE_POLLER_FORKS &&
			0 != CONFIG_POLLER_FORKS + CONFIG_IPMIPOLLER_FORKS + CONFIG_JAVAPOLLER_FORKS)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "\"StartPollersUnreachable\" configuration parameter must not be 0"
				" if regular, IPMI or Java pollers are started");
		err = 1;
	}

	if ((nullptr == CONFIG_JAVA_GATEWAY || '\0' == *CONFIG_JAVA_GATEWAY) && 0 < CONFIG_JAVAPOLLER_FORKS)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "\"JavaGateway\" configuration parameter is not specified or empty");
		err = 1;
	}

	if (0 != CONFIG_VALUE_CACHE_SIZE && 128 * VRL_KIBIBYTE > CONFIG_VALUE_CACHE_SIZE)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "\"ValueCacheSize\" configuration parameter must be either 0"
				" or greater than 128KB");
		err = 1;
	}

	if (nullptr != CONFIG_SOURCE_IP && ('\0' == *CONFIG_SOURCE_IP || SUCCEED != is_ip(CONFIG_SOURCE_IP)))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "invalid \"SourceIP\" configuration parameter: '%s'", CONFIG_SOURCE_IP);
		err = 1;
	}

	if (SUCCEED != vrl_validate_log_parameters(task))
		err = 1;

	return 0 == err ? SUCCEED : FAIL;
}

void vrl_load_config(const vrl_task_t *task)
{
	/* the module list starts empty; each "LoadModule" appends one name */
	vrl_strarr_init(&CONFIG_LOAD_MODULE);

	parse_cfg_file(CONFIG_FILE, vrl_server_cfg, VRL_CFG_FILE_REQUIRED, VRL_CFG_STRICT);

	CONFIG_SERVER_STARTUP_TIME = (int)time(nullptr);

	vrl_set_defaults();

	if (SUCCEED != vrl_validate_config(task))
		exit(EXIT_FAILURE);
}

int MAIN_VORLAN_ENTRY(int flags)
{
	if (0 != (flags & VRL_TASK_FLAG_FOREGROUND))
	{
		printf("Starting Vorlan Server. Vorlan %s (revision %s).\nPress Ctrl+C to exit.\n\n", VORLAN_VERSION,
				VORLAN_REVISION);
		fflush(stdout);
	}

	vorlan_open_log(CONFIG_LOG_TYPE, CONFIG_LOG_LEVEL, CONFIG_LOG_FILE);

	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "Starting Vorlan Server. Vorlan %s (revision %s).", VORLAN_VERSION,
			VORLAN_REVISION);
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "****** Enabled features ******");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "SNMP monitoring:           YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "IPMI monitoring:           YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "Web monitoring:            YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "VMware monitoring:         YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "SMTP authentication:       YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "Jabber notifications:      YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "Ez Texting notifications:  YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "ODBC:                      YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "SSH2 support:              YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "IPv6 support:              YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "TLS support:               YES");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "******************************");
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "using configuration file: %s", CONFIG_FILE);

	/* the caches, the database and the workers come with the start-up code */
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "server start-up beyond this point is not built yet: stopping");

	vorlan_close_log();

	return 0;
}
