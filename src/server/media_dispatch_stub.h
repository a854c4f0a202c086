// TEMPORARY STAND-IN for events/media.h until the alerter's media dispatch is merged:
// the records and the single entry execute_action with the names and signature of the
// real module, so that the database watchdog can call it today.  When events/media.h is
// there, the watchdog includes it instead and this file and its .cpp are deleted.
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

/* an alert as it is sent; the texts point into the caller's storage */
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

/*
 * Sends the alert through the media type.  SUCCEED, or FAIL with the reason in error
 * (max_error_len bytes).  The stand-in runs alert scripts only (the lines of exec_params
 * as arguments, {ALERT.SENDTO}, {ALERT.SUBJECT} and {ALERT.MESSAGE} expanded); every
 * other type fails with "unsupported media type [%d]".
 */
int execute_action(const struct vrl_db_alert_t *alert, const struct vrl_db_mediatype_t *mediatype, char *error,
		size_t max_error_len);
