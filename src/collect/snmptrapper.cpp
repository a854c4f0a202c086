// The SNMP trapper: follows the trap file that an outside trap receiver appends to, cuts
// what was appended into records that begin at "VRLTRAP", and gives each trap to the SNMP
// trap items of the interfaces whose address sent it ("snmptrap" with an optional
// pattern, else "snmptrap.fallback").  The read position lives in globalvars and covers
// only records that were processed, so a restart resumes at the first record not taken.
#include "collect/snmptrapper.h"
#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "collect/collect_local.h"
#include "collect/sysinfo.h"
#include "common/common.h"
#include "common/key.h"
#include "common/selfmon.h"
#include "common/vrlregexp.h"
#include "common/worker.h"
#include "db/db.h"
#include "events/macros.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#define VRL_TRAP_MARKER "VRLTRAP"
#define VRL_TRAP_BLANKS " \t\r\n"

/* the file data a buffer holds at most, and its size with the terminator */
#define TRAP_DATA_MAX (MAX_BUFFER_LEN - 1)
/* how much of a trap's text a log line shows (escaped, as every outside text) */
#define TRAP_LOG_TEXT_MAX 1024

static int trap_fd = -1;
static ino_t trap_ino = 0;
/* bytes of the file read so far */
static int trap_lastsize = 0;
static char *buffer = nullptr;
/* bytes of an unfinished record kept at the start of the buffer */
static int offset = 0;
static int force = 0;
static int size_reported = 0;

/* the items that took traps since the last flush, requeued with the history buffer's
 * flush once per read instead of once per trap */
static std::vector<uint64_t> requeue_itemids;
static std::vector<unsigned char> requeue_states;
static std::vector<int> requeue_clocks, requeue_errcodes;

/* the trap items of an interface with their expanded keys, copied once per read: the
 * traps of one read share them instead of taking the configuration cache's lock each */
typedef struct
{
	vrl_dc_item_t *items;
	size_t num;
	std::vector<std::string> key_errors; /* empty when the key expanded */
}
trap_interface_t;

static std::unordered_map<std::string, std::vector<uint64_t>> read_addresses;
static std::unordered_map<uint64_t, trap_interface_t> read_interfaces;

static trap_interface_t *trap_interface(uint64_t interfaceid)
{
	auto found = read_interfaces.find(interfaceid);

	if (read_interfaces.end() != found)
		return &found->second;

	trap_interface_t &ti = read_interfaces[interfaceid];
	char error[MAX_STRING_LEN + 1];

	ti.items = nullptr;
	ti.num = DCconfig_get_snmp_items_by_interfaceid(interfaceid, &ti.items);
	ti.key_errors.resize(ti.num);

	for (size_t i = 0; i < ti.num; i++)
	{
		ti.items[i].key = vrl_strdup(ti.items[i].key, ti.items[i].key_orig);

		if (SUCCEED != substitute_key_macros(&ti.items[i].key, nullptr, &ti.items[i], nullptr,
				VRL_MACRO_CTX_ITEM_KEY, error, sizeof(error)))
		{
			ti.key_errors[i] = error;
		}
	}

	return &ti;
}

/* the SNMP interfaces of an address, looked up once per read */
static const std::vector<uint64_t> &trap_address_interfaces(const char *addr)
{
	auto found = read_addresses.find(addr);

	if (read_addresses.end() != found)
		return found->second;

	std::vector<uint64_t> &ids = read_addresses[addr];
	uint64_t *interfaceids = nullptr;
	int count = DCconfig_get_snmp_interfaceids_by_addr(addr, &interfaceids);

	ids.assign(interfaceids, interfaceids + count);
	vrl_free(interfaceids);

	return ids;
}

/* the copies of the read are released */
static void trap_forget_read(void)
{
	for (auto &entry : read_interfaces)
	{
		trap_interface_t &ti = entry.second;

		for (size_t i = 0; i < ti.num; i++)
			vrl_free(ti.items[i].key);

		if (0 != ti.num)
			DCconfig_clean_items(ti.items, nullptr, ti.num);

		vrl_free(ti.items);
	}

	read_interfaces.clear();
	read_addresses.clear();
}

/******************************************************************************
 * the read position                                                          *
 ******************************************************************************/

