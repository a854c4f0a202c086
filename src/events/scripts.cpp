// Remote scripts: custom commands on the server or on the agent, IPMI control commands,
// SSH and telnet commands and global scripts, for the remote commands of escalations and
// the front end's "command" request.  Interfaces and ports are checked before anything
// reaches the network; the checks that carry the commands come through the transports
// the collect library registers.
#include "events/scripts.h"
#include "events/macros.h"
#include "cache/dbconfig.h"
#include "common/comms.h"
#include "common/execute.h"
#include "common/values.h"
#include "db/db.h"

#include <memory>
#include <string>

// All members are null until vrl_script_register_transports fills the table, because a static
// object starts zeroed. The agent, terminal and IPMI runs each test their pointer before the call,
// so a transport that was not registered ends in an error text instead of a call through null.
static vrl_script_transports_t transports;

// Copies the pointers, so the caller's record may go away after the call. No lock guards the
// table, so it has to be set before any script runs.
void vrl_script_register_transports(const vrl_script_transports_t *t)
{
	transports = *t;
}

// Zeroing makes every text null and also picks the defaults: type 0 is a custom script and
// execute_on 0 is the agent.
void vrl_script_init(vrl_script_t *script)
{
	memset(script, 0, sizeof(vrl_script_t));
}

// Frees the texts but not the record itself, which stays with the caller. Each text must therefore
// be a heap copy, never a literal or a pointer into another record.
void vrl_script_clean(vrl_script_t *script)
{
	vrl_free(script->port);
	vrl_free(script->username);
	vrl_free(script->publickey);
	vrl_free(script->privatekey);
	vrl_free(script->password);
	vrl_free(script->command);
}

/* the text with the host's user macros expanded */
static std::string expand_common(const vrl_dc_host_t *host, const char *text)
{
	// The expansion replaces the text through a char pointer, so it works on a heap copy and the
	// caller's text stays as it was. A null text comes out as an empty string.
	char *copy = vrl_strdup(nullptr, VRL_NULL2EMPTY_STR(text));
	std::string out;

	substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, &host->hostid, nullptr, nullptr, nullptr, nullptr,
			&copy, VRL_MACRO_CTX_COMMON, nullptr, 0);
	out = copy;
	vrl_free(copy);

	return out;
}

/*
 * The item a check runs for a script: the host, its interface of the type with the
 * address, and the port expanded from the host's user macros (or the script's own port
 * text when one is given); FAIL with the interface or port message.
 */
static int prepare_item(vrl_dc_item_t *item, const vrl_dc_host_t *host, unsigned char interface_type,
		const char *interface_name, const char *port_text, const char *port_message, char *error,
		size_t max_error_len)
{
	std::string port;

	// Clears the members that this function does not set, so a run without credentials or
	// parameters passes null there and not leftover memory.
	memset(item, 0, sizeof(vrl_dc_item_t));
	item->host = *host;

	if (SUCCEED != DCconfig_get_interface_by_type(&item->interface, host->hostid, interface_type))
	{
		vrl_snprintf(error, max_error_len, "%s interface is not defined for host [%s]", interface_name,
				host->host);
		return FAIL;
	}

	item->interface.addr = (1 == item->interface.useip ? item->interface.ip_orig : item->interface.dns_orig);

	// A null port_text selects the interface's own port, which must then expand to a valid number.
	// Otherwise the script's port text counts: "2222" is stored as 2222, "abc" fails, and a text
	// that expands to nothing is accepted and leaves interface.port as the lookup set it.
	if (nullptr == port_text)
	{
		port = expand_common(host, item->interface.port_orig);

		if (SUCCEED != is_ushort(port.c_str(), &item->interface.port))
		{
			// port_message serves as the format itself, so it must hold exactly one %s. The
			// message shows the port text before expansion, so a wrong macro can be recognised by
			// its name.
			vrl_snprintf(error, max_error_len, port_message, item->interface.port_orig);
			return FAIL;
		}
	}
	else
	{
		port = expand_common(host, port_text);

		if (!port.empty() && SUCCEED != is_ushort(port.c_str(), &item->interface.port))
		{
			vrl_snprintf(error, max_error_len, port_message, port_text);
			return FAIL;
		}
	}

	item->value_type = VRL_VALUE_TYPE_TEXT;

	return SUCCEED;
}

