// The ICMP pinger: each pass takes the due ICMP items of the pinger queue, checks their
// key parameters, groups them by equal ping options, runs fping and fping6 once per group
// on a file of the group's distinct addresses and turns each target's statistics into the
// items' values.  do_ping is also how network discovery pings.
#include "collect/pinger.h"
#include "cache/dbconfig.h"
#include "collect/collect_local.h"
#include "collect/sysinfo.h"
#include "common/comms.h"
#include "common/daemon.h"
#include "common/common.h"
#include "common/execute.h"
#include "common/nextcheck.h"
#include "common/selfmon.h"
#include "common/values.h"
#include "common/worker.h"
#include "events/macros.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <tuple>
#include <vector>

/* the longest a pinger sleeps before it looks at its queue again, seconds */
#define PINGER_MAX_SLEEP 5

#define MIN_COUNT 1
#define MAX_COUNT 10000
#define MIN_INTERVAL 20
#define MIN_SIZE 24
#define MAX_SIZE 65507
#define MIN_TIMEOUT 50

/* the packets of an item whose key gives none */
#define DEFAULT_COUNT 3

/* one due ICMP item with the options its key asks for */
typedef struct
{
	int count;
	int interval;
	int size;
	int timeout;
	uint64_t itemid;
	std::string addr;
	int icmpping;
	int type;
}
icmpitem_t;

/******************************************************************************
 * running fping                                                              *
 ******************************************************************************/

/* a configuration value as one single-quoted shell word */
static std::string shell_quote(const char *text)
{
	char *escaped = vrl_dyn_escape_shell_single_quote(text);
	std::string word = std::string("'") + escaped + "'";

	vrl_free(escaped);

	return word;
}

static bool is_executable(const char *path)
{
	return nullptr != path && 0 == access(path, X_OK);
}

/*
 * Writes one target address per line.  The file's name is predictable and its folder may
 * be writable by everyone, so it is only ever created anew, never opened through a link
 * someone planted: a file left under the name (by an earlier process of the same pid, or
 * by someone else) is removed first.
 */
static int write_target_file(const char *filename, const vrl_fping_host_t *hosts, int hosts_count, char *error,
		int max_error_len)
{
	const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
	FILE *f;
	int fd;

	if (-1 == (fd = open(filename, flags, 0600)) && EEXIST == errno && 0 == unlink(filename))
		fd = open(filename, flags, 0600);

	if (-1 == fd || nullptr == (f = fdopen(fd, "w")))
	{
		vrl_snprintf(error, (size_t)max_error_len, "%s: %s", filename, vrl_strerror(errno));

		if (-1 != fd)
			close(fd);

		return FAIL;
	}

	for (int i = 0; i < hosts_count; i++)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "    %s", hosts[i].addr);
		fprintf(f, "%s\n", hosts[i].addr);
	}

	int failed = ferror(f);

	if (0 != fclose(f))
		failed = 1;

	if (0 != failed)
	{
		vrl_snprintf(error, (size_t)max_error_len, "%s: %s", filename, vrl_strerror(errno));
		unlink(filename);
		return FAIL;
	}

	return SUCCEED;
}

static vrl_fping_host_t *find_target(vrl_fping_host_t *hosts, int hosts_count, const char *addr, size_t len)
{
	for (int i = 0; i < hosts_count; i++)
	{
		if (0 == strncmp(hosts[i].addr, addr, len) && '\0' == hosts[i].addr[len])
			return &hosts[i];
	}

	return nullptr;
}

/*
 * One line of the programs' output.  A packet line ("addr : [n], ...") marks packet n as
 * answered; the summary line ("addr : t0 t1 ...", "-" for a lost packet) gives the times
 * of the marked packets only, since fping also prints times for late or duplicate replies,
 * and only times that are numbers: fping 5 prints a packet line for a lost packet too.
 * With both programs running on one file the second one reports the target again, so the
 * marks of the first summary are cleared for it (clear_marks).  SUCCEED when the line was
 * a summary of a target.
 */