static void DBget_lastsize(void)
{
	vrl_db_result_t result;
	vrl_db_row_t row;

	DBbegin();

	result = DBselect("select snmp_lastsize from globalvars");

	if (nullptr == (row = DBfetch(result)))
	{
		DBexecute("insert into globalvars (globalvarid,snmp_lastsize) values (1,0)");
		trap_lastsize = 0;
	}
	else
		trap_lastsize = atoi(row[0]);

	DBfree_result(result);

	DBcommit();
}

/* the position after the last processed record: an unfinished record kept in the buffer
 * is read again from its line start after a restart */
static void DBupdate_lastsize(void)
{
	DBbegin();
	DBexecute("update globalvars set snmp_lastsize=%d", trap_lastsize - offset);
	DBcommit();
}

/******************************************************************************
 * traps                                                                      *
 ******************************************************************************/

/* gives the trap to the SNMP trap items of one interface that match it, or to its
 * fallback item; SUCCEED when an item took it */
static int process_trap_for_interface(uint64_t interfaceid, char *trap, const vrl_timespec_t *ts)
{
	trap_interface_t *ti = trap_interface(interfaceid);
	vrl_dc_item_t *items = ti->items;
	size_t num = ti->num;
	std::vector<int> errcodes(num, FAIL);
	std::vector<vrl_result_t> results(num);
	vrl_vector_ptr_t regexps;
	int ret = FAIL, fallback = -1;

	vrl_vector_ptr_create(&regexps);

	/* the trap as a value of the item's type; the text is cleaned in a copy of its own so
	 * that every item sees the trap as received */
	auto take = [&](size_t i) {
		std::string text(trap);

		if (SUCCEED == set_result_type(&results[i], items[i].value_type, items[i].data_type, text.data()))
			errcodes[i] = SUCCEED;
		else
			errcodes[i] = NOTSUPPORTED;

		ret = SUCCEED;
	};

	for (size_t i = 0; i < num; i++)
	{
		vrl_request_t request;
		const char *regex;

		init_result(&results[i]);

		if (!ti->key_errors[i].empty())
		{
			SET_MSG_RESULT(&results[i], vrl_strdup(nullptr, ti->key_errors[i].c_str()));
			errcodes[i] = NOTSUPPORTED;
			continue;
		}

		if (0 == strcmp(items[i].key, "snmptrap.fallback"))
		{
			fallback = (int)i;
			continue;
		}

		init_request(&request);

		if (SUCCEED != parse_item_key(items[i].key, &request) || 0 != strcmp(request.key, "snmptrap") ||
				1 < request.nparam)
		{
			free_request(&request);
			continue;
		}

		if (nullptr != (regex = get_rparam(&request, 0)))
		{
			if ('@' == *regex)
			{
				vrl_regexp_clean_expressions(&regexps);
				DCget_expressions_by_name(&regexps, regex + 1);

				if (0 == regexps.values_num)
				{
					SET_MSG_RESULT(&results[i], vrl_dsprintf(nullptr, "Global regular expression \"%s\" does not"
							" exist.", regex + 1));
					errcodes[i] = NOTSUPPORTED;
					free_request(&request);
					continue;
				}
			}

			if (SUCCEED != regexp_match_ex(&regexps, trap, regex, VRL_CASE_SENSITIVE))
			{
				free_request(&request);
				continue;
			}
		}

		take(i);
		free_request(&request);
	}

	if (FAIL == ret && -1 != fallback)
		take((size_t)fallback);

	for (size_t i = 0; i < num; i++)
	{
		switch (errcodes[i])
		{
			case SUCCEED:
				if (VRL_VALUE_TYPE_LOG == items[i].value_type)
					calc_timestamp(results[i].log->value, &results[i].log->timestamp, items[i].logtimefmt);

				items[i].state = VRL_ITEM_STATE_NORMAL;
				dc_add_history(items[i].itemid, items[i].value_type, items[i].flags, &results[i], ts,
						items[i].state, nullptr);
				break;
			case NOTSUPPORTED:
				items[i].state = VRL_ITEM_STATE_NOTSUPPORTED;
				dc_add_history(items[i].itemid, items[i].value_type, items[i].flags, nullptr, ts, items[i].state,
						results[i].msg);
				break;
		}

		/* items that did not take the trap are left alone */
		if (FAIL != errcodes[i])
		{
			requeue_itemids.push_back(items[i].itemid);
			requeue_states.push_back(items[i].state);
			requeue_clocks.push_back(ts->sec);
			requeue_errcodes.push_back(errcodes[i]);
		}

		free_result(&results[i]);
	}

	vrl_regexp_clean_expressions(&regexps);
	vrl_vector_ptr_destroy(&regexps);

	return ret;
}

