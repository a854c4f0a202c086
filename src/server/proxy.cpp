// Pushed values: reads the value records of "sender data", "agent data" and proxy
// "history data" messages, corrects the peer's clock, checks every value against the
// configuration cache and the connection (acceptance rules) and hands the accepted ones
// to the history cache in batches.  Called by the trapper's handlers, the active-proxy
// requests and the proxy poller.
#include "common/common.h"
#include "server/proxy.h"

#include "cache/dbcache.h"
#include "cache/dbconfig.h"
#include "collect/sysinfo.h"
#include "common/key.h"
#include "common/response.h"
#include "common/tls.h"
#include "common/values.h"
#include "db/db.h"
#include "events/macros.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/* the value text that makes an item not supported */
#define VRL_NOTSUPPORTED "VRL_NOTSUPPORTED"

/* the batch buffer of this process, allocated on the first message and kept */
static vrl_agent_value_t *hist_values = nullptr;

/******************************************************************************
 * reading a message                                                          *
 ******************************************************************************/

void get_hist_clock_diff(const vrl_json_parse_t *jp, const vrl_timespec_t *ts, int64_t *diff_sec, int *diff_ns)
{
	char tmp[VRL_MAX_UINT64_LEN * 2];
	int64_t sec = 0, ns = 0;

	if (SUCCEED == vrl_json_value_by_name(jp, VRL_PROTO_TAG_CLOCK, tmp, sizeof(tmp)))
	{
		/* a peer's clock text is read as the number it starts with; a huge number is
		 * clamped so that the arithmetic below cannot overflow */
		long clock = strtol(tmp, nullptr, 10);

		clock = std::max(std::min(clock, (long)INT_MAX * 4), (long)INT_MIN * 4);
		sec = (int64_t)ts->sec - clock;

		if (SUCCEED == vrl_json_value_by_name(jp, VRL_PROTO_TAG_NS, tmp, sizeof(tmp)))
		{
			long peer_ns = strtol(tmp, nullptr, 10);

			peer_ns = std::max(std::min(peer_ns, (long)INT_MAX * 4), (long)INT_MIN * 4);
			ns = (int64_t)ts->ns - peer_ns;

			/* the borrow of a valid "ns" is one second; normalise whatever came */
			sec += ns / VRL_NS_PER_SEC;
			ns %= VRL_NS_PER_SEC;

			if (0 > ns)
			{
				sec--;
				ns += VRL_NS_PER_SEC;
			}
		}
	}

	*diff_sec = sec;
	*diff_ns = (int)ns;
}

/* the tags of a value record, found in one walk over its pairs */
enum
{
	REC_CLOCK,
	REC_NS,
	REC_HOST,
	REC_KEY,
	REC_STATE,
	REC_LASTLOGSIZE,
	REC_VALUE,
	REC_MTIME,
	REC_TIMESTAMP,
	REC_SOURCE,
	REC_SEVERITY,
	REC_EVENTID,
	REC_TAGS_NUM
};

static const char *const rec_tags[REC_TAGS_NUM] = {VRL_PROTO_TAG_CLOCK, VRL_PROTO_TAG_NS, VRL_PROTO_TAG_HOST,
		VRL_PROTO_TAG_KEY, VRL_PROTO_TAG_STATE, VRL_PROTO_TAG_LASTLOGSIZE, VRL_PROTO_TAG_VALUE,
		VRL_PROTO_TAG_MTIME, VRL_PROTO_TAG_LOGTIMESTAMP, VRL_PROTO_TAG_LOGSOURCE, VRL_PROTO_TAG_LOGSEVERITY,
		VRL_PROTO_TAG_LOGEVENTID};

/*
 * The value of every known tag of a record: the first pair of each name counts, as a
 * search by name would find it.  Reading a record tag by tag would walk its pairs once
 * per tag; a message of thousands of records is read in one walk per record instead.
 */
static void find_record_tags(const vrl_json_parse_t *jp_row, const char **values)
{
	char name[MAX_STRING_LEN];

	for (int i = 0; i < REC_TAGS_NUM; i++)
		values[i] = nullptr;

	for (const char *p = nullptr; nullptr != (p = vrl_json_pair_next(jp_row, p, name, sizeof(name)));)
	{
		for (int i = 0; i < REC_TAGS_NUM; i++)
		{
			if (nullptr == values[i] && 0 == strcmp(name, rec_tags[i]))
			{
				values[i] = p;
				break;
			}
		}
	}
}

