// The dispatch of one alert to its medium, and the alert-script medium itself.  The
// alerter calls execute_action for every pending alert; the database watchdog calls it
// with records of its own when the database is unavailable.
#include "events/media.h"
#include "common/common.h"
#include "common/execute.h"
#include "events/eztexting.h"
#include "events/jabber.h"
#include "events/macros.h"
#include "events/mail.h"
#include "events/sms.h"
#include "common/settings.h"

#include <string>

int vrl_alert_script_command(const struct vrl_db_alert_t *alert, const struct vrl_db_mediatype_t *mediatype,
		char **command, char *error, size_t max_error_len)
{
	std::string path, cmd;
	const char *p, *eol;
	char *quoted;

	/* the script must lie in the scripts folder itself: "../" or a sub-path would run
	 * programs the administrator never placed there */
	if (nullptr != strchr(mediatype->exec_path, '/') || '\0' == *mediatype->exec_path)
	{
		vrl_snprintf(error, max_error_len, "invalid alert script name \"%s\"", mediatype->exec_path);
		return FAIL;
	}

	path = std::string(VRL_NULL2EMPTY_STR(CONFIG_ALERT_SCRIPTS_PATH)) + "/" + mediatype->exec_path;

	if (-1 == access(path.c_str(), X_OK))
	{
		vrl_snprintf(error, max_error_len, "%s: %s", path.c_str(), vrl_strerror(errno));
		return FAIL;
	}

	/* the path is one shell word whatever the folder's name holds */
	quoted = vrl_dyn_escape_shell_single_quote(path.c_str());
	cmd = std::string("'") + quoted + "'";
	vrl_free(quoted);

	for (p = mediatype->exec_params; nullptr != (eol = strchr(p, '\n')); p = eol + 1)
	{
		char *param = (char *)vrl_malloc(nullptr, (size_t)(eol - p) + 1);

		memcpy(param, p, (size_t)(eol - p));
		param[eol - p] = '\0';

		substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, alert, nullptr,
				&param, VRL_MACRO_CTX_ALERT, nullptr, 0);

		quoted = vrl_dyn_escape_shell_single_quote(param);
		cmd.append(" '").append(quoted).append("'");
		vrl_free(quoted);
		vrl_free(param);
	}

	*command = vrl_strdup(*command, cmd.c_str());

	return SUCCEED;
}

/* type 1: the script with its parameters, through the shell, 40 seconds at most */
static int execute_alert_script(const struct vrl_db_alert_t *alert, const struct vrl_db_mediatype_t *mediatype,
		char *error, size_t max_error_len)
{
	char *command = nullptr, *output = nullptr;
	int ret;

	if (SUCCEED != (ret = vrl_alert_script_command(alert, mediatype, &command, error, max_error_len)))
		return ret;

	if (SUCCEED == (ret = vrl_execute(command, &output, error, max_error_len, VRL_MEDIA_SEND_TIMEOUT)))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s output:\n%s", mediatype->exec_path, output);
	}
	else if ('\0' == *error)
	{
		/* a failure of the command layer always says why */
		vrl_strlcpy(error, "cannot execute alert script", max_error_len);
	}

	vrl_free(output);
	vrl_free(command);

	return ret;
}

int execute_action(const struct vrl_db_alert_t *alert, const struct vrl_db_mediatype_t *mediatype, char *error,
		size_t max_error_len)
{
	const char *__function_name = "execute_action";
	int res = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s(): alertid [" VRL_FS_UI64 "] mediatype [%d]", __function_name,
			alert->alertid, mediatype->type);

	*error = '\0';

	switch (mediatype->type)
	{
		case VRL_MEDIA_TYPE_EMAIL:
			res = send_email(mediatype->smtp_server, mediatype->smtp_port, mediatype->smtp_helo,
					mediatype->smtp_email, alert->sendto, alert->subject, alert->message,
					mediatype->smtp_security, mediatype->smtp_verify_peer, mediatype->smtp_verify_host,
					mediatype->smtp_authentication, mediatype->username, mediatype->passwd,
					VRL_MEDIA_SEND_TIMEOUT, error, max_error_len);
			break;
		case VRL_MEDIA_TYPE_EXEC:
			res = execute_alert_script(alert, mediatype, error, max_error_len);
			break;
		case VRL_MEDIA_TYPE_SMS:
			res = send_sms(mediatype->gsm_modem, alert->sendto, alert->message, error, max_error_len);
			break;
		case VRL_MEDIA_TYPE_JABBER:
			res = send_jabber(mediatype->username, mediatype->passwd, alert->sendto, alert->subject,
					alert->message, error, max_error_len);
			break;
		case VRL_MEDIA_TYPE_EZ_TEXTING:
			res = send_ez_texting(mediatype->username, mediatype->passwd, alert->sendto, alert->message,
					mediatype->exec_path, error, max_error_len);
			break;
		default:
			vrl_snprintf(error, max_error_len, "unsupported media type [%d]", mediatype->type);
			vorlan_log(VRL_LOG_LEVEL_ERR, "alert ID [" VRL_FS_UI64 "]: %s", alert->alertid, error);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(res));

	return res;
}
