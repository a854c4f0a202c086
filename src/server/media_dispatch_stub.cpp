// TEMPORARY STAND-IN for the alerter's media dispatch (events/media.cpp), see
// media_dispatch_stub.h: alert scripts only, enough for the database watchdog until the
// real dispatch is merged; then this file is deleted.
#include "server/media_dispatch_stub.h"
#include "common/execute.h"
#include "common/str.h"
#include "server/server.h"

#include <string>
#include <unistd.h>

#define MEDIA_SCRIPT_TIMEOUT 40

static std::string expand_alert_macros(std::string text, const struct vrl_db_alert_t *alert)
{
	const std::pair<const char *, const char *> macros[] = {{"{ALERT.SENDTO}", alert->sendto},
			{"{ALERT.SUBJECT}", alert->subject}, {"{ALERT.MESSAGE}", alert->message}};

	for (const auto &m : macros)
	{
		std::string name = m.first, value = VRL_NULL2EMPTY_STR(m.second);

		for (size_t pos = text.find(name); std::string::npos != pos; pos = text.find(name, pos + value.size()))
			text.replace(pos, name.size(), value);
	}

	return text;
}

int execute_action(const struct vrl_db_alert_t *alert, const struct vrl_db_mediatype_t *mediatype, char *error,
		size_t max_error_len)
{
	std::string path, command, params;
	char *output = nullptr;
	int ret;

	if (VRL_MEDIA_TYPE_EXEC != mediatype->type)
	{
		vrl_snprintf(error, max_error_len, "unsupported media type [%d]", mediatype->type);
		return FAIL;
	}

	path = std::string(VRL_NULL2EMPTY_STR(CONFIG_ALERT_SCRIPTS_PATH)) + "/" +
			VRL_NULL2EMPTY_STR(mediatype->exec_path);

	if (0 != access(path.c_str(), X_OK))
	{
		vrl_snprintf(error, max_error_len, "%s: %s", path.c_str(), vrl_strerror(errno));
		return FAIL;
	}

	char *quoted = vrl_dyn_escape_shell_single_quote(path.c_str());
	command = std::string("'") + quoted + "'";
	vrl_free(quoted);

	/* every piece that ends with a line feed is one argument */
	params = VRL_NULL2EMPTY_STR(mediatype->exec_params);

	for (size_t start = 0, end; std::string::npos != (end = params.find('\n', start)); start = end + 1)
	{
		char *arg = vrl_dyn_escape_shell_single_quote(expand_alert_macros(params.substr(start, end - start),
				alert).c_str());

		command += std::string(" '") + arg + "'";
		vrl_free(arg);
	}

	ret = vrl_execute(command.c_str(), &output, error, max_error_len, MEDIA_SCRIPT_TIMEOUT);
	vrl_free(output);

	return ret;
}
