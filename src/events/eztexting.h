// The Ez Texting medium: one alert as an SMS through the Ez Texting HTTPS service, one
// POST per message, the text cut to the service's length limit.  Called by
// execute_action (alerter and database watchdog).
#pragma once

#include "common/common.h"

#define EZ_TEXTING_LIMIT_USA 0
#define EZ_TEXTING_LIMIT_CANADA 1

/* the path of the service's sending interface on "EzTextingHost" */
#define EZ_TEXTING_API_PATH "/api/sending"

/* limit_code "0" (160 characters) or "1" (136); SUCCEED, or FAIL with the reason in
 * error (required) */
int send_ez_texting(const char *username, const char *password, const char *sendto, const char *message,
		const char *limit_code, char *error, size_t max_error_len);

/* the text as the service takes it: non-ASCII and unknown characters as "?", tabs as
 * blanks, cut so that its count (line breaks and "~=+\/@#%" count 2) stays within the
 * limit.  Owned by the caller; null when the text is not valid UTF-8. */
char *ez_texting_prepare_message(const char *message, int max_message_len);