static int process_ping_line(vrl_fping_host_t *hosts, int hosts_count, int count, char *line, bool clear_marks)
{
	const char *blank, *c;
	vrl_fping_host_t *host;

	if (nullptr == (blank = strchr(line, ' ')) ||
			nullptr == (host = find_target(hosts, hosts_count, line, (size_t)(blank - line))))
	{
		return FAIL;
	}

	if (nullptr == (c = strstr(blank, " : ")) || nullptr != strstr(blank, "duplicate for"))
		return FAIL;

	c += 3;

	if ('[' == *c)
	{
		int index;

		/* a reply that came from another address than the target asked */
		if (nullptr != strstr(c, "[<-"))
			return FAIL;

		index = atoi(c + 1);

		if (0 <= index && index < count)
			host->status[index] = 1;

		return FAIL;
	}

	/* a target has one summary per program: any further one (a program that runs on
	 * and on) must not grow the counts without end */
	if (host->cnt >= (clear_marks ? 2 : 1) * count)
		return SUCCEED;

	for (int i = 0; i < count && '\0' != *c; i++)
	{
		while (' ' == *c)
			c++;

		if ('\0' == *c)
			break;

		size_t len = strcspn(c, " ");
		std::string field(c, len);

		/* fping 5 also marks lost packets ("[n], timed out"): their time is "-"; a time
		 * below 0 is no time either */
		if (1 == host->status[i] && SUCCEED == is_double(field.c_str()) && 0 <= atof(field.c_str()))
		{
			double sec = atof(field.c_str()) / 1000;

			if (0 == host->rcv || host->min > sec)
				host->min = sec;
			if (0 == host->rcv || host->max < sec)
				host->max = sec;

			host->sum += sec;
			host->rcv++;
		}

		c += len;
	}

	if (0 == host->cnt && clear_marks)
		memset(host->status, 0, (size_t)count);

	host->cnt += count;

	return SUCCEED;
}

/* the command text for the options and the target file; FAIL with the reason in error */
static int ping_command(int count, int interval, int size, int timeout, const char *filename, std::string &command,
		bool *both, char *error, int max_error_len)
{
	char options[MAX_STRING_LEN];
	size_t offset;
	const char *fping = CONFIG_FPING_LOCATION, *fping6 = CONFIG_FPING6_LOCATION;
	bool fping_exists = is_executable(fping), fping6_exists = is_executable(fping6);
	std::string file = shell_quote(filename);

	if (!fping_exists && !fping6_exists)
	{
		vrl_snprintf(error, (size_t)max_error_len, "At least one of '%s', '%s' must exist. Both are missing in"
				" the system.", VRL_NULL2EMPTY_STR(fping), VRL_NULL2EMPTY_STR(fping6));
		return FAIL;
	}

	offset = vrl_snprintf(options, sizeof(options), "-C%d", count);

	if (0 != interval)
		offset += vrl_snprintf(options + offset, sizeof(options) - offset, " -p%d", interval);

	if (0 != size)
		offset += vrl_snprintf(options + offset, sizeof(options) - offset, " -b%d", size);

	if (0 != timeout)
		offset += vrl_snprintf(options + offset, sizeof(options) - offset, " -t%d", timeout);

	/* every configuration value stands in the command as one quoted word */
	if (nullptr != CONFIG_SOURCE_IP)
	{
		vrl_snprintf(options + offset, sizeof(options) - offset, " %s%s", "-S",
				shell_quote(CONFIG_SOURCE_IP).c_str());
	}

	*both = false;

	if (nullptr != CONFIG_SOURCE_IP)
	{
		int family;
		const char *program;

		if (SUCCEED != get_address_family(CONFIG_SOURCE_IP, &family, error, max_error_len))
			return FAIL;

		program = (AF_INET == family ? fping : fping6);

		if (!is_executable(program))
		{
			vrl_snprintf(error, (size_t)max_error_len, "File '%s' cannot be found in the system.",
					VRL_NULL2EMPTY_STR(program));
			return FAIL;
		}

		command = shell_quote(program) + " " + options + " 2>&1 <" + file;
	}
	else
	{
		command.clear();

		if (fping_exists)
			command += shell_quote(fping) + " " + options + " 2>&1 <" + file + ";";

		if (fping6_exists)
			command += shell_quote(fping6) + " " + options + " 2>&1 <" + file + ";";

		*both = fping_exists && fping6_exists;
	}

	return SUCCEED;
}

void fping_output_init(vrl_fping_output_t *out, vrl_fping_host_t *hosts, int hosts_count, int count,
		bool clear_marks)
{
	out->hosts = hosts;
	out->hosts_count = hosts_count;
	out->count = count;
	out->clear_marks = clear_marks;
	out->line.clear();
	out->last_line.clear();
	out->lines = 0;
	out->summary = false;
}

