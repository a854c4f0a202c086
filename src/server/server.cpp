// The server program's configuration and the steps of its entry: the parameter table of
// the configuration file that fills the CONFIG_* settings, the command line,
// the defaults filled after parsing, the checks of setting combinations, the version,
// usage and help texts, and the server's main body called by the daemon start.
#include "common/common.h"
#include "server/server.h"

#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "cache/valuecache.h"
#include "collect/checks_ipmi.h"
#include "collect/discoverer.h"
#include "collect/httppoller.h"
#include "collect/modules.h"
#include "collect/pinger.h"
#include "collect/poller.h"
#include "collect/snmptrapper.h"
#include "collect/sysinfo.h"
#include "common/cfg.h"
#include "common/comms.h"
#include "common/control.h"
#include "common/daemon.h"
#include "common/mutexs.h"
#include "common/selfmon.h"
#include "common/setproctitle.h"
#include "common/tls.h"
#include "common/values.h"
#include "common/vrlgetopt.h"
#include "db/db.h"
#include "db/dbupgrade.h"
#include "events/alerter.h"
#include "events/escalator.h"
#include "events/jabber.h"
#include "events/services.h"
#include "server/housekeeper.h"
#include "server/proxypoller.h"
#include "server/syncers.h"
#include "server/timer.h"
#include "server/trapper.h"
#include "server/watchdog.h"
#include "vmware/vmware.h"

#include <algorithm>
#include <vector>

#include <sys/wait.h>

#define VORLAN_REVDATE "29 February 2016"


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
	"  -c --config config-file        Path to the configuration file (a relative",
	"                                 path is taken from the current directory)",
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
	{"EzTextingHost", &CONFIG_EZ_TEXTING_HOST, S, 0, 0, 0},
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
	set_default(&CONFIG_EZ_TEXTING_HOST, "app.eztexting.com");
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

	/* the daemon works in "/", where a relative path would no longer name the file
	 * whose path gives every IPC key */
	if ('/' != *CONFIG_FILE)
	{
		char *absolute;

		if (nullptr != (absolute = realpath(CONFIG_FILE, nullptr)))
		{
			vrl_free(CONFIG_FILE);
			CONFIG_FILE = absolute;
		}
	}

	CONFIG_SERVER_STARTUP_TIME = (int)time(nullptr);

	vrl_set_defaults();

	if (SUCCEED != vrl_validate_config(task))
		exit(EXIT_FAILURE);
}

/******************************************************************************
 * worker table                                                               *
 ******************************************************************************/

/* what the main process starts for a worker type; the order and the counts of the types
 * are the worker contract's (get_process_info_by_thread, common/worker.h) */
typedef struct
{
	unsigned char process_type;
	vrl_thread_entry_t entry;
	const unsigned char *poller_type;	/* the type byte of pollers, else null */
}
vrl_process_row_t;

static const unsigned char poller_type_normal = VRL_POLLER_TYPE_NORMAL;
static const unsigned char poller_type_unreachable = VRL_POLLER_TYPE_UNREACHABLE;
static const unsigned char poller_type_ipmi = VRL_POLLER_TYPE_IPMI;
static const unsigned char poller_type_java = VRL_POLLER_TYPE_JAVA;

static const vrl_process_row_t process_rows[] = {
	{VRL_PROCESS_TYPE_CONFSYNCER, dbconfig_thread, nullptr},
	{VRL_PROCESS_TYPE_WATCHDOG, watchdog_thread, nullptr},
	{VRL_PROCESS_TYPE_POLLER, poller_thread, &poller_type_normal},
	{VRL_PROCESS_TYPE_UNREACHABLE, poller_thread, &poller_type_unreachable},
	{VRL_PROCESS_TYPE_TRAPPER, trapper_thread, nullptr},
	{VRL_PROCESS_TYPE_PINGER, pinger_thread, nullptr},
	{VRL_PROCESS_TYPE_ALERTER, alerter_thread, nullptr},
	{VRL_PROCESS_TYPE_HOUSEKEEPER, housekeeper_thread, nullptr},
	{VRL_PROCESS_TYPE_TIMER, timer_thread, nullptr},
	{VRL_PROCESS_TYPE_HTTPPOLLER, httppoller_thread, nullptr},
	{VRL_PROCESS_TYPE_DISCOVERER, discoverer_thread, nullptr},
	{VRL_PROCESS_TYPE_HISTSYNCER, dbsyncer_thread, nullptr},
	{VRL_PROCESS_TYPE_ESCALATOR, escalator_thread, nullptr},
	{VRL_PROCESS_TYPE_IPMIPOLLER, poller_thread, &poller_type_ipmi},
	{VRL_PROCESS_TYPE_JAVAPOLLER, poller_thread, &poller_type_java},
	{VRL_PROCESS_TYPE_SNMPTRAPPER, snmptrapper_thread, nullptr},
	{VRL_PROCESS_TYPE_PROXYPOLLER, proxypoller_thread, nullptr},
	{VRL_PROCESS_TYPE_SELFMON, selfmon_thread, nullptr},
	{VRL_PROCESS_TYPE_VMWARE, vmware_thread, nullptr},
};

