// SNMP sessions and batched GET requests.  get_values_snmp opens one session to the
// interface of a batch of SNMP items, asks for every value in as few GET requests as the
// device answers (halving a request that times out or is too big, then asking single
// variables), converts the received variables into the items' values and reports what it
// learned about the device's request size to the configuration cache.  Walks, dynamic
// indexes and discovery (checks_snmp_walk.cpp) build on the same session and GET.
#include "collect/checks_snmp.h"
#include "cache/dbconfig.h"
#include "collect/checks_snmp_local.h"
#include "collect/collect_local.h"
#include "common/comms.h"
#include "common/common.h"
#include "common/key.h"

#include <string>
#include <vector>

// Net-SNMP also loads its MIB files here, and get_tree_head() and snprint_value() below depend on
// them, so this has to run before sessions are opened and values printed. Without a program name
// the fixed name is used, as the library needs one to look up its configuration.
void vrl_init_snmp(void)
{
	/* the name picks the library's configuration files of this program */
	init_snmp(nullptr != progname ? progname : "vorlan_server");
}

/******************************************************************************
 * sessions                                                                   *
 ******************************************************************************/

/* a key of the session made from a pass phrase with the hash of the authentication
 * protocol; FAIL with the message naming the pass phrase */
static int snmp_session_key(const netsnmp_session *session, const char *passphrase, u_char *key, size_t *key_len,
		size_t key_size, const char *name, char *error, size_t max_error_len)
{
	/* the library takes only a buffer of its own longest key */
	*key_len = key_size;

	// key_len is an in-out argument: it enters as the room in the key buffer and leaves as the
	// length of the key made, 16 bytes for MD5 and 20 for SHA-1. The library refuses a pass phrase
	// shorter than eight characters, which ends in the FAIL below.
	if (SNMPERR_SUCCESS != generate_Ku(session->securityAuthProto, (u_int)session->securityAuthProtoLen,
			(const u_char *)passphrase, strlen(passphrase), key, key_len))
	{
		vrl_snprintf(error, max_error_len, "Error generating Ku from %s pass phrase", name);
		return FAIL;
	}

	return SUCCEED;
}

/* the v3 security settings of the item on the session; FAIL with the message */
static int snmp_session_v3(netsnmp_session *session, const vrl_dc_item_t *item, char *error, size_t max_error_len)
{
	// The session only borrows the item's strings, so the item must stay unchanged until
	// snmp_sess_open() has made its own copy.
	session->securityName = item->snmpv3_securityname;
	session->securityNameLen = strlen(session->securityName);

	if ('\0' != *item->snmpv3_contextname)
	{
		session->contextName = item->snmpv3_contextname;
		session->contextNameLen = strlen(session->contextName);
	}

	switch (item->snmpv3_securitylevel)
	{
		case ITEM_SNMPV3_SECURITYLEVEL_NOAUTHNOPRIV:
			session->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
			break;
		case ITEM_SNMPV3_SECURITYLEVEL_AUTHNOPRIV:
			session->securityLevel = SNMP_SEC_LEVEL_AUTHNOPRIV;
			break;
		case ITEM_SNMPV3_SECURITYLEVEL_AUTHPRIV:
			session->securityLevel = SNMP_SEC_LEVEL_AUTHPRIV;
			break;
	}

	// authPriv passes through this block as well as the next one, since the privacy key is also
	// hashed with the authentication protocol. The protocol therefore has to be on the session
	// before either key is made.
	if (SNMP_SEC_LEVEL_AUTHNOPRIV == session->securityLevel || SNMP_SEC_LEVEL_AUTHPRIV == session->securityLevel)
	{
		switch (item->snmpv3_authprotocol)
		{
			case ITEM_SNMPV3_AUTHPROTOCOL_MD5:
				session->securityAuthProto = usmHMACMD5AuthProtocol;
				session->securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
				break;
			case ITEM_SNMPV3_AUTHPROTOCOL_SHA:
				session->securityAuthProto = usmHMACSHA1AuthProtocol;
				session->securityAuthProtoLen = USM_AUTH_PROTO_SHA_LEN;
				break;
			default:
				vrl_snprintf(error, max_error_len, "Unsupported authentication protocol [%d]",
						(int)item->snmpv3_authprotocol);
				return FAIL;
		}

		if (SUCCEED != snmp_session_key(session, item->snmpv3_authpassphrase, session->securityAuthKey,
				&session->securityAuthKeyLen, sizeof(session->securityAuthKey), "authentication", error,
				max_error_len))
		{
			return FAIL;
		}
	}

	if (SNMP_SEC_LEVEL_AUTHPRIV == session->securityLevel)
	{
		switch (item->snmpv3_privprotocol)
		{
			case ITEM_SNMPV3_PRIVPROTOCOL_DES:
				session->securityPrivProto = usmDESPrivProtocol;
				session->securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
				break;
			case ITEM_SNMPV3_PRIVPROTOCOL_AES:
				session->securityPrivProto = usmAESPrivProtocol;
				session->securityPrivProtoLen = USM_PRIV_PROTO_AES_LEN;
				break;
			default:
				vrl_snprintf(error, max_error_len, "Unsupported privacy protocol [%d]",
						(int)item->snmpv3_privprotocol);
				return FAIL;
		}

		// snmp_session_key() reads securityAuthProto, not the privacy protocol just chosen; the
		// block above has set it for this level.
		if (SUCCEED != snmp_session_key(session, item->snmpv3_privpassphrase, session->securityPrivKey,
				&session->securityPrivKeyLen, sizeof(session->securityPrivKey), "privacy", error, max_error_len))
		{
			return FAIL;
		}
	}

	return SUCCEED;
}