static void fping_output_line(vrl_fping_output_t *out)
{
	/* the text of a line ends at a NUL it may hold */
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "read line [%s]", out->line.c_str());

	if (SUCCEED == process_ping_line(out->hosts, out->hosts_count, out->count, out->line.data(),
			out->clear_marks))
	{
		out->summary = true;
	}

	out->lines++;
	out->last_line.swap(out->line);
	out->line.clear();
}

void fping_output_add(vrl_fping_output_t *out, const char *data, size_t len)
{
	while (0 < len)
	{
		const char *nl = (const char *)memchr(data, '\n', len);
		size_t take = (nullptr != nl ? (size_t)(nl - data) : len);

		if (out->line.size() < VRL_FPING_LINE_MAX)
			out->line.append(data, std::min(take, VRL_FPING_LINE_MAX - out->line.size()));

		if (nullptr == nl)
			return;

		fping_output_line(out);
		data += take + 1;
		len -= take + 1;
	}
}

void fping_output_end(vrl_fping_output_t *out)
{
	if (!out->line.empty())
		fping_output_line(out);
}

/* the pace of fping between any two packets it sends, milliseconds (5.x: 10, older: 25) */
#define FPING_PACE_MS 25
/* the defaults of fping when no option is given, milliseconds */
#define FPING_DEFAULT_PERIOD_MS 1000
#define FPING_DEFAULT_TIMEOUT_MS 500
/* starting the program and resolving the targets: a fixed part and a part per target */
#define FPING_MARGIN_MS 5000
#define FPING_MARGIN_TARGET_MS 50

int64_t fping_time_limit_ms(int hosts_count, int count, int interval, int timeout, int programs)
{
	int64_t period = (0 != interval ? interval : FPING_DEFAULT_PERIOD_MS);
	int64_t last_timeout = (0 != timeout ? timeout : FPING_DEFAULT_TIMEOUT_MS);
	int64_t one = (int64_t)count * (period + (int64_t)hosts_count * FPING_PACE_MS) + last_timeout +
			FPING_MARGIN_MS + (int64_t)hosts_count * FPING_MARGIN_TARGET_MS;

	return (int64_t)std::max(programs, 1) * one;
}

