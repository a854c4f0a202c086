// The metric registry of item keys answered by the server itself.  main() builds it
// before reading the configuration file and the shutdown frees it first.  No built-in
// keys are registered yet, so the registry starts empty.  The item-key parser and the
// parameter quoting helpers live here too.
#include "common/common.h"
#include "collect/sysinfo.h"
#include "common/key.h"

#include <string>

static bool metrics_initialised = false;

void init_metrics(void)
{
	metrics_initialised = true;
}

void free_metrics(void)
{
	metrics_initialised = false;
}

void init_request(vrl_request_t *request)
{
	request->key = nullptr;
	request->nparam = 0;
	request->params = nullptr;
	request->lastlogsize = 0;
	request->mtime = 0;
}

void free_request(vrl_request_t *request)
{
	vrl_free(request->key);

	for (int i = 0; i < request->nparam; i++)
		vrl_free(request->params[i]);

	vrl_free(request->params);
	request->nparam = 0;
}

/*
 * A key is a name of key characters, alone or followed by "[", a parameter list and a
 * final "]" that is the last character of the key.  Parameters that cannot be taken out
 * of a list that counts well stay null.
 */
int parse_item_key(const char *itemkey, vrl_request_t *request)
{
	const char *p = itemkey;
	size_t name_len, key_len;
	int nparam = 0;
	std::string list;

	while (SUCCEED == is_key_char((unsigned char)*p))
		p++;

	if (p == itemkey)
		return FAIL;

	name_len = (size_t)(p - itemkey);

	if ('\0' != *p)
	{
		key_len = strlen(itemkey);

		/* "[", at least one character, and "]" as the last character */
		if ('[' != *p || key_len < name_len + 2 || ']' != itemkey[key_len - 1])
			return FAIL;

		list.assign(p + 1, key_len - name_len - 2);

		if (0 == (nparam = num_param(list.c_str())))
			return FAIL;
	}

	request->key = (char *)vrl_malloc(nullptr, name_len + 1);
	memcpy(request->key, itemkey, name_len);
	request->key[name_len] = '\0';

	if (0 != nparam)
	{
		request->params = (char **)vrl_malloc(nullptr, sizeof(char *) * (size_t)nparam);

		for (int i = 0; i < nparam; i++)
			request->params[i] = get_param_dyn(list.c_str(), i + 1);
	}

	request->nparam = nparam;

	return SUCCEED;
}

int quote_key_param(char **param, int forced)
{
	std::string quoted;

	if (0 == forced && '"' != **param && nullptr == strpbrk(*param, ",]"))
		return SUCCEED;

	quoted.push_back('"');
	for (const char *p = *param; '\0' != *p; p++)
	{
		if ('"' == *p)
			quoted.push_back('\\');
		quoted.push_back(*p);
	}
	quoted.push_back('"');

	*param = (char *)vrl_realloc(*param, quoted.size() + 1);
	memcpy(*param, quoted.c_str(), quoted.size() + 1);

	return SUCCEED;
}

void unquote_key_param(char *param)
{
	char *q = param;

	/* a quoted parameter has at least its two quotes */
	if ('"' != *param || '\0' == param[1])
		return;

	/* without the opening quote and the backslash of every backslash-quote pair ... */
	for (const char *p = param + 1; '\0' != *p; p++)
	{
		if ('\\' == *p && '"' == p[1])
			p++;
		*q++ = *p;
	}

	/* ... and without the last character, taken to be the closing quote */
	if (q > param)
		q--;

	*q = '\0';
}