// Builds a session description on the stack, lets the library copy it and returns the handle,
// which the caller owns and gives back with vrl_snmp_close_session(). On null the reason is in
// error, and there is nothing to close.
vrl_snmp_sess_t *vrl_snmp_open_session(const vrl_dc_item_t *item, char *error, size_t max_error_len)
{
	const char *__function_name = "vrl_snmp_open_session";
	netsnmp_session session;
	char addr[128], localname[64];
	vrl_snmp_sess_t *ss = nullptr;
	int family;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	snmp_sess_init(&session);

	switch (item->type)
	{
		case VRL_ITEM_TYPE_SNMPV1:
			session.version = SNMP_VERSION_1;
			break;
		case VRL_ITEM_TYPE_SNMPV2C:
			session.version = SNMP_VERSION_2c;
			break;
		case VRL_ITEM_TYPE_SNMPV3:
			session.version = SNMP_VERSION_3;
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			vrl_strlcpy(error, "Cannot open SNMP session", max_error_len);
			goto end;
	}

	/* microseconds; every request sets its own retry count */
	session.timeout = CONFIG_TIMEOUT * 1000 * 1000;
	session.retries = 0;

	if (SUCCEED != get_address_family(item->interface.addr, &family, error, (int)max_error_len))
		goto end;

	// The port follows a colon, so a literal IPv6 address, itself full of colons, needs brackets
	// to keep the two apart. A DNS name that resolves to IPv6 goes without brackets but still
	// needs the udp6 prefix, because a plain host:port means IPv4 to the library.
	if (AF_INET == family)
		vrl_snprintf(addr, sizeof(addr), "%s:%hu", item->interface.addr, item->interface.port);
	else if (1 == item->interface.useip)
		vrl_snprintf(addr, sizeof(addr), "udp6:[%s]:%hu", item->interface.addr, item->interface.port);
	else
		vrl_snprintf(addr, sizeof(addr), "udp6:%s:%hu", item->interface.addr, item->interface.port);

	// peername points into this stack frame, as localname does further down. Both buffers are
	// declared at function level so that they still exist when snmp_sess_open() reads them.
	session.peername = addr;

	if (SNMP_VERSION_1 == session.version || SNMP_VERSION_2c == session.version)
	{
		session.community = (u_char *)item->snmp_community;
		session.community_len = strlen(item->snmp_community);

		/* the community is a password of the device: it never reaches the log */
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "SNMP [******@%s]", session.peername);
	}
	else
	{
		// A refused protocol or pass phrase jumps to the end label rather than returning, because
		// the authentication key may already be on the session and has to be wiped there.
		if (SUCCEED != snmp_session_v3(&session, item, error, max_error_len))
			goto end;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "SNMPv3 [%s@%s]", session.securityName, session.peername);
	}

	if (nullptr != CONFIG_SOURCE_IP)
	{
		// Port 0 leaves the choice of the local port to the system; only the source address is
		// fixed.
		vrl_snprintf(localname, sizeof(localname), "%s:0", CONFIG_SOURCE_IP);
		session.localname = localname;
	}

	if (nullptr == (ss = snmp_sess_open(&session)))
		vrl_strlcpy(error, "Cannot open SNMP session", max_error_len);
// Success and failure both come through here. snmp_sess_init() has cleared the structure before
// the first jump, so wiping keys that were never made does no harm.
end:
	/* the keys made from the pass phrases live on in the library's copy only */
	vrl_guaranteed_memset(session.securityAuthKey, 0, sizeof(session.securityAuthKey));
	vrl_guaranteed_memset(session.securityPrivKey, 0, sizeof(session.securityPrivKey));

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return ss;
}

