// Fuzz target of the discovery macros: the first line of the input is a prototype text,
// the rest a discovery value; the text is expanded for every row of the value as item
// names, keys, SNMP OIDs, trigger expressions and graph names are, and every result must
// be a terminated text.
#include "common/common.h"
#include "common/json.h"
#include "events/macros.h"

#include <string>

static void expand(const std::string &text, const vrl_json_parse_t *jp_row)
{
	static const int discovery_flags[] = {0, VRL_LLD_MACRO_NUMERIC, VRL_LLD_MACRO_FUNCTIONS};
	static const int key_contexts[] = {VRL_MACRO_CTX_ITEM_KEY, VRL_MACRO_CTX_SNMP_OID};
	char error[64];

	for (int flags : discovery_flags)
	{
		char *data = vrl_strdup(nullptr, text.c_str());

		(void)substitute_discovery_macros(&data, jp_row, flags, error, sizeof(error));

		if (nullptr == data)
			abort();

		vrl_free(data);
	}

	for (int context : key_contexts)
	{
		char *data = vrl_strdup(nullptr, text.c_str());

		(void)substitute_key_macros(&data, nullptr, nullptr, jp_row, context, error, sizeof(error));

		if (nullptr == data)
			abort();

		vrl_free(data);
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string input((const char *)data, size), text, value;
	vrl_json_parse_t jp, jp_data, jp_row;
	const char *p = nullptr;
	size_t eol;

	if (std::string::npos != input.find('\0'))
		return 0;

	if (std::string::npos == (eol = input.find('\n')))
		return 0;

	text = input.substr(0, eol);
	value = input.substr(eol + 1);

	if (SUCCEED != vrl_json_open(value.c_str(), &jp) || SUCCEED != vrl_json_brackets_by_name(&jp, "data", &jp_data))
		return 0;

	for (int rows = 0; nullptr != (p = vrl_json_next(&jp_data, p)) && rows < 64; rows++)
	{
		if (SUCCEED == vrl_json_brackets_open(p, &jp_row))
			expand(text, &jp_row);
	}

	return 0;
}