/* a short value (number or short text) of a tag; FAIL when absent or not fitting */
static int record_value(const char *p, char *buf, size_t len)
{
	return nullptr != p && nullptr != vrl_json_decodevalue(p, buf, len, nullptr) ? SUCCEED : FAIL;
}

/* an optional integer tag read with strtol, 0 when absent */
static int record_int(const char *p)
{
	char tmp[VRL_MAX_UINT64_LEN * 2];

	if (SUCCEED != record_value(p, tmp, sizeof(tmp)))
		return 0;

	long value = strtol(tmp, nullptr, 10);

	return (int)std::max(std::min(value, (long)INT_MAX), (long)INT_MIN);
}

int parse_hist_record(const vrl_json_parse_t *jp_row, int64_t diff_sec, int diff_ns, vrl_agent_value_t *av)
{
	const char *tags[REC_TAGS_NUM];
	char tmp[VRL_MAX_UINT64_LEN * 2];
	size_t alloc = 0;

	find_record_tags(jp_row, tags);

	if (SUCCEED == record_value(tags[REC_CLOCK], tmp, sizeof(tmp)))
	{
		uint32_t clock;
		int64_t sec;
		int64_t ns;

		if (SUCCEED != is_uint31(tmp, &clock))
			return FAIL;

		sec = (int64_t)clock + diff_sec;

		if (SUCCEED == record_value(tags[REC_NS], tmp, sizeof(tmp)))
		{
			uint32_t rec_ns;

			if (SUCCEED != is_uint_n_range(tmp, VRL_SIZE_T_MAX, &rec_ns, sizeof(rec_ns), 0, 999999999))
				return FAIL;

			ns = (int64_t)rec_ns + diff_ns;

			if (VRL_NS_PER_SEC <= ns)
			{
				sec++;
				ns -= VRL_NS_PER_SEC;
			}
		}
		else
			ns = diff_ns;

		/* a corrected time that leaves the range of a time stamp cannot be stored */
		if (0 > sec || INT_MAX < sec)
			return FAIL;

		av->ts.sec = (int)sec;
		av->ts.ns = (int)ns;
	}
	else
		vrl_timespec(&av->ts);

	if (SUCCEED != record_value(tags[REC_HOST], av->host, sizeof(av->host)))
		return FAIL;

	if (SUCCEED != record_value(tags[REC_KEY], av->key, sizeof(av->key)))
		return FAIL;

	if (SUCCEED == record_value(tags[REC_STATE], tmp, sizeof(tmp)))
		av->state = (unsigned char)strtol(tmp, nullptr, 10);

	if (SUCCEED == record_value(tags[REC_LASTLOGSIZE], tmp, sizeof(tmp)))
	{
		if (SUCCEED != is_uint64(tmp, &av->lastlogsize))
			av->lastlogsize = 0;

		av->meta = 1;
	}

	if (nullptr == tags[REC_VALUE] || nullptr == vrl_json_decodevalue_dyn(tags[REC_VALUE], &av->value, &alloc,
			nullptr))
	{
		vrl_free(av->value);

		/* a record without a value only moves the log position of a log item */
		if (1 != av->meta || VRL_ITEM_STATE_NOTSUPPORTED == av->state)
			return FAIL;
	}

	av->mtime = record_int(tags[REC_MTIME]);
	av->timestamp = record_int(tags[REC_TIMESTAMP]);

	alloc = 0;
	if (nullptr == tags[REC_SOURCE] || nullptr == vrl_json_decodevalue_dyn(tags[REC_SOURCE], &av->source, &alloc,
			nullptr))
	{
		vrl_free(av->source);
	}

	av->severity = record_int(tags[REC_SEVERITY]);
	av->logeventid = record_int(tags[REC_EVENTID]);

	return SUCCEED;
}

void clean_agent_values(vrl_agent_value_t *values, size_t values_num)
{
	for (size_t i = 0; i < values_num; i++)
	{
		vrl_free(values[i].value);
		vrl_free(values[i].source);
	}
}