void vrl_snmp_close_session(vrl_snmp_sess_t *ss)
{
	const char *__function_name = "vrl_snmp_close_session";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	snmp_sess_close(ss);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * OIDs                                                                       *
 ******************************************************************************/

void vrl_snmp_translate(char *oid_translated, const char *oid, size_t max_oid_len)
{
	const char *__function_name = "vrl_snmp_translate";

	typedef struct
	{
		const char *name;
		const char *numeric;
	}
	vrl_mib_norm_t;

	/* the columns of the interface table that items may name */
	static const vrl_mib_norm_t mibs[] = {
		{"ifDescr", ".1.3.6.1.2.1.2.2.1.2"},
		{"ifInOctets", ".1.3.6.1.2.1.2.2.1.10"},
		{"ifOutOctets", ".1.3.6.1.2.1.2.2.1.16"},
		{"ifAdminStatus", ".1.3.6.1.2.1.2.2.1.7"},
		{"ifOperStatus", ".1.3.6.1.2.1.2.2.1.8"},
		{"ifIndex", ".1.3.6.1.2.1.2.2.1.1"},
		{"ifType", ".1.3.6.1.2.1.2.2.1.3"},
		{"ifMtu", ".1.3.6.1.2.1.2.2.1.4"},
		{"ifSpeed", ".1.3.6.1.2.1.2.2.1.5"},
		{"ifPhysAddress", ".1.3.6.1.2.1.2.2.1.6"},
		{"ifInUcastPkts", ".1.3.6.1.2.1.2.2.1.11"},
		{"ifInNUcastPkts", ".1.3.6.1.2.1.2.2.1.12"},
		{"ifInDiscards", ".1.3.6.1.2.1.2.2.1.13"},
		{"ifInErrors", ".1.3.6.1.2.1.2.2.1.14"},
		{"ifInUnknownProtos", ".1.3.6.1.2.1.2.2.1.15"},
		{"ifOutUcastPkts", ".1.3.6.1.2.1.2.2.1.17"},
		{"ifOutNUcastPkts", ".1.3.6.1.2.1.2.2.1.18"},
		{"ifOutDiscards", ".1.3.6.1.2.1.2.2.1.19"},
		{"ifOutErrors", ".1.3.6.1.2.1.2.2.1.20"},
		{"ifOutQLen", ".1.3.6.1.2.1.2.2.1.21"},
	};

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() oid:'%s'", __function_name, oid);

	// The plain copy is the answer for an OID that starts with none of the table's names, such as
	// one already numeric; a match below overwrites it.
	vrl_strlcpy(oid_translated, oid, max_oid_len);

	// Only the start of the OID is compared and the rest is carried over, so "ifDescr.3" becomes
	// ".1.3.6.1.2.1.2.2.1.2.3". No name in the table is the beginning of another, so the order of
	// rows does not matter; a new row that broke this would make the first match win.
	for (const vrl_mib_norm_t &mib : mibs)
	{
		size_t len = strlen(mib.name);

		if (0 == strncmp(mib.name, oid, len))
		{
			vrl_snprintf(oid_translated, max_oid_len, "%s%s", mib.numeric, oid + len);
			break;
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() oid_translated:'%s'", __function_name, oid_translated);
}

// The option is global to the library and stays set after the call, so each caller passes the
// format it needs instead of relying on the last one. The result is -1 when the option cannot be
// set or when the text does not fit the buffer.
int vrl_snmp_print_oid(char *buffer, size_t buffer_len, const oid *objid, size_t objid_len, int format)
{
	if (SNMPERR_SUCCESS != netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_BREAKDOWN_OIDS,
			format))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot set \"dontBreakdownOids\" option to %d for Net-SNMP", format);
		return -1;
	}

	return snprint_objid(buffer, buffer_len, objid, objid_len);
}

// Writes the numbers without the library's printer, so neither the loaded MIBs nor the option set
// by vrl_snmp_print_oid() changes the text: 1, 3, 6 gives ".1.3.6". An empty OID gives an empty
// string.
void vrl_snmp_dump_oid(char *buffer, size_t buffer_len, const oid *objid, size_t objid_len)
{
	size_t offset = 0;

	*buffer = '\0';

	// The test of offset keeps the remaining size above zero; without it the unsigned subtraction
	// would wrap once the buffer was full.
	for (size_t i = 0; i < objid_len && offset < buffer_len; i++)
		offset += vrl_snprintf(buffer + offset, buffer_len - offset, ".%lu", (unsigned long)objid[i]);
}

/******************************************************************************
 * values                                                                     *
 ******************************************************************************/

/*
 * The text of an OCTET STRING or OBJECT IDENTIFIER: the library's printer applies the
 * MIB's display hint; its hexadecimal form, a hinted string and an OID are taken after
 * their prefix, anything else as the raw bytes (the printer quotes and escapes a string
 * without a hint).  Null when the value cannot be printed.
 */
static char *vrl_snmp_get_octet_string(const struct variable_list *var)
{
	const char *__function_name = "vrl_snmp_get_octet_string";
	const char *hint;
	char buffer[MAX_STRING_LEN];
	char *strval_dyn = nullptr;
	struct tree *subtree;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// The node found is the closest one the loaded MIBs know for this name. Its hint decides below
	// whether the printed "STRING: " form can be used or the raw bytes must be taken.
	subtree = get_tree(var->name, var->name_length, get_tree_head());
	hint = (nullptr != subtree ? subtree->hint : nullptr);

	if (-1 == snprint_value(buffer, sizeof(buffer), var->name, var->name_length, var))
		goto end;

	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		char text[VRL_LOG_PEER_TEXT_BUF_LEN(sizeof(buffer))];

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() full value:'%s' hint:'%s'", __function_name,
				vrl_log_peer_text(buffer, sizeof(buffer), text, sizeof(text)), VRL_NULL2STR(hint));
	}

	// The number in each comparison is the length of the prefix, and the same number skips it:
	// "Hex-STRING: 00 1A" is kept as "00 1A". The tests look at the printer's output, not at the
	// variable's type, because an OCTET STRING may be printed in more than one form.
	if (0 == strncmp(buffer, "Hex-STRING: ", 12))
		strval_dyn = vrl_strdup(nullptr, buffer + 12);
	else if (nullptr != hint && 0 == strncmp(buffer, "STRING: ", 8))
		strval_dyn = vrl_strdup(nullptr, buffer + 8);
	else if (0 == strncmp(buffer, "OID: ", 5))
		strval_dyn = vrl_strdup(nullptr, buffer + 5);
	else
	{
		// The length of the value does not count a terminator, so one byte is added for it: five
		// bytes of text take six. The caller frees the copy.
		strval_dyn = (char *)vrl_malloc(nullptr, var->val_len + 1);
		memcpy(strval_dyn, var->val.string, var->val_len);
		strval_dyn[var->val_len] = '\0';
	}