/* the row of a worker type, null for a type the server does not start */
static const vrl_process_row_t *get_process_row(unsigned char type)
{
	for (const vrl_process_row_t &row : process_rows)
	{
		if (row.process_type == type)
			return &row;
	}

	return nullptr;
}

/******************************************************************************
 * start-up                                                                   *
 ******************************************************************************/

/* what the start-up has created, so that an early shutdown frees only that */
static int database_cache_created = 0;
static int configuration_cache_created = 0;
static int selfmon_created = 0;
static int vmware_created = 0;
static int value_cache_created = 0;
static int itservices_lock_created = 0;
static int workers_forked = 0;

static vrl_socket_t listen_sock;

/* the start-up looks between its steps whether it was told to stop */
static void check_shutdown(void)
{
	if (VRL_SHUTDOWN_NONE == vrl_shutdown_requested())
		return;

	vrl_shutdown_log_reason();
	vrl_on_exit();
}

/* at start-up a termination signal ends a wait for the database at once */
static void start_wait_second(void)
{
	sleep(1);
	check_shutdown();
}

static void wait_for_database(void)
{
	DBconnect(VRL_DB_CONNECT_NORMAL);
	DBclose();
}

/* the main process after forking: it only forwards runtime control until told to stop */
static void wait_for_children(void)
{
	sigset_t orig_mask, rtc_mask;
	siginfo_t info;

	/*
	 * The flags and the runtime-control list are tested with the signals held back, and
	 * the wait lets them in: a command that came in while earlier ones were forwarded
	 * would otherwise sit in the list until some other signal woke the loop.
	 */
	vrl_block_shutdown_signals(&orig_mask);
	sigemptyset(&rtc_mask);
	sigaddset(&rtc_mask, SIGUSR1);
	sigprocmask(SIG_BLOCK, &rtc_mask, nullptr);
	sigdelset(&orig_mask, SIGUSR1);

	for (;;)
	{
		vrl_rtc_forward_pending();

		if (VRL_SHUTDOWN_NONE != vrl_shutdown_requested())
			break;

		/* a child that ended is left for its SIGCHLD, which sigsuspend() lets in */
		memset(&info, 0, sizeof(info));

		if (-1 == waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT))
		{
			if (EINTR == errno)
				continue;

			vorlan_log(VRL_LOG_LEVEL_ERR, "failed to wait on child processes: %s", strerror(errno));
			THIS_SHOULD_NEVER_HAPPEN;
			break;
		}

		sigsuspend(&orig_mask);
	}

	/* commands sent during the shutdown are answered that it is in progress */
	sigprocmask(SIG_UNBLOCK, &rtc_mask, nullptr);

	vrl_shutdown_log_reason();
	vrl_on_exit();
}

/* the Jabber medium's SRV look-up: an item key of the metric registry and its text value */
static int server_metric_text(const char *key, char **value)
{
	struct vrl_result_t result;
	int ret = FAIL;

	if (SUCCEED == process(key, 0, &result) && ISSET_TEXT(&result))
	{
		*value = vrl_strdup(*value, result.text);
		ret = SUCCEED;
	}

	free_result(&result);

	return ret;
}