int process_hist_data(vrl_socket_t *sock, const vrl_json_parse_t *jp, uint64_t proxy_hostid,
		const vrl_timespec_t *ts, char **info)
{
	const char *__function_name = "process_hist_data";
	vrl_json_parse_t jp_data, jp_row;
	const char *p;
	int ret = SUCCEED, processed = 0, total_num = 0, diff_ns;
	int64_t diff_sec;
	size_t values_num = 0;
	double sec;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	sec = vrl_time();

	if (nullptr == hist_values)
		hist_values = (vrl_agent_value_t *)vrl_malloc(nullptr, VRL_MAX_HRECORDS * sizeof(vrl_agent_value_t));

	get_hist_clock_diff(jp, ts, &diff_sec, &diff_ns);

	if (nullptr == vrl_json_pair_by_name(jp, VRL_PROTO_TAG_DATA))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot find \"data\" pair");
		ret = FAIL;
		goto out;
	}

	if (SUCCEED != vrl_json_brackets_by_name(jp, VRL_PROTO_TAG_DATA, &jp_data) || '[' != *jp_data.start)
	{
		/* an object is no list of records either: its pairs would be read as records */
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot process json request: %s",
				SUCCEED == vrl_json_brackets_by_name(jp, VRL_PROTO_TAG_DATA, &jp_data) ?
				"\"data\" is not an array" :
				vrl_log_peer_text(vrl_json_strerror(), VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
		ret = FAIL;
		goto out;
	}

	if (0 != proxy_hostid)
	{
		vrl_timespec_t diff;

		diff.sec = (int)std::max(std::min(diff_sec, (int64_t)INT_MAX), (int64_t)INT_MIN);
		diff.ns = diff_ns;
		DCconfig_set_proxy_timediff(proxy_hostid, &diff);
	}

	p = nullptr;

	while (nullptr != (p = vrl_json_next(&jp_data, p)))
	{
		vrl_agent_value_t *av;

		if (FAIL == vrl_json_brackets_open(p, &jp_row))
		{
			ret = FAIL;
			break;
		}

		/* only objects are records: "data":[1] or "data":[[...]] is a broken message */
		if ('{' != *jp_row.start)
		{
			vrl_set_json_strerror("data record is not an object");
			ret = FAIL;
			break;
		}

		av = &hist_values[values_num];
		memset(av, 0, sizeof(*av));
		total_num++;

		if (SUCCEED != parse_hist_record(&jp_row, diff_sec, diff_ns, av))
		{
			clean_agent_values(av, 1);
			continue;
		}

		if (VRL_MAX_HRECORDS == ++values_num)
		{
			process_mass_data(sock, proxy_hostid, hist_values, values_num, &processed);
			clean_agent_values(hist_values, values_num);
			values_num = 0;
		}
	}

	if (0 < values_num)
	{
		process_mass_data(sock, proxy_hostid, hist_values, values_num, &processed);
		clean_agent_values(hist_values, values_num);
	}
out:
	if (nullptr != info)
	{
		*info = vrl_dsprintf(*info, "processed: %d; failed: %d; total: %d; seconds spent: " VRL_FS_DBL,
				processed, total_num - processed, total_num, vrl_time() - sec);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * checking and storing a batch                                               *
 ******************************************************************************/

/* the process's per-batch arrays, kept between batches */
static std::vector<vrl_dc_pushed_item_t> batch_items;
static std::vector<vrl_host_key_t> batch_hostkeys;
static std::vector<int> batch_errcodes;

/* full copies of the batch's trapper items with an allowed-hosts list, whose macros need
 * the item's host and interface: usually none, and an item copy is large */
static std::vector<vrl_dc_item_t> batch_full_items;
static std::vector<uint64_t> batch_full_itemids;
static std::vector<int> batch_full_errcodes;

struct requeue_t
{
	std::vector<uint64_t> itemids;
	std::vector<unsigned char> states;
	std::vector<int> lastclocks;
	std::vector<uint64_t> lastlogsizes;
	std::vector<int> mtimes;
	std::vector<int> errcodes;

	void clear()
	{
		itemids.clear();
		states.clear();
		lastclocks.clear();
		lastlogsizes.clear();
		mtimes.clear();
		errcodes.clear();
	}

	void add(uint64_t itemid, unsigned char state, int lastclock, uint64_t lastlogsize, int mtime)
	{
		itemids.push_back(itemid);
		states.push_back(state);
		lastclocks.push_back(lastclock);
		lastlogsizes.push_back(lastlogsize);
		mtimes.push_back(mtime);
		errcodes.push_back(SUCCEED);
	}
};

static requeue_t batch_requeue;

/* a host name and an item key as a log line shows them: the peer may have sent anything */
struct host_key_text_t
{
	char host[VRL_LOG_PEER_TEXT_BUF_LEN(HOST_HOST_LEN_MAX)];
	char key[VRL_LOG_PEER_TEXT_BUF_LEN(ITEM_KEY_LEN_MAX)];

	host_key_text_t(const char *host_name, const char *item_key)
	{
		vrl_log_peer_text(host_name, HOST_HOST_LEN_MAX, host, sizeof(host));
		vrl_log_peer_text(item_key, ITEM_KEY_LEN_MAX, key, sizeof(key));
	}
};

/*
 * The host's TLS settings against the connection of a sender or agent: SUCCEED when the
 * connection may deliver values of the host's items.  Every refusal is logged; the
 * caller logs only the first of a run of one host's values.
 */
static int check_host_connection(const vrl_socket_t *sock, const vrl_dc_pushed_item_t *item,
		const char *host_name, const char *key, const vrl_tls_conn_attr_t *attr)
{
	std::unique_ptr<vrl_dc_host_t> host_buf;
	const vrl_dc_host_t *host;

	if (0 == (item->tls_accept & sock->connection_type))
	{
		host_key_text_t text(host_name, key);

		vorlan_log(VRL_LOG_LEVEL_WARNING, "connection of type \"%s\" is not allowed for host \"%s\" item \"%s\" "
				"(not every rejected item might be reported)",
				vrl_tls_connection_type_name(sock->connection_type), text.host, text.key);
		return FAIL;
	}

	if (VRL_TLS_CONN_CERT != sock->connection_type && VRL_TLS_CONN_PSK != sock->connection_type)
		return SUCCEED;

	/* the certificate and PSK identity texts are large: copied only for such connections */
	host_buf = std::make_unique<vrl_dc_host_t>();
	host = host_buf.get();

	if (SUCCEED != DCget_host_by_hostid(host_buf.get(), item->hostid))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "host of item \"%s\" left the configuration meanwhile",
				host_key_text_t(host_name, key).key);
		return FAIL;
	}

	if (VRL_TLS_CONN_CERT == sock->connection_type)
	{
		if ('\0' != *host->tls_issuer && 0 != strcmp(host->tls_issuer, attr->issuer))
		{
			host_key_text_t text(host_name, key);

			vorlan_log(VRL_LOG_LEVEL_WARNING, "certificate issuer does not match for host \"%s\" item \"%s\" "
					"(not every rejected item might be reported)", text.host, text.key);
			return FAIL;
		}

		if ('\0' != *host->tls_subject && 0 != strcmp(host->tls_subject, attr->subject))
		{
			host_key_text_t text(host_name, key);

			vorlan_log(VRL_LOG_LEVEL_WARNING, "certificate subject does not match for host \"%s\" item \"%s\" "
					"(not every rejected item might be reported)", text.host, text.key);
			return FAIL;
		}
	}
	else if (VRL_TLS_CONN_PSK == sock->connection_type)
	{
		size_t len = strlen(host->tls_psk_identity);

		if (len != attr->psk_identity_len || 0 != memcmp(host->tls_psk_identity, attr->psk_identity, len))
		{
			host_key_text_t text(host_name, key);
			std::string received(attr->psk_identity, attr->psk_identity_len);
			char configured_text[VRL_LOG_PEER_TEXT_SIZE], received_text[VRL_LOG_PEER_TEXT_SIZE];

			vorlan_log(VRL_LOG_LEVEL_WARNING, "false PSK identity for host \"%s\" item \"%s\" (not every rejected "
					"item might be reported): configured identity \"%s\", received identity \"%s\"",
					text.host, text.key, vrl_log_peer_text(host->tls_psk_identity, VRL_LOG_PEER_TEXT_MAX,
					configured_text, sizeof(configured_text)), vrl_log_peer_text(received.c_str(),
					VRL_LOG_PEER_TEXT_MAX, received_text, sizeof(received_text)));
			return FAIL;
		}
	}

	return SUCCEED;
}

