// The SMS medium: one alert as one text-mode message through a GSM modem on a serial
// device, by a fixed dialogue of AT commands.  Called by execute_action (alerter and
// database watchdog).
#pragma once

#include "common/common.h"

/* one step of the modem dialogue: what to write (or null), the answer to wait for (null:
 * none; "": read and discard whatever comes) and the seconds to wait for it */
typedef struct
{
	const char *message;
	const char *result;
	int timeout_sec;
}
vrl_gsm_command_t;

/* SUCCEED, or FAIL with the reason in error.  The number may hold only digits, "+" and
 * the separators blank, "-", ".", "(" and ")"; control characters but line feeds are
 * removed from the message, so nothing in it can end or abort the message entry. */
int send_sms(const char *device, const char *number, const char *message, char *error, size_t max_error_len);
