// Fuzz target of the media's parsers of outside text: a mailbox (a user's send-to or a
// media type's sender), the subject and body of a mail, an Ez Texting message and an SRV
// answer.  What a mailbox parse accepts may hold no control character: it goes into
// SMTP commands and header lines.
#include "common/common.h"
#include "events/eztexting.h"
#include "events/jabber.h"
#include "events/mail.h"

#include <string>

static void check_no_control(const char *text, bool folded)
{
	for (const char *p = text; nullptr != p && '\0' != *p; p++)
	{
		if (folded && 0 == strncmp(p, "\r\n ", 3))
		{
			p += 2;
			continue;
		}

		if ((0x20 > (unsigned char)*p && '\t' != *p) || 0x7f == *p)
			__builtin_trap();
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text((const char *)data, size);
	char error[MAX_STRING_LEN], *name = nullptr, *addr = nullptr, *payload, *sms, server[256];
	int port;

	text = text.c_str();

	if (SUCCEED == smtp_parse_mailbox(text.c_str(), error, sizeof(error), &name, &addr))
	{
		/* the encoded words of a long display name are folded with "\r\n " */
		check_no_control(name, true);
		check_no_control(addr, false);

		payload = smtp_prepare_payload(name, addr, name, addr, text.c_str(), text.c_str());
		vrl_free(payload);
	}

	vrl_free(name);
	vrl_free(addr);

	for (int limit : {136, 160})
	{
		if (nullptr != (sms = ez_texting_prepare_message(text.c_str(), limit)))
		{
			if (strlen(sms) > (size_t)limit)
				__builtin_trap();

			vrl_free(sms);
		}
	}

	jabber_best_srv(text.c_str(), "d.test", server, sizeof(server), &port);

	return 0;
}