end:
	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		char text[VRL_LOG_PEER_TEXT_SIZE];

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():'%s'", __function_name, nullptr == strval_dyn ? "(null)" :
				vrl_log_peer_text(strval_dyn, VRL_LOG_PEER_TEXT_MAX, text, sizeof(text)));
	}

	return strval_dyn;
}

/* the 64-bit value of a counter64 record */
static uint64_t counter64_value(const struct counter64 *c)
{
	// The halves are held in fields that can be wider than 32 bits, so each is cut to 32 before
	// they are joined. High 1 and low 5 give 4294967296 + 5 = 4294967301.
	return ((uint64_t)(uint32_t)c->high << 32) + (uint32_t)c->low;
}

int vrl_snmp_set_result(const struct variable_list *var, unsigned char value_type, unsigned char data_type,
		vrl_result_t *result)
{
	const char *__function_name = "vrl_snmp_set_result";
	char buffer[32];
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() type:%d value_type:%d data_type:%d", __function_name, (int)var->type,
			(int)value_type, (int)data_type);

	// Strings and signed integers go as text through set_result_type(), which fits them to the
	// item's value and data type and may refuse them. Addresses, unsigned numbers and
	// floating-point values are stored directly in the form of their SNMP type, without a look at
	// value_type.
	switch (var->type)
	{
		case ASN_OCTET_STR:
		case ASN_OBJECT_ID:
		{
			char *strval_dyn;

			if (nullptr == (strval_dyn = vrl_snmp_get_octet_string(var)))
			{
				SET_MSG_RESULT(result, vrl_strdup(nullptr, "Cannot receive string value: out of memory."));
				ret = NOTSUPPORTED;
			}
			else
			{
				if (SUCCEED != set_result_type(result, value_type, data_type, strval_dyn))
					ret = NOTSUPPORTED;

				// The text is freed whether or not set_result_type() accepted it, as it belongs to
				// this function.
				vrl_free(strval_dyn);
			}
			break;
		}
		case ASN_INTEGER:
			vrl_snprintf(buffer, sizeof(buffer), "%d", (int)*var->val.integer);

			if (SUCCEED != set_result_type(result, value_type, data_type, buffer))
				ret = NOTSUPPORTED;
			break;
		case ASN_OPAQUE_I64:
		{
			/* the whole signed 64-bit number: the library keeps it as two 32-bit halves */
			int64_t value = (int64_t)counter64_value(var->val.counter64);

			// Both halves full of ones except the lowest bit, 0xFFFFFFFF and 0xFFFFFFFE, come out
			// as -2. As text the sign survives until set_result_type() judges it against the
			// item's type.
			vrl_snprintf(buffer, sizeof(buffer), "%lld", (long long)value);

			if (SUCCEED != set_result_type(result, value_type, data_type, buffer))
				ret = NOTSUPPORTED;
			break;
		}
		case ASN_IPADDRESS:
			SET_STR_RESULT(result, vrl_dsprintf(nullptr, "%u.%u.%u.%u", (unsigned int)var->val.string[0],
					(unsigned int)var->val.string[1], (unsigned int)var->val.string[2],
					(unsigned int)var->val.string[3]));
			break;
		case ASN_COUNTER:
		case ASN_GAUGE:
		case ASN_TIMETICKS:
		case ASN_UINTEGER:
			SET_UI64_RESULT(result, (unsigned long)*var->val.integer);
			break;
		case ASN_OPAQUE_U64:
		case ASN_COUNTER64:
		case ASN_OPAQUE_COUNTER64:
			SET_UI64_RESULT(result, counter64_value(var->val.counter64));
			break;
		case ASN_OPAQUE_FLOAT:
			SET_DBL_RESULT(result, *var->val.floatVal);
			break;
		case ASN_OPAQUE_DOUBLE:
			SET_DBL_RESULT(result, *var->val.doubleVal);
			break;
		// These three types stand in the place of a value in an otherwise good answer. Only this
		// entry becomes not supported; the other variables of the same answer are still converted.
		case SNMP_NOSUCHOBJECT:
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "No Such Object available on this agent at this OID"));
			ret = NOTSUPPORTED;
			break;
		case SNMP_NOSUCHINSTANCE:
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "No Such Instance currently exists at this OID"));
			ret = NOTSUPPORTED;
			break;
		case SNMP_ENDOFMIBVIEW:
			SET_MSG_RESULT(result, vrl_strdup(nullptr,
					"No more variables left in this MIB View (it is past the end of the MIB tree)"));
			ret = NOTSUPPORTED;
			break;
		default:
			SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Value has unknown type 0x%02X", (unsigned int)var->type));
			ret = NOTSUPPORTED;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * GET requests                                                               *
 ******************************************************************************/

