// Fuzz target of the key, parameter, function and user-macro parsers: one input is run
// through every parser, and what a parser accepts is rebuilt and read back, which must
// give the same text: parsed function calls rebuild their own source, quoted contexts
// and quoted key parameters unquote to what was quoted.
#include "common/common.h"
#include "collect/sysinfo.h"
#include "common/key.h"

#include <string>

namespace
{
/* every other parameter is replaced, by a text that changes the length */
char *walk_cb(const char *data, int, int level, int num, int quoted, void *cb_data)
{
	size_t *calls = (size_t *)cb_data;

	(*calls)++;

	if (0 == (num + level) % 2)
		return nullptr;

	if (0 != quoted)
		return vrl_strdup(nullptr, "\"replaced\"");

	return vrl_dsprintf(nullptr, "%s%s", data, data);
}

void fuzz_params(const char *text)
{
	char buf[16];
	int count = num_param(text);

	for (int i = 0; i <= count + 1; i++)
	{
		char *dyn = get_param_dyn(text, i);
		int ret = get_param(text, i, buf, sizeof(buf));

		/* the two agree on existence, and on the text where it fits */
		if (nullptr != dyn && strlen(dyn) < sizeof(buf) && (0 != ret || 0 != strcmp(dyn, buf)))
			abort();

		if (nullptr == dyn && 0 < i && 0 == ret)
			abort();

		vrl_free(dyn);

		std::string copy(text);

		remove_param(copy.data(), i);
	}

	(void)get_key_param(text, 1, buf, sizeof(buf));
	(void)num_key_param(text);
	(void)str_in_list(text, "a", ',');
}

void fuzz_keys(const char *text)
{
	const char *p = text;
	char *key = nullptr, *host = nullptr, *error = nullptr, err[64];

	(void)parse_key(&p);

	p = text;
	if (SUCCEED == get_item_key(&p, &key))
	{
		/* the key is a prefix of the text, and the cursor stands right after it */
		if (0 != strncmp(key, text, strlen(key)) || p != text + strlen(key))
			abort();
	}
	vrl_free(key);

	for (int type = VRL_KEY_TYPE_ITEM; type <= VRL_KEY_TYPE_OID; type++)
	{
		char *data = vrl_strdup(nullptr, text);
		size_t calls = 0;

		(void)replace_key_params_dyn(&data, type, walk_cb, &calls, err, sizeof(err));
		vrl_free(data);
	}

	vrl_request_t request;

	init_request(&request);
	if (SUCCEED == parse_item_key(text, &request) && 0 != request.nparam && nullptr == request.params)
		abort();
	free_request(&request);

	p = text;
	(void)parse_host(&p, &host);
	vrl_free(host);

	char *h = nullptr, *k = nullptr;

	(void)parse_host_key(text, &h, &k);
	vrl_free(h);
	vrl_free(k);

	(void)vrl_check_hostname(text, &error);
	vrl_free(error);
	(void)is_discovery_macro(text);

	/* a forced-quoted key parameter reads back as itself (a trailing backslash cannot be quoted) */
	size_t len = strlen(text);

	if (0 < len && '\\' != text[len - 1])
	{
		char *param = vrl_strdup(nullptr, text);

		quote_key_param(&param, 1);

		std::string quoted_key = std::string("k[") + param + "]";

		init_request(&request);
		if (SUCCEED != parse_item_key(quoted_key.c_str(), &request) || 1 != request.nparam ||
				nullptr == request.params[0] || 0 != strcmp(request.params[0], text))
		{
			abort();
		}
		free_request(&request);

		unquote_key_param(param);
		if (0 != strcmp(param, text))
			abort();
		vrl_free(param);
	}
}

void fuzz_functions(const char *text)
{
	const char *p = text;
	char *name = nullptr, *params = nullptr;

	(void)parse_function(&p, &name, &params);
	vrl_free(name);
	vrl_free(params);

	vrl_function_t function;
	size_t length;

	if (SUCCEED == vrl_function_parse(&function, text, &length))
	{
		char *out = nullptr;

		if (length > strlen(text))
			abort();

		/* a parsed call rebuilds its own source text */
		if (SUCCEED != vrl_function_tostr(&function, text, length, &out) || 0 != strncmp(out, text, length) ||
				strlen(out) != length)
		{
			abort();
		}

		vrl_free(out);
	}
	else if (nullptr != function.name || nullptr != function.params || 0 != function.nparam)
		abort();

	vrl_function_clean(&function);
}

void fuzz_macros(const char *text)
{
	std::string macro = std::string("{$") + text;
	int macro_r, context_l, context_r, length;
	char *name = nullptr, *context = nullptr;

	if (SUCCEED == vrl_user_macro_parse(macro.c_str(), &macro_r, &context_l, &context_r))
	{
		if ((size_t)macro_r >= macro.size() || '}' != macro[(size_t)macro_r] || context_r >= macro_r ||
				context_l > macro_r)
		{
			abort();
		}
	}

	(void)vrl_user_macro_parse_dyn(macro.c_str(), &name, &context, &length);
	vrl_free(name);
	vrl_free(context);

	/* a forced-quoted context reads back as itself (a trailing backslash cannot be quoted) */
	size_t len = strlen(text);

	if (0 == len || '\\' != text[len - 1])
	{
		char *quoted = vrl_user_macro_quote_context_dyn(text, 1);
		std::string ref = std::string("{$M:") + quoted + "}";

		if (SUCCEED != vrl_user_macro_parse_dyn(ref.c_str(), &name, &context, &length) || nullptr == context ||
				0 != strcmp(context, text) || (size_t)length != ref.size())
		{
			abort();
		}

		vrl_free(name);
		vrl_free(context);
		vrl_free(quoted);
	}

	char *unquoted = vrl_user_macro_unquote_context_dyn(text, (int)len);

	vrl_free(unquoted);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text((const char *)data, size);

	/* the parsers work on terminated texts: stop at the first terminator */
	text.resize(strlen(text.c_str()));

	fuzz_params(text.c_str());
	fuzz_keys(text.c_str());
	fuzz_functions(text.c_str());
	fuzz_macros(text.c_str());

	return 0;
}