/* the allowed-hosts list of a trapper item, its macros expanded, against the peer */
static int check_trapper_hosts(vrl_socket_t *sock, const vrl_dc_item_t *item)
{
	char *allowed_hosts = vrl_strdup(nullptr, item->trapper_hosts);
	int ret;

	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, item, nullptr, nullptr,
			&allowed_hosts, VRL_MACRO_CTX_ITEM_PARAMS, nullptr, 0);

	if (SUCCEED != (ret = vrl_tcp_check_security(sock, allowed_hosts, 1)))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot process trapper item \"%s\": %s",
				host_key_text_t(item->host.host, item->key_orig).key, vrl_socket_strerror());
	}

	vrl_free(allowed_hosts);

	return ret;
}

/* the batch's items by host and key; for a sender or agent also the full copies of the
 * items with an allowed-hosts list, in one more lookup */
static void mass_get_items(const vrl_agent_value_t *values, size_t values_num, int from_peer)
{
	batch_items.resize(values_num);
	batch_hostkeys.resize(values_num);
	batch_errcodes.resize(values_num);
	batch_full_itemids.clear();
	batch_requeue.clear();

	for (size_t i = 0; i < values_num; i++)
	{
		batch_hostkeys[i].host = values[i].host;
		batch_hostkeys[i].key = values[i].key;
	}

	DCconfig_get_pushed_items(batch_items.data(), batch_hostkeys.data(), batch_errcodes.data(), values_num);

	/* the allowed-hosts lists are expanded with the macros of the item's host: those few
	 * items are copied whole */
	if (from_peer)
	{
		for (size_t i = 0; i < values_num; i++)
		{
			if (SUCCEED == batch_errcodes[i] && 0 != batch_items[i].has_trapper_hosts)
				batch_full_itemids.push_back(batch_items[i].itemid);
		}
	}

	if (!batch_full_itemids.empty())
	{
		std::sort(batch_full_itemids.begin(), batch_full_itemids.end());
		batch_full_itemids.erase(std::unique(batch_full_itemids.begin(), batch_full_itemids.end()),
				batch_full_itemids.end());
		batch_full_items.resize(batch_full_itemids.size());
		batch_full_errcodes.resize(batch_full_itemids.size());
		DCconfig_get_items_by_itemids(batch_full_items.data(), batch_full_itemids.data(), batch_full_errcodes.data(),
				batch_full_itemids.size());
	}
}