/* the values of the traps processed so far go to the history cache, their items back
 * to their queue; before the read position moves past them */
static void flush_traps(void)
{
	if (!requeue_itemids.empty())
	{
		DCrequeue_items(requeue_itemids.data(), requeue_states.data(), requeue_clocks.data(), nullptr, nullptr,
				requeue_errcodes.data(), requeue_itemids.size());
		requeue_itemids.clear();
		requeue_states.clear();
		requeue_clocks.clear();
		requeue_errcodes.clear();
	}

	dc_flush_history();

	trap_forget_read();
}

/* one trap: its text is the receiver's prefix of the record's line and the body */
static void process_trap(const char *addr, const char *prefix, const char *body)
{
	vrl_timespec_t ts;
	int ret = FAIL;
	char *trap;

	vrl_timespec(&ts);

	trap = vrl_dsprintf(nullptr, "%s%s", prefix, body);

	for (uint64_t interfaceid : trap_address_interfaces(addr))
	{
		if (SUCCEED == process_trap_for_interface(interfaceid, trap, &ts))
			ret = SUCCEED;
	}

	if (FAIL == ret)
	{
		vrl_config_t cfg;

		vrl_config_get(&cfg, VRL_CONFIG_GET_SNMPTRAP_LOGGING);

		if (1 == cfg.snmptrap_logging)
		{
			char addr_text[VRL_LOG_PEER_TEXT_SIZE], trap_text[VRL_LOG_PEER_TEXT_BUF_LEN(TRAP_LOG_TEXT_MAX)];

			vorlan_log(VRL_LOG_LEVEL_WARNING, "unmatched trap received from \"%s\": %s",
					vrl_log_peer_text(addr, VRL_LOG_PEER_TEXT_MAX, addr_text, sizeof(addr_text)),
					vrl_log_peer_text(trap, TRAP_LOG_TEXT_MAX, trap_text, sizeof(trap_text)));
		}

		vrl_config_clean(&cfg);
	}

	vrl_free(trap);
}

/******************************************************************************
 * records                                                                    *
 ******************************************************************************/

/* one record of the buffer: where its line starts, its address and its body */
typedef struct
{
	char *line;
	char *marker;
	std::string addr;
	char *body;
}
trap_record_t;

/* the record whose marker is at p */
static trap_record_t record_at(char *p)
{
	trap_record_t r;
	char *addr, *c;

	for (r.line = p; r.line > buffer && '\n' != r.line[-1]; r.line--)
		;

	r.marker = p;
	addr = p + sizeof(VRL_TRAP_MARKER) - 1;
	addr += strspn(addr, VRL_TRAP_BLANKS);
	c = addr + strcspn(addr, VRL_TRAP_BLANKS);
	r.addr.assign(addr, (size_t)(c - addr));

	/* one separator after the address */
	r.body = ('\0' != *c ? c + 1 : c);

	return r;
}

/* what takes the records: the trap items, or the fuzz target */
static vrl_trap_record_func_t trap_record_func = process_trap;

/* the record's trap: the body ends at end, the prefix at the marker */
static void process_record(const trap_record_t &r, char *end)
{
	std::string prefix(r.line, (size_t)(r.marker - r.line));
	std::string body(r.body < end ? r.body : end, r.body < end ? (size_t)(end - r.body) : 0);

	trap_record_func(r.addr.c_str(), prefix.c_str(), body.c_str());
}

/* the next marker at the start of a record: a marker later on the line of the record
 * being read belongs to its body, so the search goes on behind that line (not marker by
 * marker along it: a trap's text may hold the marker many times) */
static char *next_marker(char *from, const trap_record_t *current)
{
	if (nullptr != current)
	{
		char *nl = strchr(current->marker, '\n');

		if (nullptr == nl)
			return nullptr;

		from = std::max(from, nl + 1);
	}

	return strstr(from, VRL_TRAP_MARKER);
}