int MAIN_VORLAN_ENTRY(int flags)
{
	vrl_thread_args_t thread_args;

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

	if (SUCCEED != vrl_coredump_disable())
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot disable core dump, exiting...");
		exit(EXIT_FAILURE);
	}

	if (FAIL == load_modules(CONFIG_LOAD_MODULE_PATH, CONFIG_LOAD_MODULE, CONFIG_TIMEOUT, 1))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "loading modules failed, exiting...");
		exit(EXIT_FAILURE);
	}

	/* the media run in the alerter and the database watchdog, below the registry */
	vrl_jabber_set_metric_func(server_metric_text);

	vrl_strarr_free(CONFIG_LOAD_MODULE);
	CONFIG_LOAD_MODULE = nullptr;

	check_shutdown();

	init_database_cache();
	database_cache_created = 1;

	init_configuration_cache();
	configuration_cache_created = 1;

	if (SUCCEED != init_selfmon_collector())
		exit(EXIT_FAILURE);
	selfmon_created = 1;

	if (0 < CONFIG_VMWARE_FORKS)
	{
		vrl_vmware_init();
		vmware_created = 1;
	}

	if (SUCCEED != vrl_vc_init())
		exit(EXIT_FAILURE);
	value_cache_created = 1;

	vrl_create_itservices_lock();
	itservices_lock_created = 1;

	check_shutdown();

	/* the start waits for a database that is down, refuses for now or is not ready (a
	 * cluster node outside its primary component), and a stop ends the wait */
	DBset_wait_hooks(start_wait_second, nullptr, 0);

	wait_for_database();

	switch (vrl_db_get_database_type())
	{
		case VRL_DB_SERVER:
			break;
		case VRL_DB_PROXY:
			vorlan_log(VRL_LOG_LEVEL_ERR, "cannot use database \"%s\": Vorlan server cannot work with a"
					" Vorlan proxy database", VRL_NULL2EMPTY_STR(CONFIG_DBNAME));
			exit(EXIT_FAILURE);
		default:
			vorlan_log(VRL_LOG_LEVEL_ERR, "cannot use database \"%s\": database is not a Vorlan database",
					VRL_NULL2EMPTY_STR(CONFIG_DBNAME));
			exit(EXIT_FAILURE);
	}

	if (SUCCEED != DBcheck_version())
		exit(EXIT_FAILURE);

	check_shutdown();

	DBconnect(VRL_DB_CONNECT_NORMAL);
	DCload_config();
	DCsync_configuration();
	DBclose();

	check_shutdown();

	threads_num = vrl_get_workers_num();

	pid_t *table = (pid_t *)vrl_calloc(nullptr, (size_t)threads_num, sizeof(pid_t));
	threads = table;

	if (0 < CONFIG_TRAPPER_FORKS)
	{
		if (FAIL == vrl_tcp_listen(&listen_sock, CONFIG_LISTEN_IP, (unsigned short)CONFIG_LISTEN_PORT))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "listener failed: %s", vrl_socket_strerror());
			exit(EXIT_FAILURE);
		}
	}

	vrl_tls_init_parent();

	/* the workers wait for the database on their own */
	DBset_wait_hooks(nullptr, nullptr, 0);

	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "server #0 started [main process]");

	for (int i = 1; i <= threads_num; i++)
	{
		const vrl_process_row_t *row;

		if (SUCCEED != get_process_info_by_thread(i, &thread_args.process_type, &thread_args.process_num) ||
				nullptr == (row = get_process_row(thread_args.process_type)))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		thread_args.server_num = i;

		if (nullptr != row->poller_type)
			thread_args.args = (void *)row->poller_type;
		else if (VRL_PROCESS_TYPE_TRAPPER == row->process_type)
			thread_args.args = &listen_sock;
		else
			thread_args.args = nullptr;

		threads[i - 1] = vrl_thread_start(row->entry, &thread_args);
		workers_forked = 1;

		/* a worker that died at once, or a stop request, ends the start here */
		check_shutdown();
	}

	wait_for_children();

	return SUCCEED;
}

/******************************************************************************
 * shutdown                                                                   *
 ******************************************************************************/

/* the workers told to stop and not reaped yet: only these may still be signalled */
static std::vector<pid_t> children_left;

static void reap_ended_children(void)
{
	pid_t pid;

	while (0 < (pid = waitpid(-1, nullptr, WNOHANG)))
		children_left.erase(std::remove(children_left.begin(), children_left.end(), pid), children_left.end());

	if (-1 == pid && ECHILD == errno)
		children_left.clear();
}

/* waits up to the given seconds for every child to end, reaping them */
static void reap_children(double seconds)
{
	sigset_t mask;
	struct timespec timeout;
	double deadline = vrl_time() + seconds, left;

	sigemptyset(&mask);
	sigaddset(&mask, SIGCHLD);

	for (reap_ended_children(); !children_left.empty() && 0 < (left = deadline - vrl_time());
			reap_ended_children())
	{
		timeout.tv_sec = (time_t)left;
		timeout.tv_nsec = (long)((left - (double)timeout.tv_sec) * 1e9);

		/* SIGCHLD is held back: wait for the next child to end, or for the time to run out */
		sigtimedwait(&mask, nullptr, &timeout);
	}
}