/* what the acceptance of one batch remembers from value to value: the connection's TLS
 * attributes and the verdict on the last host, since a run of one host's values is
 * checked once */
typedef struct
{
	vrl_socket_t *sock;
	uint64_t proxy_hostid;
	int from_peer;
	const vrl_tls_conn_attr_t *attr;
	uint64_t last_hostid;
	int last_host_accepted;
}
mass_accept_t;

/* whether the item may take the value from this peer */
static bool mass_value_accepted(mass_accept_t *accept, const vrl_agent_value_t *av, const vrl_dc_pushed_item_t *item)
{
	if (accept->proxy_hostid != item->proxy_hostid)
		return false;

	if (ITEM_STATUS_ACTIVE != item->status || HOST_STATUS_MONITORED != item->host_status)
		return false;

	if (SUCCEED == in_maintenance_without_data_collection(item->maintenance_status, item->maintenance_type,
			item->type) && item->maintenance_from <= av->ts.sec)
	{
		return false;
	}

	if (nullptr == av->value && 0 == av->meta)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "item %s value is empty", host_key_text_t(av->host, av->key).key);
		return false;
	}

	if (VRL_ITEM_TYPE_AGGREGATE == item->type || VRL_ITEM_TYPE_CALCULATED == item->type)
		return false;

	if (!accept->from_peer)
		return true;

	/* from senders and agents only trapper and active agent items, of allowed peers */
	if (VRL_ITEM_TYPE_TRAPPER != item->type && VRL_ITEM_TYPE_AGENT_ACTIVE != item->type)
		return false;

	if (0 != item->has_trapper_hosts)
	{
		size_t n = (size_t)(std::lower_bound(batch_full_itemids.begin(), batch_full_itemids.end(), item->itemid) -
				batch_full_itemids.begin());

		/* an item that left the cache meanwhile is refused like an unknown one */
		if (SUCCEED != batch_full_errcodes[n] || SUCCEED != check_trapper_hosts(accept->sock, &batch_full_items[n]))
			return false;
	}

	if (accept->last_hostid != item->hostid)
	{
		accept->last_hostid = item->hostid;
		accept->last_host_accepted = check_host_connection(accept->sock, item, av->host, av->key, accept->attr);
	}

	return SUCCEED == accept->last_host_accepted;
}