int vrl_get_snmp_response_error(vrl_snmp_sess_t *ss, const vrl_dc_interface_t *interface, int status,
		const struct snmp_pdu *response, char *error, size_t max_error_len)
{
	int ret;

	// The exchange itself worked, so the reason is the device's own error status. This is the only
	// branch that reads response, which may be null in the others.
	if (STAT_SUCCESS == status)
	{
		vrl_snprintf(error, max_error_len, "SNMP error: %s", snmp_errstring((int)response->errstat));
		ret = NOTSUPPORTED;
	}
	else if (STAT_ERROR == status)
	{
		int snmp_errno = snmp_sess_session(ss)->s_snmp_errno;

		vrl_snprintf(error, max_error_len, "Cannot connect to \"%s:%hu\": %s.", interface->addr, interface->port,
				snmp_api_errstring(snmp_errno));

		// With these codes the SNMPv3 user, security level or pass phrase was rejected, so the
		// item is at fault and becomes not supported. Other library errors count as a network
		// failure of the interface.
		switch (snmp_errno)
		{
			case SNMPERR_UNKNOWN_USER_NAME:
			case SNMPERR_UNSUPPORTED_SEC_LEVEL:
			case SNMPERR_AUTHENTICATION_FAILURE:
				ret = NOTSUPPORTED;
				break;
			default:
				ret = NETWORK_ERROR;
		}
	}
	else if (STAT_TIMEOUT == status)
	{
		vrl_snprintf(error, max_error_len, "Timeout while connecting to \"%s:%hu\".", interface->addr,
				interface->port);
		ret = NETWORK_ERROR;
	}
	else
	{
		vrl_snprintf(error, max_error_len, "SNMP error: [%d]", status);
		ret = NOTSUPPORTED;
	}

	return ret;
}

/* the requested OID of an entry, parsed once per call */
typedef struct
{
	// Kept in binary form because the answer's names arrive that way and can be compared with
	// memcmp() in snmp_check_response().
	oid name[MAX_OID_LEN];
	// Holds the room in name before the parse and the count of numbers in the OID after it.
	size_t len;
}
vrl_snmp_oid_t;

/*
 * Checks the variables of a successful answer against the request: SUCCEED when there is
 * one variable per requested OID, in order, each of the requested name; else the warning
 * and FAIL when the request should be split, or NOTSUPPORTED with the message for a
 * single-variable request.  A single variable of another name is accepted.
 */
static int snmp_check_response(const vrl_dc_item_t *items, const struct snmp_pdu *response,
		const vrl_snmp_oid_t *requested, const int *mapping, int mapping_num, char *error, size_t max_error_len)
{
	const struct variable_list *var = response->variables;
	const char *host = items[0].host.host;

	// Walks the request and the answer side by side; mapping turns the position in the request
	// into the index of the entry. With three OIDs asked and two variables received, var is null
	// at i = 2.
	for (int i = 0; i < mapping_num; i++, var = var->next_variable)
	{
		const vrl_snmp_oid_t *sent = &requested[mapping[i]];

		if (nullptr == var)
		{
			if (1 < mapping_num)
			{
				vorlan_log(VRL_LOG_LEVEL_WARNING, "SNMP response from host \"%s\" contains too few variable"
						" bindings", host);
				return FAIL;
			}

			vrl_strlcpy(error, "Invalid SNMP response: too few variable bindings.", max_error_len);
			return NOTSUPPORTED;
		}

		// The lengths are compared first, so memcmp() never runs over names of different length
		// and a shorter OID is not taken for a longer one that starts with it.
		if (sent->len != var->name_length || 0 != memcmp(sent->name, var->name, sent->len * sizeof(oid)))
		{
			char sent_oid[ITEM_SNMP_OID_LEN_MAX], received_oid[ITEM_SNMP_OID_LEN_MAX];

			vrl_snmp_dump_oid(sent_oid, sizeof(sent_oid), sent->name, sent->len);
			vrl_snmp_dump_oid(received_oid, sizeof(received_oid), var->name, var->name_length);

			vorlan_log(1 < mapping_num ? VRL_LOG_LEVEL_WARNING : VRL_LOG_LEVEL_DEBUG, "SNMP response from host"
					" \"%s\" contains variable bindings that do not match the request: sent \"%s\","
					" received \"%s\"", host, sent_oid, received_oid);

			if (1 < mapping_num)
				return FAIL;
		}
	}

	// The loop has used up one variable per requested OID, so anything left here is surplus.
	if (nullptr != var)
	{
		if (1 < mapping_num)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "SNMP response from host \"%s\" contains too many variable bindings",
					host);
			return FAIL;
		}

		vrl_strlcpy(error, "Invalid SNMP response: too many variable bindings.", max_error_len);
		return NOTSUPPORTED;
	}

	return SUCCEED;
}