/* cuts the buffer into records and processes the complete ones; with flag the last one
 * is complete too, else it is kept at the start of the buffer */
static void parse_traps(int flag)
{
	trap_record_t current;
	int have = 0;
	char *p, *end = buffer + strlen(buffer);

	for (char *from = buffer; nullptr != (p = next_marker(from, 1 == have ? &current : nullptr));)
	{
		trap_record_t next = record_at(p);

		if (1 == have)
		{
			/* the newline before the next record's line is not part of the body */
			process_record(current, next.line > buffer ? next.line - 1 : next.line);
		}

		current = next;
		have = 1;
		from = current.body > p + sizeof(VRL_TRAP_MARKER) - 1 ? current.body : p + sizeof(VRL_TRAP_MARKER) - 1;
	}

	if (0 == flag)
	{
		if (0 == have)
		{
			offset = (int)(end - buffer);

			if (TRAP_DATA_MAX == offset)
			{
				vorlan_log(VRL_LOG_LEVEL_WARNING, "failed to find trap in SNMP trapper file");
				offset = 0;
				*buffer = '\0';
			}
		}
		else
		{
			size_t len = (size_t)(end - current.line);

			if (TRAP_DATA_MAX == len)
			{
				vorlan_log(VRL_LOG_LEVEL_WARNING, "SNMP trapper buffer is full, trap data might be truncated");
				process_record(current, end);
				offset = 0;
				*buffer = '\0';
			}
			else
			{
				memmove(buffer, current.line, len + 1);
				offset = (int)len;
			}
		}
	}
	else
	{
		if (0 == have)
		{
			if ('\0' != *buffer)
			{
				char text[VRL_LOG_PEER_TEXT_BUF_LEN(TRAP_LOG_TEXT_MAX)];

				vorlan_log(VRL_LOG_LEVEL_WARNING, "invalid trap data found \"%s\"",
						vrl_log_peer_text(buffer, TRAP_LOG_TEXT_MAX, text, sizeof(text)));
			}
		}
		else
			process_record(current, end > current.body && '\n' == end[-1] ? end - 1 : end);

		offset = 0;
		*buffer = '\0';
	}

	flush_traps();
}

/******************************************************************************
 * the file                                                                   *
 ******************************************************************************/

/* the bytes just read behind the kept rest become text */
static void take_read(ssize_t nbytes)
{
	/* the file is text: a NUL byte would hide the data behind it */
	for (char *c = buffer + offset; c < buffer + offset + nbytes; c++)
	{
		if ('\0' == *c)
			*c = '?';
	}

	buffer[offset + nbytes] = '\0';
}

void snmptrap_take(const char *data, size_t len, int last, vrl_trap_record_func_t process)
{
	if (nullptr == buffer)
	{
		buffer = (char *)vrl_malloc(nullptr, MAX_BUFFER_LEN);
		*buffer = '\0';
		offset = 0;
	}

	trap_record_func = process;

	/* as a read does: what does not fit behind the rest waits for the next read */
	while (0 < len)
	{
		size_t n = std::min(len, (size_t)(TRAP_DATA_MAX - offset));

		memcpy(buffer + offset, data, n);
		take_read((ssize_t)n);
		parse_traps(0);
		data += n;
		len -= n;
	}

	if (0 != last)
		parse_traps(1);

	trap_record_func = process_trap;
}

/* reads what was appended after the position: the number of bytes, 0, or -1 on error */
static int read_traps(void)
{
	const char *__function_name = "read_traps";
	ssize_t nbytes;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() lastsize:%d", __function_name, trap_lastsize);

	if ((off_t)-1 == lseek(trap_fd, (off_t)trap_lastsize, SEEK_SET))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot set position to %d for \"%s\": %s", trap_lastsize,
				CONFIG_SNMPTRAP_FILE, vrl_strerror(errno));
		nbytes = 0;
		goto out;
	}

	if (-1 == (nbytes = read(trap_fd, buffer + offset, (size_t)(TRAP_DATA_MAX - offset))))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot read from SNMP trapper file \"%s\": %s", CONFIG_SNMPTRAP_FILE,
				vrl_strerror(errno));
		goto out;
	}

	if (0 < nbytes)
	{
		if ((ssize_t)INT_MAX - trap_lastsize < nbytes)
		{
			nbytes = 0;
			goto out;
		}

		trap_lastsize += (int)nbytes;

		take_read(nbytes);
		parse_traps(0);
		DBupdate_lastsize();
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%d", __function_name, (int)nbytes);

	return (int)nbytes;
}

