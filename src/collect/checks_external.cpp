// External checks: the pollers run a script of the "ExternalScripts" folder named by the
// item key, with the key's parameters as its arguments, and store what it prints.  The
// run goes through vrl_execute (own process group, time-out, output limit); every part
// of the command line is quoted as one shell word, so a parameter reaches the script as
// it stands and nothing in it is ever run by the shell.
#include "collect/checks_external.h"
#include "common/common.h"
#include "common/comms.h"
#include "common/execute.h"

#include <string>
#include <sys/stat.h>

/* "ExternalScripts": filled by the server from its configuration file ("Timeout" is in comms.h) */
extern char *CONFIG_EXTERNALSCRIPTS;

/* appends the text as one single-quoted shell word, preceded by a blank unless first */
static void external_append_word(std::string &command, const char *text)
{
	char *quoted = vrl_dyn_escape_shell_single_quote(text);

	if (!command.empty())
		command.push_back(' ');

	command.append("'").append(quoted).append("'");
	vrl_free(quoted);
}

/*
 * The script must be a file inside the folder that the server's user may run.  Key names
 * hold no "/", so the path cannot leave the folder; "." and ".." (the folder and its
 * parent) and any other directory are refused as exec would refuse them, instead of
 * letting the shell print its complaint as the item's value.  SUCCEED, or FAIL with
 * "path: reason" in result.
 */
static int external_check_script(const char *name, const char *path, vrl_result_t *result)
{
	struct stat st;
	int err = 0;

	if (nullptr != strchr(name, '/') || 0 == strcmp(name, ".") || 0 == strcmp(name, ".."))
		err = EACCES;
	else if (-1 == access(path, X_OK) || -1 == stat(path, &st))
		err = errno;
	else if (!S_ISREG(st.st_mode))
		err = EACCES;

	if (0 == err)
		return SUCCEED;

	SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "%s: %s", path, strerror(err)));

	return FAIL;
}

int get_value_external(vrl_dc_item_t *item, vrl_result_t *result)
{
	const char *__function_name = "get_value_external";
	vrl_request_t request;
	char error[MAX_STRING_LEN], *path = nullptr, *output = nullptr;
	std::string command;
	int ret = NOTSUPPORTED, rc;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() key:'%s'", __function_name, item->key_orig);

	init_request(&request);

	if (SUCCEED != parse_item_key(item->key, &request))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid item key format."));
		goto out;
	}

	path = vrl_dsprintf(nullptr, "%s/%s", VRL_NULL2EMPTY_STR(CONFIG_EXTERNALSCRIPTS), request.key);

	if (SUCCEED != external_check_script(request.key, path, result))
		goto out;

	external_append_word(command, path);

	for (int i = 0; i < request.nparam; i++)
		external_append_word(command, VRL_NULL2EMPTY_STR(get_rparam(&request, i)));

	if (SUCCEED != (rc = vrl_execute(command.c_str(), &output, error, sizeof(error), CONFIG_TIMEOUT)))
	{
		/* the run only logs an output above the limit: the item gets the reason too */
		if ('\0' == *error)
		{
			vrl_snprintf(error, sizeof(error), "command output exceeded limit of %d KB",
					VRL_EXECUTE_MAX_OUTPUT / VRL_KIBIBYTE);
		}

		SET_MSG_RESULT(result, vrl_strdup(nullptr, error));
		goto out;
	}

	vrl_rtrim(output, " \t\r\n");

	if (SUCCEED == set_result_type(result, item->value_type, item->data_type, output))
		ret = SUCCEED;
out:
	vrl_free(output);
	vrl_free(path);
	free_request(&request);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}
