// Fuzz target of the reader of SMTP replies: the input is what a mail server sends,
// read from a socket pair reply by reply as the mail dialogue reads them.  Every reply
// is the last line of its lines ("250-" continuation lines skipped), within the line
// reader's limit; the reading ends at the peer's close, however the lines are cut.
#include "common/common.h"
#include "common/comms.h"
#include "events/mail.h"
#include "fuzz_util.h"

#include <cctype>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_socket_t s;
	const char *reply;
	size_t replies = 0;
	int peer;

	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (0 != fuzz_socket(data, size, &s, &peer))
		return 0;

	while (SUCCEED == smtp_readln(&s, &reply))
	{
		if (VRL_TCP_LINE_LEN < strlen(reply))
			__builtin_trap();

		if (3 < strlen(reply) && isdigit((unsigned char)reply[0]) && isdigit((unsigned char)reply[1]) &&
				isdigit((unsigned char)reply[2]) && '-' == reply[3])
		{
			__builtin_trap();
		}

		/* each reply takes at least one line of the input: the reading ends */
		if (++replies > size + 1)
			__builtin_trap();
	}

	vrl_tcp_close(&s);
	close(peer);

	return 0;
}