/* a log value takes the record's time stamp, source, severity and event id, and the time
 * stamp its line carries in the item's format */
static void mass_log_value(vrl_log_t *log, vrl_agent_value_t *av, const vrl_dc_pushed_item_t *item)
{
	log->timestamp = av->timestamp;

	if (nullptr != av->source)
	{
		vrl_replace_invalid_utf8(av->source);
		log->source = vrl_strdup(log->source, av->source);
	}

	log->severity = av->severity;
	log->logeventid = av->logeventid;

	calc_timestamp(log->value, &log->timestamp, item->logtimefmt);
}

/*
 * Hands an accepted value to the history cache: a not supported state as it came, else
 * the value converted to the item's type (from a proxy always as a decimal); a value that
 * does not convert makes the item not supported with the conversion's message.  Answers
 * the item's state for its requeue; *processed counts the values stored.
 */
static unsigned char mass_store_value(vrl_agent_value_t *av, const vrl_dc_pushed_item_t *item, uint64_t proxy_hostid,
		int *processed)
{
	vrl_result_t result;
	unsigned char state = VRL_ITEM_STATE_NORMAL;

	if (VRL_ITEM_STATE_NOTSUPPORTED == av->state || (nullptr != av->value && 0 == strcmp(av->value, VRL_NOTSUPPORTED)))
	{
		dc_add_history(item->itemid, item->value_type, item->flags, nullptr, &av->ts, VRL_ITEM_STATE_NOTSUPPORTED,
				VRL_NULL2EMPTY_STR(av->value));

		if (nullptr != processed)
			(*processed)++;

		return VRL_ITEM_STATE_NOTSUPPORTED;
	}

	init_result(&result);

	if (nullptr != av->value && SUCCEED != set_result_type(&result, item->value_type,
			0 != proxy_hostid ? VRL_DATA_TYPE_DECIMAL : item->data_type, av->value))
	{
		if (ISSET_MSG(&result))
		{
			if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
			{
				host_key_text_t text(av->host, av->key);
				char msg_text[VRL_LOG_PEER_TEXT_BUF_LEN(MAX_STRING_LEN)];

				/* the message quotes the value */
				vorlan_log(VRL_LOG_LEVEL_DEBUG, "item [%s:%s] error: %s", text.host, text.key,
						vrl_log_peer_text(result.msg, MAX_STRING_LEN, msg_text, sizeof(msg_text)));
			}

			state = VRL_ITEM_STATE_NOTSUPPORTED;
			dc_add_history(item->itemid, item->value_type, item->flags, nullptr, &av->ts, state, result.msg);
		}
		else
		{
			THIS_SHOULD_NEVER_HAPPEN;
			state = item->state;
		}
	}
	else
	{
		if (VRL_VALUE_TYPE_LOG == item->value_type && nullptr != av->value && ISSET_LOG(&result))
			mass_log_value(result.log, av, item);

		if (1 == av->meta)
			set_result_meta(&result, av->lastlogsize, av->mtime);

		dc_add_history(item->itemid, item->value_type, item->flags, &result, &av->ts, state, nullptr);

		if (nullptr != processed)
			(*processed)++;
	}

	free_result(&result);

	return state;
}

