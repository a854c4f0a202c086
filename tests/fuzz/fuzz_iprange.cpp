// Fuzzes the parsers of address texts that come from discovery rules, action conditions
// and agents: IP ranges with their walk and volume, address lists, the address tests and
// the number recognisers.
#include "common/common.h"
#include "common/iprange.h"
#include "common/values.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);
	vrl_iprange_t range;
	int address[VRL_IPRANGE_GROUPS_V6];
	uint64_t value;
	unsigned int seconds;

	text = text.c_str(); /* up to the first NUL, as C texts are */

	if (SUCCEED == iprange_parse(&range, text.c_str()))
	{
		(void)iprange_volume(&range);
		iprange_first(&range, address);

		for (int i = 0; i < 64 && SUCCEED == iprange_next(&range, address); i++)
		{
			if (SUCCEED != iprange_validate(&range, address))
				__builtin_trap();
		}
	}

	size_t comma = text.find(',');
	if (std::string::npos != comma)
		(void)ip_in_list(text.c_str() + comma + 1, text.substr(0, comma).c_str());

	(void)is_ip(text.c_str());
	(void)is_double(text.c_str());
	(void)is_double_suffix(text.c_str());
	(void)is_uint_suffix(text.c_str(), &seconds);
	(void)is_hex_string(text.c_str());
	(void)is_boolean(text.c_str(), &value);
	(void)str2uint64(text.c_str(), "KMGTsmhdw", &value);
	(void)is_uint_n_range(text.c_str(), VRL_SIZE_T_MAX, &value, sizeof(value), 0, VRL_MAX_UINT64);
	(void)is_hex_n_range(text.c_str(), VRL_SIZE_T_MAX, &value, sizeof(value), 0, VRL_MAX_UINT64);

	std::string list = text;
	(void)int_in_list(list.data(), 7);

	std::string host = text;
	char *name = nullptr;
	unsigned short port;
	if (SUCCEED == parse_serveractive_element(host.data(), &name, &port, 10051))
		vrl_free(name);

	return 0;
}