/* runs a check transport under the alarm of "Timeout" seconds */
static int run_transport(vrl_script_check_func_t transport, const char *name, vrl_dc_item_t *item, char **result,
		char *error, size_t max_error_len)
{
	int ret;

	if (nullptr == transport)
	{
		vrl_snprintf(error, max_error_len, "Cannot execute the command: %s commands are not available in this"
				" server.", name);
		return FAIL;
	}

	// The alarm brackets the transport call alone, and a missing transport returns before it is
	// set. No return may be put between switching it on and off, or the alarm would stay armed for
	// later work of the process.
	vrl_alarm_on((unsigned int)CONFIG_TIMEOUT);
	ret = transport(item, result, error, max_error_len);
	vrl_alarm_off();

	// Transports may return other check result codes on failure; callers here get plain SUCCEED or
	// FAIL.
	return SUCCEED == ret ? SUCCEED : FAIL;
}

/*
 * A command that would break out of its system.run parameter: the key escapes the double
 * quotes of the command only, so a backslash right before a quote, or at the end, would
 * end the quoted parameter somewhere else than the command does.
 */
static int check_agent_command(const char *command, char *error, size_t max_error_len)
{
	size_t len = strlen(command);

	if ((0 != len && '\\' == command[len - 1]) || nullptr != strstr(command, "\\\""))
	{
		vrl_strlcpy(error, "Command cannot be sent to the agent: it has a backslash before a double quote or"
				" at its end.", max_error_len);
		return FAIL;
	}

	return SUCCEED;
}