void process_mass_data(vrl_socket_t *sock, uint64_t proxy_hostid, vrl_agent_value_t *values, size_t values_num,
		int *processed)
{
	const char *__function_name = "process_mass_data";
	std::unique_ptr<vrl_tls_conn_attr_t> attr_buf;
	/* senders and agents deliver through a connection of their own; proxies do not */
	mass_accept_t accept = {sock, proxy_hostid, 0 == proxy_hostid && nullptr != sock, nullptr, 0, FAIL};

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (0 == values_num)
		goto out;

	if (accept.from_peer && (VRL_TLS_CONN_CERT == sock->connection_type ||
			VRL_TLS_CONN_PSK == sock->connection_type))
	{
		attr_buf = std::make_unique<vrl_tls_conn_attr_t>();

		/* a TLS connection has its attributes */
		if (SUCCEED != vrl_tls_get_attr(sock, attr_buf.get()))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			goto out;
		}

		accept.attr = attr_buf.get();
	}

	mass_get_items(values, values_num, accept.from_peer);

	for (size_t i = 0; i < values_num; i++)
	{
		vrl_agent_value_t *av = &values[i];
		const vrl_dc_pushed_item_t *item = &batch_items[i];
		unsigned char state;

		if (SUCCEED != batch_errcodes[i] || !mass_value_accepted(&accept, av, item))
			continue;

		state = mass_store_value(av, item, proxy_hostid, processed);
		batch_requeue.add(item->itemid, state, av->ts.sec, av->lastlogsize, av->mtime);
	}

	if (!batch_full_itemids.empty())
		DCconfig_clean_items(batch_full_items.data(), batch_full_errcodes.data(), batch_full_itemids.size());

	if (!batch_requeue.itemids.empty())
	{
		DCrequeue_items(batch_requeue.itemids.data(), batch_requeue.states.data(), batch_requeue.lastclocks.data(),
				batch_requeue.lastlogsizes.data(), batch_requeue.mtimes.data(), batch_requeue.errcodes.data(),
				batch_requeue.itemids.size());
	}

	dc_flush_history();
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * active proxies                                                             *
 ******************************************************************************/

int get_active_proxy_id(const vrl_json_parse_t *jp, uint64_t *hostid, char *host, const vrl_socket_t *sock,
		char **error)
{
	char *name = nullptr, *ch_error = nullptr;
	size_t name_alloc = 0;

	if (SUCCEED != vrl_json_value_by_name_dyn(jp, VRL_PROTO_TAG_HOST, &name, &name_alloc))
	{
		vrl_free(name);
		*error = vrl_strdup(*error, "missing name of proxy");
		return FAIL;
	}

	/* a name too long for the buffer is refused as too long, not as missing */
	if (SUCCEED != vrl_check_hostname(name, &ch_error))
	{
		*error = vrl_dsprintf(*error, "invalid proxy name \"%s\": %s", name, ch_error);
		vrl_free(ch_error);
		vrl_free(name);
		return FAIL;
	}

	vrl_strlcpy(host, name, HOST_HOST_LEN_MAX);
	vrl_free(name);

	return DCcheck_proxy_permissions(host, sock, hostid, error);
}

void update_proxy_lastaccess(uint64_t hostid)
{
	/* the second this process last wrote for each proxy: a busy proxy sends many requests
	 * a second, and writing the same second again would only make the trappers queue up
	 * for the proxy's row */
	static std::unordered_map<uint64_t, int> written;
	int now = (int)time(nullptr);
	auto it = written.find(hostid);

	if (written.end() != it && it->second == now)
		return;

	/* a write that failed is not remembered: the next request of the second tries again */
	if (VRL_DB_OK <= DBexecute("update hosts set lastaccess=%d where hostid=" VRL_FS_UI64, now, hostid))
		written[hostid] = now;
}

int recv_proxy_data(vrl_socket_t *sock, const vrl_json_parse_t *jp, const char *kind, proxy_data_func_t process)
{
	uint64_t proxy_hostid;
	char host[HOST_HOST_LEN_MAX], *error = nullptr;
	int ret;

	if (SUCCEED != (ret = get_active_proxy_id(jp, &proxy_hostid, host, sock, &error)))
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot parse %s from active proxy at \"%s\": %s", kind, sock->peer,
				vrl_log_peer_text(error, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
	}
	else
		process(jp, proxy_hostid, host);

	vrl_send_response(sock, ret, error, CONFIG_TIMEOUT);

	vrl_free(error);

	return ret;
}

#define VRL_PROXY_TXN_TRIES 3

int proxy_data_txn(const std::function<int()> &apply)
{
	for (int attempt = 1;; attempt++)
	{
		unsigned long connection_id;
		int ret, ok, rc = VRL_DB_OK;

		DBbegin();
		connection_id = vrl_db_connection_id();

		/* the rows the record inserts tell later whether its commit went through */
		DBids_watch(1);
		ret = apply();
		DBids_watch(0);
		ok = DBtxn_status();

		if (SUCCEED == ret)
			rc = DBcommit();
		else
			DBrollback();

		if (SUCCEED == ok && SUCCEED == ret && SUCCEED == DBcommit_unanswered())
		{
			/* the commit was sent and may have gone through: what events and rows of
			 * the record it wrote must not be written a second time */
			if (SUCCEED == DBids_written())
			{
				vorlan_log(VRL_LOG_LEVEL_WARNING, "the answer to the commit of proxy data was lost: the"
						" database has it");
				return SUCCEED;
			}
		}
		else if (SUCCEED == ok && connection_id == vrl_db_connection_id() && VRL_DB_OK <= rc)
		{
			/* a reconnection inside the transaction fails it (its statements are gone),
			 * and a refused commit wrote nothing */
			return SUCCEED;
		}

		if (VRL_PROXY_TXN_TRIES == attempt)
			return FAIL;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "proxy data transaction failed, trying again");
	}
}