/* the entries of the batch asked again with halves of it (level 0) or one by one (level 1) */
static int snmp_get_values_split(vrl_snmp_sess_t *ss, const vrl_dc_item_t *items, char oids[][ITEM_SNMP_OID_LEN_MAX],
		vrl_result_t *results, int *errcodes, const unsigned char *query_and_ignore_type, int num, int level,
		char *error, size_t max_error_len, int *max_succeed, int *min_fail)
{
	int ret = SUCCEED;

	// The level bounds the recursion: 0 is the whole batch, 1 a half, 2 a single entry. A batch of
	// 5 is asked as entries 0-1 and 2-4, and a half that fails in turn is asked entry by entry.
	if (0 == level)
	{
		int base = num / 2;

		ret = vrl_snmp_get_values(ss, items, oids, results, errcodes, query_and_ignore_type, base, level + 1, error,
				max_error_len, max_succeed, min_fail);

		if (SUCCEED == ret)
		{
			// The arrays are all moved by the same base so that index 0 of the callee is the same
			// entry in each. This half is asked only when the first one did not fail as a whole;
			// an error of a single item sits in errcodes and does not stop it.
			ret = vrl_snmp_get_values(ss, items + base, oids + base, results + base, errcodes + base,
					nullptr == query_and_ignore_type ? nullptr : query_and_ignore_type + base, num - base,
					level + 1, error, max_error_len, max_succeed, min_fail);
		}
	}
	else if (1 == level)
	{
		// The first failure that concerns the exchange ends the loop, so a device that went silent
		// does not cost a timeout for every remaining entry.
		for (int i = 0; i < num && SUCCEED == ret; i++)
		{
			if (SUCCEED != errcodes[i])
				continue;

			ret = vrl_snmp_get_values(ss, items + i, oids + i, results + i, errcodes + i,
					nullptr == query_and_ignore_type ? nullptr : query_and_ignore_type + i, 1, level + 1,
					error, max_error_len, max_succeed, min_fail);
		}
	}

	return ret;
}