/* while the shutdown waits for the database, the workers that end meanwhile are reaped */
static void stop_wait_second(void)
{
	double deadline = vrl_time() + 1, left;

	reap_children(1);

	if (0 < (left = deadline - vrl_time()))
		usleep((useconds_t)(left * 1e6));
}

/* each wait of the stop for the database names what keeps it and what is at stake */
static void stop_wait_report(const char *action, int seconds, unsigned int error_code, const char *error)
{
	vorlan_log(VRL_LOG_LEVEL_ERR, "database is down: %s in %d seconds ([%u] %s): %d history values still"
			" cached", action, seconds, error_code, error, DCget_history_num());
}

/*
 * A worker still running once the database answers again gets this long to end: a
 * history syncer committing its batch when the database went away holds back the stop
 * until it knows what became of the batch, which takes up to one reconnection step.
 */
#define VRL_STOP_GRACE (VRL_DB_WAIT_DOWN + 5)

/* every worker is gone before the caches are flushed and the main process exits */
static void end_children(void)
{
	reap_children(0);

	if (children_left.empty())
		return;

	vorlan_log(VRL_LOG_LEVEL_WARNING, "waiting for %d processes to end", (int)children_left.size());
	reap_children(VRL_STOP_GRACE);

	if (children_left.empty())
		return;

	vorlan_log(VRL_LOG_LEVEL_WARNING, "%d processes did not end in %d seconds: killing them",
			(int)children_left.size(), VRL_STOP_GRACE);

	for (pid_t pid : children_left)
		kill(pid, SIGKILL);

	reap_children(VRL_STOP_GRACE);

	if (!children_left.empty())
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "%d processes did not end after SIGKILL",
				(int)children_left.size());
	}
}

void vrl_on_exit(void)
{
	sigset_t mask;
	int exit_code = EXIT_SUCCESS;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "vrl_on_exit() called");

	/* a dead worker or a failed wait is a failure, not a stop that was asked for */
	if (VRL_SHUTDOWN_SIGNAL != vrl_shutdown_requested())
		exit_code = EXIT_FAILURE;

	sig_exiting = 1;

	/* from now on no wait for the database looks for a stop: this is it */
	DBset_wait_hooks(stop_wait_second, nullptr, 0);

	if (SUCCEED == DBtxn_ongoing())
		DBrollback();

	if (nullptr != threads)
	{
		pid_t *table = threads;

		sigemptyset(&mask);
		sigaddset(&mask, SIGCHLD);
		sigprocmask(SIG_BLOCK, &mask, nullptr);

		for (int i = 0; i < threads_num; i++)
		{
			if (0 < table[i])
			{
				kill(table[i], SIGTERM);
				children_left.push_back(table[i]);
				table[i] = 0;
			}
		}

		/* from here on runtime control is told that the shutdown is in progress */
		threads = nullptr;
		vrl_free(table);
	}

	vrl_rtc_forward_pending();

	free_metrics();

	/*
	 * Give the workers the time to end.  The caches are flushed and freed only once no
	 * worker writes into them any more, so the wait ends early when all of them are gone.
	 */
	reap_children(2);

	vrl_rtc_forward_pending();

	/* values can only be in the caches once workers ran */
	if (0 != database_cache_created)
	{
		/*
		 * Every value still cached was acknowledged to its sender: the shutdown waits for
		 * the database as long as it takes, whether it is down or refuses the connection
		 * (SIGKILL still ends it at once).
		 */
		DBset_wait_hooks(stop_wait_second, stop_wait_report, 1);

		if (0 != workers_forked)
			DBconnect(VRL_DB_CONNECT_NORMAL);

		end_children();

		free_database_cache();

		if (0 != workers_forked)
			DBclose();
	}
	else
		end_children();

	if (0 != configuration_cache_created)
		free_configuration_cache();

	if (0 != value_cache_created)
		vrl_vc_destroy();

	if (0 != itservices_lock_created)
		vrl_destroy_itservices_lock();

	free_ipmi_handler();

	if (0 != vmware_created)
		vrl_vmware_destroy();

	if (0 != selfmon_created)
		free_selfmon_collector();

	unload_modules();

	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "Vorlan Server stopped. Vorlan %s (revision %s).", VORLAN_VERSION,
			VORLAN_REVISION);

	vorlan_close_log();

	setproctitle_free_env();

	exit(exit_code);
}
