// The single entry to the notification media: execute_action sends one alert through
// its media type (e-mail, alert script, SMS, Jabber or Ez Texting).  Called by the
// alerter for every pending alert and by the database watchdog, which builds its own
// alert and media-type records.
#pragma once

#include "common/common.h"

/* media types */
#define VRL_MEDIA_TYPE_EMAIL 0
#define VRL_MEDIA_TYPE_EXEC 1
#define VRL_MEDIA_TYPE_SMS 2
#define VRL_MEDIA_TYPE_JABBER 3
#define VRL_MEDIA_TYPE_EZ_TEXTING 100

/* media type status */
#define VRL_MEDIA_TYPE_STATUS_ACTIVE 0
#define VRL_MEDIA_TYPE_STATUS_DISABLED 1

/* alert status and type */
#define VRL_ALERT_STATUS_NOT_SENT 0
#define VRL_ALERT_STATUS_SENT 1
#define VRL_ALERT_STATUS_FAILED 2
#define VRL_ALERT_TYPE_MESSAGE 0
#define VRL_ALERT_TYPE_COMMAND 1

/* an alert as it is sent; the texts point into the caller's storage (a database row) */
struct vrl_db_alert_t
{
	uint64_t alertid;
	uint64_t actionid;
	uint64_t eventid;
	uint64_t mediatypeid;
	char *sendto;
	char *subject;
	char *message;
	int status;
	int retries;
};

/* a media type as it is sent; the texts point into the caller's storage */
struct vrl_db_mediatype_t
{
	uint64_t mediatypeid;
	int type;
	char *description;
	char *smtp_server;
	char *smtp_helo;
	char *smtp_email;
	char *exec_path;
	char *exec_params;
	char *gsm_modem;
	char *username;
	char *passwd;
	unsigned short smtp_port;
	unsigned char smtp_security;
	unsigned char smtp_verify_peer;
	unsigned char smtp_verify_host;
	unsigned char smtp_authentication;
};

/* seconds an e-mail or an alert script may take */
#define VRL_MEDIA_SEND_TIMEOUT 40

/*
 * Sends the alert through the media type.  SUCCEED, or FAIL with the reason in error
 * (max_error_len bytes).  An unknown type fails with "unsupported media type [%d]".
 */
int execute_action(const struct vrl_db_alert_t *alert, const struct vrl_db_mediatype_t *mediatype, char *error,
		size_t max_error_len);

/* ---- alert scripts -------------------------------------------------------------------
 * The command line of an alert script: the script under "AlertScriptsPath" as one quoted
 * shell word, then every line of exec_params (each piece that ends with a line feed; text
 * after the last one is ignored), expanded in the alert context and single-quoted.  FAIL
 * with the reason in error when the script name holds a "/" (a script must lie in the
 * scripts folder) or the script cannot be run.  Exposed for the tests. */
int vrl_alert_script_command(const struct vrl_db_alert_t *alert, const struct vrl_db_mediatype_t *mediatype,
		char **command, char *error, size_t max_error_len);