// Asks for the entries whose code is SUCCEED in one GET and calls itself through
// snmp_get_values_split() when the request has to shrink. Errors of one entry go to its result and
// code; the return value and error describe a failure of the whole request, which the caller
// applies. num must not exceed VRL_MAX_SNMP_ITEMS, the size of mapping.
int vrl_snmp_get_values(vrl_snmp_sess_t *ss, const vrl_dc_item_t *items, char oids[][ITEM_SNMP_OID_LEN_MAX],
		vrl_result_t *results, int *errcodes, const unsigned char *query_and_ignore_type, int num, int level,
		char *error, size_t max_error_len, int *max_succeed, int *min_fail)
{
	const char *__function_name = "vrl_snmp_get_values";
	// Indexed by entry, not by position in the request, so entries that are skipped leave unused
	// gaps.
	std::vector<vrl_snmp_oid_t> requested((size_t)num);
	int mapping[VRL_MAX_SNMP_ITEMS], mapping_num = 0, status, ret = SUCCEED, split = 0;
	struct snmp_pdu *pdu, *response = nullptr;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() num:%d level:%d", __function_name, num, level);

	if (nullptr == (pdu = snmp_pdu_create(SNMP_MSG_GET)))
	{
		vrl_strlcpy(error, "snmp_pdu_create(): cannot create PDU object.", max_error_len);
		ret = CONFIG_ERROR;
		goto out;
	}

	for (int i = 0; i < num; i++)
	{
		if (SUCCEED != errcodes[i])
			continue;

		// An entry marked 0 is not asked at all; one marked 1 is asked, but its value is kept as
		// plain text and its code is left alone. Without the array every entry is an ordinary
		// item.
		if (nullptr != query_and_ignore_type && 0 == query_and_ignore_type[i])
			continue;

		requested[i].len = MAX_OID_LEN;

		if (nullptr == snmp_parse_oid(oids[i], requested[i].name, &requested[i].len))
		{
			SET_MSG_RESULT(&results[i], vrl_dsprintf(nullptr, "snmp_parse_oid(): cannot parse OID \"%s\".",
					oids[i]));
			errcodes[i] = CONFIG_ERROR;
			continue;
		}

		if (nullptr == snmp_add_null_var(pdu, requested[i].name, requested[i].len))
		{
			SET_MSG_RESULT(&results[i], vrl_strdup(nullptr, "snmp_add_null_var(): cannot add null variable."));
			errcodes[i] = CONFIG_ERROR;
			continue;
		}

		// Records which entry each variable of the request belongs to. If entry 1 of four is
		// skipped, mapping is 0, 2, 3 and the second variable of the answer belongs to entry 2.
		mapping[mapping_num++] = i;
	}

	if (0 == mapping_num)
	{
		// A request that is never sent still belongs to this function, unlike one handed to
		// snmp_sess_synch_response().
		snmp_free_pdu(pdu);
		goto out;
	}

	/* a lost answer of a single variable is asked for once more, a larger request is split */
	snmp_sess_session(ss)->retries = (0 == level && 1 == mapping_num ? 1 : 0);
retry:
	// The library takes over and frees pdu here, whatever the outcome, so it must not be used
	// afterwards; a repeat needs a new one. A response, when there is one, is ours to free.
	status = snmp_sess_synch_response(ss, pdu, &response);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() snmp_synch_response() status:%d s_snmp_errno:%d errstat:%ld"
			" mapping_num:%d", __function_name, status, snmp_sess_session(ss)->s_snmp_errno,
			nullptr == response ? (long)-1 : response->errstat, mapping_num);

	if (STAT_SUCCESS == status && SNMP_ERR_NOERROR == response->errstat)
	{
		const struct variable_list *var;

		if (FAIL == (ret = snmp_check_response(items, response, requested.data(), mapping, mapping_num, error,
				max_error_len)))
		{
			// FAIL from the check only means that a smaller request may do better. It is cleared
			// here, and the split below supplies the real outcome.
			ret = SUCCEED;
			split = 1;
		}
		else if (SUCCEED == ret)
		{
			var = response->variables;

			// The check has proved that there is one variable per mapping entry, so next_variable
			// can be followed without testing for the end.
			for (int i = 0; i < mapping_num; i++, var = var->next_variable)
			{
				int j = mapping[i];

				if (nullptr != query_and_ignore_type && 1 == query_and_ignore_type[j])
					(void)vrl_snmp_set_result(var, VRL_VALUE_TYPE_STR, VRL_DATA_TYPE_DECIMAL, &results[j]);
				else
					errcodes[j] = vrl_snmp_set_result(var, items[j].value_type, items[j].data_type, &results[j]);
			}

			// Only the size of a fully accepted answer counts, and the largest one is kept over
			// all the recursive calls.
			if (*max_succeed < mapping_num)
				*max_succeed = mapping_num;
		}
	}
	else if (STAT_SUCCESS == status && SNMP_ERR_NOSUCHNAME == response->errstat && 0 != response->errindex &&
			VRL_ITEM_TYPE_SNMPV1 == items[0].type)
	{
		/* an SNMPv1 device names the variable it does not know; the others are asked again */
		if (response->errindex < 1 || response->errindex > mapping_num)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "SNMP response from host \"%s\" contains an out of bounds error"
					" index: %ld", items[0].host.host, response->errindex);
			vrl_strlcpy(error, "Invalid SNMP response: error index out of bounds.", max_error_len);
			ret = NOTSUPPORTED;
			goto exit;
		}

		// The device counts variables from 1. With mapping 0, 2, 3 an index of 2 gives errindex 1
		// and j = 2, the entry to blame.
		int errindex = (int)response->errindex - 1, j = mapping[errindex];

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() snmp_synch_response() errindex:%ld oid:'%s'", __function_name,
				response->errindex, oids[j]);

		// An entry marked 1 keeps its code and gets no message, as its caller does not want errors
		// of such entries reported.
		if (nullptr == query_and_ignore_type || 0 == query_and_ignore_type[j])
		{
			errcodes[j] = vrl_get_snmp_response_error(ss, &items[0].interface, status, response, error,
					max_error_len);
			// The message moves to the entry, and error is emptied after it, because that buffer
			// is meant for failures of the whole request.
			SET_MSG_RESULT(&results[j], vrl_strdup(nullptr, error));
			*error = '\0';
		}

		// When the unknown variable was the only one, there is nothing left to ask and ret stays
		// SUCCEED.
		if (1 < mapping_num)
		{
			// Makes a new request from the answer without the variable named by its error index.
			// The response is needed for that and can be freed only afterwards.
			if (nullptr != (pdu = snmp_fix_pdu(response, SNMP_MSG_GET)))
			{
				// Closes the gap so that mapping again matches the variables of the new request:
				// 0, 2, 3 without position 1 becomes 0, 3. Left as it was, later values would go
				// to the wrong entries.
				memmove(mapping + errindex, mapping + errindex + 1,
						sizeof(mapping[0]) * (size_t)(mapping_num - errindex - 1));
				mapping_num--;
				snmp_free_pdu(response);
				response = nullptr;
				goto retry;
			}

			vrl_strlcpy(error, "snmp_fix_pdu(): cannot fix PDU object.", max_error_len);
			ret = NOTSUPPORTED;
		}
	}
	else if (1 < mapping_num && ((STAT_SUCCESS == status && SNMP_ERR_TOOBIG == response->errstat) ||
			STAT_TIMEOUT == status ||
			(STAT_ERROR == status && SNMPERR_TOO_LONG == snmp_sess_session(ss)->s_snmp_errno)))
	{
		// A timeout is treated like an answer that was too big, since some devices simply drop
		// such a request. A single variable cannot be made smaller and takes the error branch
		// instead.
		split = 1;
	}
	else
		ret = vrl_get_snmp_response_error(ss, &items[0].interface, status, response, error, max_error_len);

	if (1 == split)
	{
		// Keeps the smallest size that failed. When 10 variables time out and both halves of 5
		// succeed, min_fail is 10 and max_succeed is 5.
		if (*min_fail > mapping_num)
			*min_fail = mapping_num;

		if (nullptr != response)
		{
			// The answer is of no more use and is released before the recursion; the null keeps
			// the exit code from freeing it a second time.
			snmp_free_pdu(response);
			response = nullptr;
		}

		// The split goes over all num entries, not just those in mapping; the calls below skip the
		// ones already refused and parse the OIDs of the rest again.
		ret = snmp_get_values_split(ss, items, oids, results, errcodes, query_and_ignore_type, num, level, error,
				max_error_len, max_succeed, min_fail);
	}