int vrl_execute_script_on_agent(const vrl_dc_host_t *host, const char *command, char **result, char *error,
		size_t max_error_len)
{
	const char *__function_name = "vrl_execute_script_on_agent";
	auto item = std::make_unique<vrl_dc_item_t>();
	char *param = nullptr, *key = nullptr;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	*error = '\0';

	if (SUCCEED != prepare_item(item.get(), host, VRL_INTERFACE_TYPE_AGENT, "Vorlan agent", nullptr,
			"Invalid port number [%s]", error, max_error_len))
	{
		goto out;
	}

	// Must look at the raw command: after escaping, every double quote has a backslash before it,
	// and the check would refuse them all.
	if (SUCCEED != check_agent_command(command, error, max_error_len))
		goto out;

	param = vrl_dyn_escape_string(command, "\"");
	// With output asked for, the command echo "hi" becomes system.run["echo \"hi\"","wait"]. A
	// null result gives "nowait", so the agent does not hold the connection for output that nobody
	// reads.
	key = vrl_dsprintf(nullptr, "system.run[\"%s\",\"%s\"]", param, nullptr == result ? "nowait" : "wait");
	// The item borrows the key, which is freed after the label, once the transport has returned.
	item->key = key;

	ret = run_transport(transports.agent, "agent", item.get(), result, error, max_error_len);
out:
	vrl_free(key);
	vrl_free(param);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int vrl_execute_ipmi_command(const vrl_dc_host_t *host, const char *command, char *error, size_t max_error_len)
{
	const char *__function_name = "vrl_execute_ipmi_command";
	auto item = std::make_unique<vrl_dc_item_t>();
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	*error = '\0';

	if (SUCCEED != prepare_item(item.get(), host, VRL_INTERFACE_TYPE_IPMI, "IPMI", nullptr,
			"invalid port number [%s]", error, max_error_len))
	{
		goto out;
	}

	item->type = VRL_ITEM_TYPE_IPMI;

	if (nullptr == transports.ipmi)
	{
		vrl_strlcpy(error, "Cannot execute the command: IPMI commands are not available in this server.",
				max_error_len);
		goto out;
	}

	// The IPMI transport takes the command as an argument, so this run builds no item key and does
	// not pass through run_transport. Success here carries no output text; vrl_execute_script
	// supplies one.
	ret = (SUCCEED == transports.ipmi(item.get(), command, error, max_error_len) ? SUCCEED : FAIL);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int vrl_execute_script_on_terminal(const vrl_dc_host_t *host, const vrl_script_t *script, char **result,
		char *error, size_t max_error_len)
{
	const char *__function_name = "vrl_execute_script_on_terminal";
	auto item = std::make_unique<vrl_dc_item_t>();
	vrl_script_check_func_t transport;
	// Declared before the first goto because C++ does not allow a jump to a label past the
	// initialisation of a std::string in the same scope. New locals with constructors belong here
	// as well.
	std::string port;
	char *key = nullptr;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	*error = '\0';

	if (VRL_SCRIPT_TYPE_SSH != script->type && VRL_SCRIPT_TYPE_TELNET != script->type)
	{
		vrl_snprintf(error, max_error_len, "Invalid command type [%d]", (int)script->type);
		goto out;
	}

	// Passing an empty text for a null port keeps prepare_item on its script port branch; a null
	// would make it demand a valid agent port, which an SSH or telnet run does not use.
	if (SUCCEED != prepare_item(item.get(), host, VRL_INTERFACE_TYPE_AGENT, "Vorlan agent",
			VRL_NULL2EMPTY_STR(script->port), "Invalid port number [%s]", error, max_error_len))
	{
		goto out;
	}

	// The item gets both the script's own pointers and bounded copies in the _orig members. The
	// pointers are borrowed, so the script must outlive the run and the item must not free them.
	item->username = script->username;
	item->password = script->password;
	vrl_strlcpy(item->username_orig, VRL_NULL2EMPTY_STR(script->username), sizeof(item->username_orig));
	vrl_strlcpy(item->password_orig, VRL_NULL2EMPTY_STR(script->password), sizeof(item->password_orig));

	// prepare_item keeps its expanded port to itself, so the text is expanded again for the key.
	port = expand_common(host, VRL_NULL2EMPTY_STR(script->port));

	if (VRL_SCRIPT_TYPE_SSH == script->type)
	{
		item->type = VRL_ITEM_TYPE_SSH;
		item->authtype = script->authtype;
		item->publickey = script->publickey;
		item->privatekey = script->privatekey;
		vrl_strlcpy(item->publickey_orig, VRL_NULL2EMPTY_STR(script->publickey), sizeof(item->publickey_orig));
		vrl_strlcpy(item->privatekey_orig, VRL_NULL2EMPTY_STR(script->privatekey), sizeof(item->privatekey_orig));
		// The first two key parameters stay empty and the third is the port: port 2222 gives
		// ssh.run[,,2222], and no port gives ssh.run[,,].
		key = vrl_dsprintf(nullptr, "ssh.run[,,%s]", port.c_str());
		transport = transports.ssh;
	}
	else
	{
		item->type = VRL_ITEM_TYPE_TELNET;
		key = vrl_dsprintf(nullptr, "telnet.run[,,%s]", port.c_str());
		transport = transports.telnet;
	}

	vrl_strlcpy(item->key_orig, key, sizeof(item->key_orig));
	item->key = key;
	// The command travels as the item's parameters, not in the key, so it needs no quoting here,
	// unlike the agent's system.run.
	item->params = script->command;

	ret = run_transport(transport, VRL_SCRIPT_TYPE_SSH == script->type ? "SSH" : "telnet", item.get(), result,
			error, max_error_len);
out:
	vrl_free(key);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* the type, place, command and host group of a global script replace the record's */
static int DBget_script_by_scriptid(uint64_t scriptid, vrl_script_t *script, uint64_t *groupid)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = FAIL;

	result = DBselect("select type,execute_on,command,groupid from scripts where scriptid=" VRL_FS_UI64, scriptid);

	if (nullptr != (row = DBfetch(result)))
	{
		script->type = (unsigned char)atoi(row[0]);
		script->execute_on = (unsigned char)atoi(row[1]);
		// Replaces the caller's command text, which the record still owns and vrl_script_clean
		// frees. Credentials and port are not selected, so a global script of the SSH or telnet
		// type runs with those already in the record.
		script->command = vrl_strdup(script->command, VRL_NULL2EMPTY_STR(row[2]));
		*groupid = DBrow_id(row[3]);
		ret = SUCCEED;
	}

	DBfree_result(result);

	return ret;
}

static int check_script_permissions(uint64_t groupid, uint64_t hostid, char *error, size_t max_error_len)
{
	const char *__function_name = "check_script_permissions";
	vrl_db_result_t result;
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() groupid:" VRL_FS_UI64 " hostid:" VRL_FS_UI64, __function_name, groupid,
			hostid);

	// Group id 0 means the script is not tied to a host group, so it may run on every host.
	if (0 == groupid)
		goto out;

	result = DBselect("select hostid from hosts_groups where hostid=" VRL_FS_UI64 " and groupid=" VRL_FS_UI64,
			hostid, groupid);

	// One row is proof enough that the host is in the group; its content is not read.
	if (nullptr == DBfetch(result))
	{
		vrl_strlcpy(error, "Insufficient permissions. Host is not in an allowed host group.", max_error_len);
		ret = FAIL;
	}

	DBfree_result(result);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// Dispatches on the type and may change the record on the way: line ends, expanded credentials
// and, for a global script, type and command are written back into it. A record should thus be
// used for one run, as a second run would expand already expanded texts.
int vrl_execute_script(const vrl_dc_host_t *host, vrl_script_t *script, char **result, char *error,
		size_t max_error_len)
{
	const char *__function_name = "vrl_execute_script";
	uint64_t groupid;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	*error = '\0';

	switch (script->type)
	{
		case VRL_SCRIPT_TYPE_CUSTOM_SCRIPT:
			if (nullptr == script->command)
				script->command = vrl_strdup(nullptr, "");

			// Works in place and needs a text, hence the empty command put in for null just
			// before.
			dos2unix(script->command);

			switch (script->execute_on)
			{
				case VRL_SCRIPT_EXECUTE_ON_AGENT:
					ret = vrl_execute_script_on_agent(host, script->command, result, error, max_error_len);
					break;
				case VRL_SCRIPT_EXECUTE_ON_SERVER:
					ret = (SUCCEED == vrl_execute(script->command, result, error, max_error_len,
							CONFIG_TRAPPER_TIMEOUT) ? SUCCEED : FAIL);
					break;
				default:
					vrl_snprintf(error, max_error_len, "Invalid 'Execute on' option [%d]",
							(int)script->execute_on);
			}
			break;
		case VRL_SCRIPT_TYPE_IPMI:
			if (SUCCEED == (ret = vrl_execute_ipmi_command(host, VRL_NULL2EMPTY_STR(script->command), error,
					max_error_len)) && nullptr != result)
			{
				*result = vrl_strdup(*result, "IPMI command successfully executed");
			}
			break;
		case VRL_SCRIPT_TYPE_SSH:
			// Keys are expanded for SSH alone, then control falls into the telnet case for the
			// user name and password that both types use. Each expansion is complete in its own
			// string before the old text is replaced. Null texts turn into empty ones.
			for (char **text : {&script->publickey, &script->privatekey})
				*text = vrl_strdup(*text, expand_common(host, *text).c_str());
			/* fall through */
		case VRL_SCRIPT_TYPE_TELNET:
			for (char **text : {&script->username, &script->password})
				*text = vrl_strdup(*text, expand_common(host, *text).c_str());

			ret = vrl_execute_script_on_terminal(host, script, result, error, max_error_len);
			break;
		case VRL_SCRIPT_TYPE_GLOBAL_SCRIPT:
			// The load overwrites script->type, so every later step sees the real type of the
			// stored script. groupid has a value only after the load succeeds.
			if (SUCCEED != DBget_script_by_scriptid(script->scriptid, script, &groupid))
			{
				vrl_snprintf(error, max_error_len, "Unknown Script ID [" VRL_FS_UI64 "]", script->scriptid);
				break;
			}

			// A stored script that is itself of the global type has to stop here: scriptid does
			// not change, so the call below would load the same row again without end. With this
			// test the recursion goes one level deep.
			if (VRL_SCRIPT_TYPE_GLOBAL_SCRIPT == script->type)
			{
				vrl_snprintf(error, max_error_len, "Invalid command type [%d]", (int)script->type);
				break;
			}

			if (SUCCEED != check_script_permissions(groupid, host->hostid, error, max_error_len))
				break;

			// Runs after the load, since it needs the stored command, and after the group check,
			// so a refused host costs no expansion. The last argument asks for shell quoting,
			// which an IPMI command does not get because no shell reads it.
			substitute_command_macros(nullptr, nullptr, host, nullptr, &script->command, VRL_MACRO_CTX_SCRIPT,
					VRL_SCRIPT_TYPE_IPMI != script->type);

			ret = vrl_execute_script(host, script, result, error, max_error_len);
			break;
		default:
			vrl_snprintf(error, max_error_len, "Invalid command type [%d]", (int)script->type);
	}

	// Every failure path ends here, so a caller that asked for output gets a heap text to free in
	// each case. Partial output of a failed command is replaced by the empty text.
	if (SUCCEED != ret && nullptr != result)
		*result = vrl_strdup(*result, "");

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
