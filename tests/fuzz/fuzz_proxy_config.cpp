// Fuzz target of what the server reads in the configuration exchange with proxies: the
// answer of a passive proxy to the configuration push (a framed or plain message read
// from a socket pair, success or a refusal with its reason), and the name an active
// proxy gives in its "proxy config" request.  The first byte chooses.
#include "cache/dbcache.h"
#include "common/common.h"
#include "common/comms.h"
#include "common/json.h"
#include "common/key.h"
#include "common/response.h"
#include "fuzz_util.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (0 == size)
		return 0;

	unsigned char mode = data[0];

	data++;
	size--;

	if (0 == mode % 2)
	{
		vrl_socket_t s;
		char *error = nullptr;
		std::string message;
		int peer;

		/* most answers come framed, as a proxy sends them */
		if (0 == mode % 4)
		{
			uint64_t len = size;

			message.assign(VRL_TCP_HEADER, VRL_TCP_HEADER_LEN);
			message.append((const char *)&len, sizeof(len));
		}

		message.append((const char *)data, size);

		if (0 != fuzz_socket((const uint8_t *)message.data(), message.size(), &s, &peer))
			return 0;

		if (SUCCEED != vrl_recv_response(&s, 0, &error) && nullptr == error)
			__builtin_trap();

		vrl_free(error);
		vrl_tcp_close(&s);
		close(peer);

		return 0;
	}

	vrl_json_parse_t jp;
	std::string text((const char *)data, size);
	char *name = nullptr, *error = nullptr;
	size_t name_alloc = 0;

	if (SUCCEED == vrl_json_open(text.c_str(), &jp) &&
			SUCCEED == vrl_json_value_by_name_dyn(&jp, "host", &name, &name_alloc))
	{
		/* an accepted name fits the name buffer of a proxy */
		if (SUCCEED == vrl_check_hostname(name, &error) && HOST_HOST_LEN_MAX <= strlen(name))
			__builtin_trap();
	}

	vrl_free(name);
	vrl_free(error);

	return 0;
}