static int process_ping(vrl_fping_host_t *hosts, int hosts_count, int count, int interval, int size, int timeout,
		char *error, int max_error_len)
{
	const char *__function_name = "process_ping";
	char filename[MAX_STRING_LEN];
	std::string command;
	vrl_fping_output_t out;
	int64_t limit_ms;
	bool both;
	int ret = NOTSUPPORTED, rc;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() hosts_count:%d", __function_name, hosts_count);

	vrl_snprintf(filename, sizeof(filename), "%s/%s_%li.pinger", VRL_NULL2EMPTY_STR(CONFIG_TMPDIR),
			VRL_NULL2EMPTY_STR(progname), (long int)vrl_get_thread_id());

	if (SUCCEED != ping_command(count, interval, size, timeout, filename, command, &both, error, max_error_len))
		goto out;

	/* a pinger stopped during the run leaves no target file behind */
	vrl_exit_remove_file(filename);

	if (SUCCEED != write_target_file(filename, hosts, hosts_count, error, max_error_len))
		goto out;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s", command.c_str());

	for (int i = 0; i < hosts_count; i++)
		hosts[i].status = (char *)vrl_calloc(nullptr, (size_t)count, 1);

	fping_output_init(&out, hosts, hosts_count, count, nullptr == CONFIG_SOURCE_IP && both);

	/* a program that hangs (a stuck resolver, a stopped process) must not hold the
	 * pinger, and the discoverer that pings through it, for ever */
	limit_ms = fping_time_limit_ms(hosts_count, count, interval, timeout, both ? 2 : 1);

	rc = vrl_execute_stream(command.c_str(), limit_ms, [&out](const char *data, size_t len) {
		fping_output_add(&out, data, len);
	}, error, (size_t)max_error_len);

	fping_output_end(&out);

	for (int i = 0; i < hosts_count; i++)
		vrl_free(hosts[i].status);

	unlink(filename);

	if (TIMEOUT_ERROR == rc)
	{
		vrl_snprintf(error, (size_t)max_error_len, "fping did not end within %d seconds: the run was killed.",
				(int)std::min((limit_ms + 999) / 1000, (int64_t)INT_MAX));
	}
	else if (SUCCEED != rc)
		;	/* the reason is in error */
	else if (0 == out.lines)
		vrl_snprintf(error, (size_t)max_error_len, "fping failed: %s", "no output");
	else if (!out.summary)
		vrl_snprintf(error, (size_t)max_error_len, "fping failed: %s", out.last_line.c_str());
	else
		ret = SUCCEED;
out:
	vrl_exit_remove_file(nullptr);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int do_ping(vrl_fping_host_t *hosts, int hosts_count, int count, int interval, int size, int timeout, char *error,
		int max_error_len)
{
	const char *__function_name = "do_ping";
	int res;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() hosts_count:%d", __function_name, hosts_count);

	for (int i = 0; i < hosts_count; i++)
	{
		hosts[i].min = hosts[i].sum = hosts[i].max = 0;
		hosts[i].rcv = hosts[i].cnt = 0;
		hosts[i].status = nullptr;
	}

	if (NOTSUPPORTED == (res = process_ping(hosts, hosts_count, count, interval, size, timeout, error,
			max_error_len)))
	{
		vorlan_log(VRL_LOG_LEVEL_ERR, "%s", error);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(res));

	return res;
}

/******************************************************************************
 * the items                                                                  *
 ******************************************************************************/

/* a decimal key parameter within [min, max]; an absent or empty one keeps the default */
static bool key_number(const char *param, int min, int max, int *value)
{
	unsigned int n;

	if (nullptr == param || '\0' == *param)
		return true;

	if (SUCCEED != is_uint31(param, &n) || (int)n < min || (int)n > max)
		return false;

	*value = (int)n;

	return true;
}

/* the options of an ICMP key; FAIL with the message in error */
static int parse_key_params(const char *key, const char *host_addr, icmpitem_t *entry, char *error,
		size_t max_error_len)
{
	vrl_request_t request;
	const char *p;
	int max_params, ret = NOTSUPPORTED;

	init_request(&request);

	if (SUCCEED != parse_item_key(key, &request))
	{
		vrl_snprintf(error, max_error_len, "Invalid item key format.");
		goto out;
	}

	if (0 == strcmp(request.key, "icmpping"))
	{
		entry->icmpping = ICMPPING;
		max_params = 5;
	}
	else if (0 == strcmp(request.key, "icmppingloss"))
	{
		entry->icmpping = ICMPPINGLOSS;
		max_params = 5;
	}
	else if (0 == strcmp(request.key, "icmppingsec"))
	{
		entry->icmpping = ICMPPINGSEC;
		max_params = 6;
	}
	else
	{
		vrl_snprintf(error, max_error_len, "Unsupported pinger key.");
		goto out;
	}

	if (request.nparam > max_params)
	{
		vrl_snprintf(error, max_error_len, "Too many arguments.");
		goto out;
	}

	entry->count = DEFAULT_COUNT;
	entry->interval = entry->size = entry->timeout = 0;
	entry->type = ICMPPINGSEC_AVG;

	if (!key_number(p = get_rparam(&request, 1), MIN_COUNT, MAX_COUNT, &entry->count))
	{
		vrl_snprintf(error, max_error_len, "Number of packets \"%s\" is not between %d and %d.", p, MIN_COUNT,
				MAX_COUNT);
		goto out;
	}

	if (!key_number(p = get_rparam(&request, 2), MIN_INTERVAL, INT32_MAX, &entry->interval))
	{
		vrl_snprintf(error, max_error_len, "Interval \"%s\" should be at least %d.", p, MIN_INTERVAL);
		goto out;
	}

	if (!key_number(p = get_rparam(&request, 3), MIN_SIZE, MAX_SIZE, &entry->size))
	{
		vrl_snprintf(error, max_error_len, "Packet size \"%s\" is not between %d and %d.", p, MIN_SIZE,
				MAX_SIZE);
		goto out;
	}

	if (!key_number(p = get_rparam(&request, 4), MIN_TIMEOUT, INT32_MAX, &entry->timeout))
	{
		vrl_snprintf(error, max_error_len, "Timeout \"%s\" should be at least %d.", p, MIN_TIMEOUT);
		goto out;
	}

	if (nullptr != (p = get_rparam(&request, 5)) && '\0' != *p)
	{
		if (0 == strcmp(p, "min"))
			entry->type = ICMPPINGSEC_MIN;
		else if (0 == strcmp(p, "avg"))
			entry->type = ICMPPINGSEC_AVG;
		else if (0 == strcmp(p, "max"))
			entry->type = ICMPPINGSEC_MAX;
		else
		{
			vrl_snprintf(error, max_error_len, "Mode \"%s\" is not supported.", p);
			goto out;
		}
	}

	p = get_rparam(&request, 0);
	entry->addr = (nullptr != p && '\0' != *p ? p : VRL_NULL2EMPTY_STR(host_addr));

	ret = SUCCEED;
out:
	free_request(&request);

	return ret;
}

static bool same_options(const icmpitem_t &a, const icmpitem_t &b)
{
	return a.count == b.count && a.interval == b.interval && a.size == b.size && a.timeout == b.timeout;
}

static bool options_less(const icmpitem_t &a, const icmpitem_t &b)
{
	return std::tie(a.count, a.interval, a.size, a.timeout) < std::tie(b.count, b.interval, b.size, b.timeout);
}

/*
 * Stores the value of one item, or its error when error is not null, with the time stamp
 * of its group.  The item is fetched again: only one that still exists, is enabled and is
 * on a monitored host takes the value; every item still in the cache is requeued.
 */
static void process_value(uint64_t itemid, const uint64_t *value_ui64, const double *value_dbl,
		const vrl_timespec_t *ts, const char *error)
{
	vrl_dc_item_t item;
	vrl_result_t value;
	unsigned char state = (nullptr == error ? VRL_ITEM_STATE_NORMAL : VRL_ITEM_STATE_NOTSUPPORTED);
	int errcode;

	DCconfig_get_items_by_itemids(&item, &itemid, &errcode, 1);

	if (SUCCEED != errcode)
		return;

	if (ITEM_STATUS_ACTIVE == item.status && HOST_STATUS_MONITORED == item.host.status)
	{
		if (nullptr != error)
			dc_add_history(item.itemid, item.value_type, item.flags, nullptr, ts, state, error);
		else
		{
			init_result(&value);

			if (nullptr != value_ui64)
				SET_UI64_RESULT(&value, *value_ui64);
			else
				SET_DBL_RESULT(&value, *value_dbl);

			dc_add_history(item.itemid, item.value_type, item.flags, &value, ts, state, nullptr);

			free_result(&value);
		}
	}

	errcode = (nullptr == error ? SUCCEED : NOTSUPPORTED);
	DCrequeue_items(&item.itemid, &state, &ts->sec, nullptr, nullptr, &errcode, 1);

	DCconfig_clean_items(&item, nullptr, 1);
}

/* the value an item takes from its target's statistics */
static void process_target(const icmpitem_t &entry, const vrl_fping_host_t &host, const vrl_timespec_t *ts)
{
	uint64_t value_ui64;
	double value_dbl;

	if (0 == host.cnt)
	{
		process_value(entry.itemid, nullptr, nullptr, ts, "Cannot send ICMP ping packets to this host.");
		return;
	}

	switch (entry.icmpping)
	{
		case ICMPPING:
			value_ui64 = (0 != host.rcv ? 1 : 0);
			process_value(entry.itemid, &value_ui64, nullptr, ts, nullptr);
			break;
		case ICMPPINGSEC:
			switch (entry.type)
			{
				case ICMPPINGSEC_MIN:
					value_dbl = host.min;
					break;
				case ICMPPINGSEC_MAX:
					value_dbl = host.max;
					break;
				default:
					value_dbl = (0 != host.rcv ? host.sum / host.rcv : 0);
			}
			process_value(entry.itemid, nullptr, &value_dbl, ts, nullptr);
			break;
		case ICMPPINGLOSS:
			value_dbl = (100 * (host.cnt - host.rcv)) / (double)host.cnt;
			process_value(entry.itemid, nullptr, &value_dbl, ts, nullptr);
			break;
	}
}

/*
 * Takes the due ICMP items into items, sorted by their options.  An item whose key is
 * wrong becomes not supported at once.
 */
static void get_pinger_hosts(std::vector<icmpitem_t> &items)
{
	const char *__function_name = "get_pinger_hosts";
	static vrl_dc_item_t dc_items[VRL_MAX_PINGER_ITEMS];
	char error[MAX_STRING_LEN];
	int num;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	num = DCconfig_get_poller_items(VRL_POLLER_TYPE_PINGER, dc_items);

	for (int i = 0; i < num; i++)
	{
		vrl_dc_item_t *dc_item = &dc_items[i];
		icmpitem_t entry;
		char *key = vrl_strdup(nullptr, dc_item->key_orig);
		int ret = NOTSUPPORTED;

		if (SUCCEED == substitute_key_macros(&key, nullptr, dc_item, nullptr, VRL_MACRO_CTX_ITEM_KEY, error,
				sizeof(error)))
		{
			ret = parse_key_params(key, dc_item->interface.addr, &entry, error, sizeof(error));
		}

		vrl_free(key);

		if (SUCCEED == ret)
		{
			entry.itemid = dc_item->itemid;
			items.insert(std::upper_bound(items.begin(), items.end(), entry, options_less), std::move(entry));
		}
		else
		{
			vrl_timespec_t ts;

			vrl_timespec(&ts);
			dc_item->state = VRL_ITEM_STATE_NOTSUPPORTED;
			dc_add_history(dc_item->itemid, dc_item->value_type, dc_item->flags, nullptr, &ts,
					dc_item->state, error);
			DCrequeue_items(&dc_item->itemid, &dc_item->state, &ts.sec, nullptr, nullptr, &ret, 1);
		}
	}

	DCconfig_clean_items(dc_items, nullptr, (size_t)num);

	dc_flush_history();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, (int)items.size());
}

