// Inside the macro engine: the record of one engine call, the outcome of resolving one
// macro, and the resolvers of the message and trigger-text contexts, whose values come
// from the database, the configuration cache and the value cache (macros_values.cpp).
#pragma once

#include "events/macros.h"
#include "events/events.h"

#include <optional>
#include <string>
#include <vector>

struct vrl_db_alert_t;

/* what the resolution of one macro gave */
enum class macro_outcome
{
	none,   /* not known here, or nothing to give: the macro stays */
	value,  /* replaced by the value */
	failed  /* replaced by *UNKNOWN* */
};

/* the arguments of one engine call and what it looked up once for all its macros */
struct macro_call_t
{
	const uint64_t *actionid;
	const vrl_db_event_t *event;
	const vrl_db_event_t *r_event;
	const uint64_t *userid;
	const uint64_t *hostid;
	const vrl_dc_host_t *dc_host;
	const vrl_dc_item_t *dc_item;
	vrl_hashset_t *um_cache;
	const vrl_db_alert_t *alert;
	int macro_type;
	char *error;
	size_t maxerrlen;

	bool hostids_known = false;
	std::vector<uint64_t> hostids;
};

/* the kind of the event a message is about */
enum class event_kind
{
	trigger,
	trigger_internal,
	discovery,
	autoregistration,
	item_internal,
	lldrule_internal,
	other
};

event_kind vrl_macro_event_kind(const vrl_db_event_t *event);

/*
 * The value of a built-in macro of a message (MESSAGE and RECOVERY_MESSAGE contexts),
 * the macro known in the context for the kind of the current event, with the index of
 * an indexed macro (1 for the plain form).
 */
macro_outcome vrl_macro_message_value(macro_call_t &call, const std::string &macro, int N_functionid,
		std::string &value);

/* the same for the trigger name, comments and URL contexts (the event is about a trigger) */
macro_outcome vrl_macro_trigger_text_value(macro_call_t &call, const std::string &macro, int N_functionid,
		std::string &value);

/* one row of a resolver's select: each column a text or null */
typedef std::vector<std::optional<std::string>> vrl_macro_row_t;

/* the rows of a select of columns columns; while the rows are kept (vrl_macro_rows_keep)
 * a select text that was run answers the same rows again without the database */
std::vector<vrl_macro_row_t> vrl_macro_select(size_t columns, const char *fmt, ...) VRL_PRINTF(2, 3);

/* the request codes of the host, item and log values */
#define VRL_MACRO_REQ_HOST_ID 101
#define VRL_MACRO_REQ_HOST_HOST 102
#define VRL_MACRO_REQ_HOST_NAME 103
#define VRL_MACRO_REQ_HOST_DESCRIPTION 104
#define VRL_MACRO_REQ_ITEM_ID 105
#define VRL_MACRO_REQ_ITEM_NAME 106
#define VRL_MACRO_REQ_ITEM_NAME_ORIG 107
#define VRL_MACRO_REQ_ITEM_KEY 108
#define VRL_MACRO_REQ_ITEM_KEY_ORIG 109
#define VRL_MACRO_REQ_ITEM_DESCRIPTION 110
#define VRL_MACRO_REQ_PROXY_NAME 111
#define VRL_MACRO_REQ_PROXY_DESCRIPTION 112
#define VRL_MACRO_REQ_ITEM_LOG_DATE 201
#define VRL_MACRO_REQ_ITEM_LOG_TIME 202
#define VRL_MACRO_REQ_ITEM_LOG_AGE 203
#define VRL_MACRO_REQ_ITEM_LOG_SOURCE 204
#define VRL_MACRO_REQ_ITEM_LOG_SEVERITY 205
#define VRL_MACRO_REQ_ITEM_LOG_NSEVERITY 206
#define VRL_MACRO_REQ_ITEM_LOG_EVENTID 207

/* a value of the host, item and proxy family through the N-th function reference of a
 * trigger expression, or through an item, and a column of a host row */
macro_outcome DBget_trigger_value(const char *expression, int N_functionid, int request, std::string &value);
macro_outcome DBget_item_value(uint64_t itemid, int request, std::string &value);
macro_outcome DBget_host_value(uint64_t hostid, const char *field_name, std::string &value);