int proxy_record_time(const char *record_clock, int64_t now, int64_t message_clock, int *time)
{
	/* clocks are read as the numbers they start with; huge ones are clamped so that the
	 * sum cannot overflow (and then falls outside the range of a time stamp) */
	const int64_t clamp = (int64_t)INT_MAX * 4;
	int64_t t = std::max(std::min((int64_t)strtoll(record_clock, nullptr, 10), clamp), -clamp);

	t += now - std::max(std::min(message_clock, clamp), -clamp);

	if (0 > t || INT_MAX < t)
		return FAIL;

	*time = (int)t;

	return SUCCEED;
}

void proxy_invalid_data(const char *kind, const char *reason)
{
	char text[VRL_LOG_PEER_TEXT_SIZE];

	vorlan_log(VRL_LOG_LEVEL_WARNING, "invalid %s data: %s", kind,
			vrl_log_peer_text(reason, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
}

const char *proxy_data_unusable(const vrl_json_parse_t *jp, int need_clock, int *records)
{
	vrl_json_parse_t jp_data, jp_row;
	const char *p = nullptr;
	int count = 0;

	if (nullptr != records)
		*records = 0;

	if (nullptr == vrl_json_pair_by_name(jp, VRL_PROTO_TAG_DATA))
		return "no \"data\" list";

	if (SUCCEED != vrl_json_brackets_by_name(jp, VRL_PROTO_TAG_DATA, &jp_data) || '[' != *jp_data.start)
		return "\"data\" is not an array";

	while (nullptr != (p = vrl_json_next(&jp_data, p)))
	{
		if (SUCCEED != vrl_json_brackets_open(p, &jp_row) || '{' != *jp_row.start)
			return "a record is not an object";

		count++;
	}

	if (0 != need_clock && nullptr == vrl_json_pair_by_name(jp, VRL_PROTO_TAG_CLOCK))
		return "no \"clock\"";

	if (nullptr != records)
		*records = count;

	return nullptr;
}

void proxy_timed_records(const vrl_json_parse_t *jp, const char *kind,
		const std::function<void(const vrl_json_parse_t *jp_row, int record_time)> &record)
{
	vrl_json_parse_t jp_data, jp_row;
	char tmp[VRL_MAX_UINT64_LEN * 2];
	const char *p = nullptr;
	int64_t now = (int64_t)time(nullptr), message_clock;

	if (SUCCEED != vrl_json_value_by_name(jp, VRL_PROTO_TAG_CLOCK, tmp, sizeof(tmp)) ||
			SUCCEED != vrl_json_brackets_by_name(jp, VRL_PROTO_TAG_DATA, &jp_data))
	{
		proxy_invalid_data(kind, vrl_json_strerror());
		return;
	}

	if ('[' != *jp_data.start)
	{
		proxy_invalid_data(kind, "\"data\" is not an array");
		return;
	}

	message_clock = strtoll(tmp, nullptr, 10);

	while (nullptr != (p = vrl_json_next(&jp_data, p)))
	{
		int record_time;

		if (SUCCEED != vrl_json_brackets_open(p, &jp_row) || '{' != *jp_row.start)
		{
			proxy_invalid_data(kind, "record is not an object");
			return;
		}

		if (SUCCEED != vrl_json_value_by_name(&jp_row, VRL_PROTO_TAG_CLOCK, tmp, sizeof(tmp)))
		{
			proxy_invalid_data(kind, vrl_json_strerror());
			continue;
		}

		if (SUCCEED != proxy_record_time(tmp, now, message_clock, &record_time))
		{
			proxy_invalid_data(kind, "\"clock\" out of range");
			continue;
		}

		record(&jp_row, record_time);
	}
}
