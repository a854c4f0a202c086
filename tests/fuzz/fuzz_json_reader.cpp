// Fuzz target of the JSON reader: an opened text is walked completely (pairs, nested
// windows, values into fixed and growing buffers, lookups by name) and every decoded
// value is written back through the builder, whose text must always open again.
#include "common/common.h"
#include "common/json.h"

#include <string>

static void walk(const vrl_json_parse_t *jp, vrl_json_t *out, int depth);

static void visit(const char *v, const char *name, vrl_json_t *out, int depth)
{
	vrl_json_parse_t inner;
	char value[32], *dyn = nullptr;
	size_t dyn_alloc = 0;
	int is_null;

	switch (__vrl_json_type(v))
	{
		case VRL_JSON_VALUE_ARRAY:
		case VRL_JSON_VALUE_OBJECT:
			if (SUCCEED != vrl_json_brackets_open(v, &inner))
				abort();	/* validated brackets always match */

			if ('{' == *v)
				vrl_json_addobject(out, name);
			else
				vrl_json_addarray(out, name);

			walk(&inner, out, depth + 1);

			if (SUCCEED != vrl_json_close(out))
				abort();
			break;
		default:
			(void)vrl_json_decodevalue(v, value, sizeof(value), &is_null);

			if (nullptr != vrl_json_decodevalue_dyn(v, &dyn, &dyn_alloc, &is_null))
				vrl_json_addstring(out, name, 0 != is_null ? nullptr : dyn, VRL_JSON_VALUE_STRING);

			vrl_free(dyn);
	}
}

static void walk(const vrl_json_parse_t *jp, vrl_json_t *out, int depth)
{
	const char *p = nullptr;
	char name[MAX_STRING_LEN];

	(void)vrl_json_count(jp);
	(void)vrl_json_object_is_empty(jp);

	if ('{' == *jp->start)
	{
		while (nullptr != (p = vrl_json_pair_next(jp, p, name, sizeof(name))))
		{
			if (nullptr == vrl_json_pair_by_name(jp, name))
				abort();	/* a name just walked over must be found */

			visit(p, name, out, depth);
		}
	}
	else
	{
		char value[8];
		int is_null;

		while (nullptr != (p = vrl_json_next(jp, p)))
			visit(p, nullptr, out, depth);

		/* the array once more as values */
		while (nullptr != (p = vrl_json_next_value(jp, p, value, sizeof(value), &is_null)))
			;
	}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text((const char *)data, size);
	vrl_json_parse_t jp, again;
	vrl_json_t out;
	char buf[16];

	if (SUCCEED != vrl_json_open(text.c_str(), &jp))
		return 0;

	(void)vrl_json_value_by_name(&jp, "request", buf, sizeof(buf));

	vrl_json_init(&out, VRL_JSON_STAT_BUF_LEN);
	walk(&jp, &out, 0);

	if (SUCCEED != vrl_json_open(out.buffer, &again))
	{
		fprintf(stderr, "builder text does not open: %s\n", vrl_json_strerror());
		abort();
	}

	vrl_json_free(&out);

	return 0;
}