exit:
	if (nullptr != response)
		snmp_free_pdu(response);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int vrl_snmp_process_standard(vrl_snmp_sess_t *ss, const vrl_dc_item_t *items, vrl_result_t *results,
		int *errcodes, int num, char *error, size_t max_error_len, int *max_succeed, int *min_fail)
{
	const char *__function_name = "vrl_snmp_process_standard";
	// Filled only for entries that will be asked; the rows of the others may hold text of an
	// earlier call, but their codes keep them from being read. Each call overwrites the table.
	static char oids_translated[VRL_MAX_SNMP_ITEMS][ITEM_SNMP_OID_LEN_MAX];
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (int i = 0; i < num; i++)
	{
		if (SUCCEED != errcodes[i])
			continue;

		// get_values_snmp() picks the kind of processing by the first entry to ask, so a later
		// entry with parameters in brackets can still arrive here. It is refused alone and the
		// rest of the batch goes on.
		if (0 != num_key_param(items[i].snmp_oid))
		{
			SET_MSG_RESULT(&results[i], vrl_dsprintf(nullptr, "OID \"%s\" contains unsupported parameters.",
					items[i].snmp_oid));
			errcodes[i] = CONFIG_ERROR;
			continue;
		}

		vrl_snmp_translate(oids_translated[i], items[i].snmp_oid, sizeof(oids_translated[i]));
	}

	ret = vrl_snmp_get_values(ss, items, oids_translated, results, errcodes, nullptr, num, 0, error, max_error_len,
			max_succeed, min_fail);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return ret;
}

/******************************************************************************
 * batches                                                                    *
 ******************************************************************************/

void get_values_snmp(const vrl_dc_item_t *items, vrl_result_t *results, int *errcodes, size_t num)
{
	const char *__function_name = "get_values_snmp";
	char error[MAX_STRING_LEN];
	int i, j, err = SUCCEED, max_succeed = 0, min_fail = VRL_SNMP_MIN_FAIL_NONE, bulk = 1, n = (int)num;
	vrl_snmp_sess_t *ss;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() host:'%s' addr:'%s' num:%d", __function_name, items[0].host.host,
			items[0].interface.addr, n);

	// From here on j is the first entry to ask. Its interface and credentials open the session for
	// the whole batch, so the entries after it must share them.
	for (j = 0; j < n; j++)
	{
		if (SUCCEED == errcodes[j])
			break;
	}

	/* every item was refused already */
	if (j == n)
		goto out;

	*error = '\0';

	if (nullptr == (ss = vrl_snmp_open_session(&items[j], error, sizeof(error))))
	{
		// Any failure to open the session gets this code, refused SNMPv3 settings included,
		// because the null handle carries no more than the text in error.
		err = NETWORK_ERROR;
		goto exit;
	}

	if (0 != (VRL_FLAG_DISCOVERY_RULE & items[j].flags) || 0 == strncmp(items[j].snmp_oid, "discovery[", 10))
	{
		int max_vars = DCconfig_get_suggested_snmp_vars(items[j].interface.interfaceid, &bulk);

		// A discovery rule is handled alone: just the entry at j is passed on, without a count of
		// entries.
		err = vrl_snmp_process_discovery(ss, &items[j], &results[j], &errcodes[j], error, sizeof(error),
				&max_succeed, &min_fail, max_vars, bulk);
	}
	else if (nullptr != strchr(items[j].snmp_oid, '['))
	{
		(void)DCconfig_get_suggested_snmp_vars(items[j].interface.interfaceid, &bulk);

		err = vrl_snmp_process_dynamic(ss, items + j, results + j, errcodes + j, n - j, error, sizeof(error),
				&max_succeed, &min_fail, bulk);
	}
	else
	{
		err = vrl_snmp_process_standard(ss, items + j, results + j, errcodes + j, n - j, error, sizeof(error),
				&max_succeed, &min_fail);
	}

	vrl_snmp_close_session(ss);
exit:
	if (SUCCEED != err)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "getting SNMP values failed: %s", error);

		// Entries with an error of their own keep it; the common message goes to those whose code
		// is still SUCCEED. Each gets its own copy of the text, since a result owns its message.
		for (i = j; i < n; i++)
		{
			if (SUCCEED != errcodes[i])
				continue;

			SET_MSG_RESULT(&results[i], vrl_strdup(nullptr, error));
			errcodes[i] = err;
		}
	}
	else if (1 == bulk && (0 != max_succeed || VRL_SNMP_MIN_FAIL_NONE != min_fail))
	{
		// Reached only when the batch did not fail as a whole and bulk requests are on for the
		// interface. If no request was answered or split, for instance because every OID was
		// refused before sending, both numbers still have their starting values and nothing is
		// reported.
		DCconfig_update_interface_snmp_stats(items[j].interface.interfaceid, max_succeed, min_fail);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

int get_value_snmp(const vrl_dc_item_t *item, vrl_result_t *result)
{
	// It has to start as SUCCEED, because get_values_snmp() takes any other code as an item
	// already refused and would not ask for it.
	int errcode = SUCCEED;

	get_values_snmp(item, result, &errcode, 1);

	return errcode;
}