/* the position restarts at 0 for the next file */
static void close_trap_file(void)
{
	if (-1 != trap_fd)
		close(trap_fd);

	trap_fd = -1;
	trap_lastsize = 0;
	offset = 0;
	DBupdate_lastsize();
}

/* the rest of a file that is going away, its last record taken as complete */
static void finish_trap_file(void)
{
	while (0 < read_traps())
		;

	parse_traps(1);
	close_trap_file();
}

/* opens the trap file when it exists and fits; SUCCEED when it is open */
static int open_trap_file(void)
{
	struct stat file_buf;

	force = 0;

	if (0 != stat(CONFIG_SNMPTRAP_FILE, &file_buf))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot stat SNMP trapper file \"%s\": %s", CONFIG_SNMPTRAP_FILE,
				vrl_strerror(errno));
		return FAIL;
	}

	if ((off_t)INT_MAX < file_buf.st_size)
	{
		if (0 == size_reported)
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot process SNMP trapper file \"%s\": file size exceeds the maximum"
					" supported size of 2 GB", CONFIG_SNMPTRAP_FILE);
			size_reported = 1;
		}

		return FAIL;
	}

	size_reported = 0;

	if (-1 == (trap_fd = open(CONFIG_SNMPTRAP_FILE, O_RDONLY)))
	{
		if (ENOENT != errno)
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot open SNMP trapper file \"%s\": %s", CONFIG_SNMPTRAP_FILE,
					vrl_strerror(errno));
		}

		return FAIL;
	}

	trap_ino = file_buf.st_ino;

	return SUCCEED;
}

/* one pass over the trap file: reads while it grows, follows rotation and truncation */
static void snmptrapper_pass(void)
{
	struct stat file_buf;

	for (;;)
	{
		if (-1 == trap_fd)
		{
			if (SUCCEED != open_trap_file())
				return;

			read_traps();
		}

		while (-1 != trap_fd)
		{
			if (0 != stat(CONFIG_SNMPTRAP_FILE, &file_buf))
			{
				if (ENOENT != errno)
				{
					vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot stat SNMP trapper file \"%s\": %s",
							CONFIG_SNMPTRAP_FILE, vrl_strerror(errno));
				}

				finish_trap_file();
			}
			else if ((off_t)INT_MAX < file_buf.st_size)
				close_trap_file();
			else if (file_buf.st_ino != trap_ino || file_buf.st_size < trap_lastsize)
			{
				/* rotated or truncated: the rest of the old file, then the new one from 0 */
				finish_trap_file();
			}
			else if (file_buf.st_size > trap_lastsize)
			{
				force = 0;

				/* nothing more can be read now: the next pass tries again */
				if (0 >= read_traps())
					return;
			}
			else
			{
				/* a record without its end waits one pass without growth of the file */
				if (1 == force)
				{
					parse_traps(1);
					DBupdate_lastsize();
					force = 0;
				}
				else if (0 != offset)
					force = 1;

				return;
			}
		}
	}
}

static void snmptrapper_init(void)
{
	DBget_lastsize();

	buffer = (char *)vrl_malloc(buffer, MAX_BUFFER_LEN);
	*buffer = '\0';
	offset = 0;
	force = 0;
	trap_fd = -1;
}

void snmptrapper_thread(vrl_thread_args_t *args)
{
	double sec;

	vrl_init_worker(args);

	vrl_setproctitle("%s [connecting to the database]", get_process_type_string(process_type));

	DBconnect(VRL_DB_CONNECT_NORMAL);

	snmptrapper_init();

	for (;;)
	{
		vrl_handle_log();

		vrl_setproctitle("%s [processing data]", get_process_type_string(process_type));

		sec = vrl_time();
		snmptrapper_pass();
		sec = vrl_time() - sec;

		vrl_setproctitle("%s [processed data in %lf sec, idle 1 sec]", get_process_type_string(process_type), sec);

		vrl_sleep_loop(1);
	}
}