/* pings every group of items with equal options once, each distinct address once */
static void process_pinger_hosts(const std::vector<icmpitem_t> &items)
{
	const char *__function_name = "process_pinger_hosts";
	std::vector<vrl_fping_host_t> hosts;
	char error[MAX_STRING_LEN];
	size_t first = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (size_t i = 0; i < items.size(); i++)
	{
		const icmpitem_t &entry = items[i];
		vrl_timespec_t ts;
		int ping_result;

		if (hosts.end() == std::find_if(hosts.begin(), hosts.end(), [&entry](const vrl_fping_host_t &h)
				{ return entry.addr == h.addr; }))
		{
			vrl_fping_host_t host = {};

			host.addr = entry.addr.c_str();
			hosts.push_back(host);
		}

		if (i + 1 != items.size() && same_options(entry, items[i + 1]))
			continue;

		vrl_setproctitle("%s #%d [pinging hosts]", get_process_type_string(process_type), process_num);

		vrl_timespec(&ts);

		ping_result = do_ping(hosts.data(), (int)hosts.size(), entry.count, entry.interval, entry.size,
				entry.timeout, error, sizeof(error));

		for (const vrl_fping_host_t &host : hosts)
		{
			if (SUCCEED == ping_result)
			{
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "host [%s] cnt=%d rcv=%d min=" VRL_FS_DBL " max=" VRL_FS_DBL
						" sum=" VRL_FS_DBL, host.addr, host.cnt, host.rcv, host.min, host.max,
						host.sum);
			}
			else
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "host [%s] %s", host.addr, error);

			for (size_t j = first; j <= i; j++)
			{
				if (items[j].addr != host.addr)
					continue;

				if (SUCCEED != ping_result)
					process_value(items[j].itemid, nullptr, nullptr, &ts, error);
				else
					process_target(items[j], host, &ts);
			}
		}

		dc_flush_history();

		hosts.clear();
		first = i + 1;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void pinger_thread(vrl_thread_args_t *args)
{
	std::vector<icmpitem_t> items;

	vrl_init_worker(args);

	for (;;)
	{
		double sec;
		int nextcheck, sleeptime, values;

		vrl_handle_log();

		vrl_setproctitle("%s #%d [getting values]", get_process_type_string(process_type), process_num);

		sec = vrl_time();
		get_pinger_hosts(items);
		process_pinger_hosts(items);
		sec = vrl_time() - sec;

		values = (int)items.size();
		items.clear();

		nextcheck = DCconfig_get_poller_nextcheck(VRL_POLLER_TYPE_PINGER);
		sleeptime = calculate_sleeptime(nextcheck, PINGER_MAX_SLEEP);

		vrl_setproctitle("%s #%d [got %d values in " VRL_FS_DBL " sec, idle %d sec]",
				get_process_type_string(process_type), process_num, values, sec, sleeptime);

		vrl_sleep_loop(sleeptime);
	}
}
