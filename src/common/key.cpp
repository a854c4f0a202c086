// Parsers of item keys, parameter lists, function calls, user macros and host names.
// Every function works on the caller's text only: it allocates where it returns a copy,
// keeps no state and logs nothing.  Parameter lists are walked iteratively with a nesting
// level, so deeply nested arrays cannot exhaust the stack.
#include "common/common.h"
#include "common/key.h"

#include <string>

int is_key_char(unsigned char c)
{
	if (0 != isalnum(c) || '.' == c || '_' == c || '-' == c)
		return SUCCEED;

	return FAIL;
}

int is_hostname_char(unsigned char c)
{
	if (0 != isalnum(c) || '.' == c || ' ' == c || '_' == c || '-' == c)
		return SUCCEED;

	return FAIL;
}

int is_function_char(unsigned char c)
{
	if (0 != islower(c))
		return SUCCEED;

	return FAIL;
}

int is_macro_char(unsigned char c)
{
	if (0 != isupper(c) || 0 != isdigit(c) || '.' == c || '_' == c)
		return SUCCEED;

	return FAIL;
}

/*
 * Walks a parameter list that starts at p and is ended by closer: ']' for the list of a
 * key (p is just after its "["), '\0' for a bare list (the text between the brackets).
 * On SUCCEED *end points to the closer and *count holds the number of top-level
 * parameters; on FAIL *end points to the character at which the syntax broke.
 */
static int scan_list(const char *p, char closer, int *count, const char **end)
{
	int level = 0, n = 1;

	for (;;)
	{
		/* at the start of a parameter or an array element */
		while (' ' == *p)
			p++;

		if ('[' == *p)
		{
			level++;
			p++;
			continue;
		}

		if ('"' == *p)
		{
			for (p++; '"' != *p; p++)
			{
				if ('\0' == *p)
					goto fail;

				if ('\\' == *p && '"' == p[1])
					p++;
			}

			p++;

			while (' ' == *p)
				p++;
		}
		else
		{
			char cl = (0 == level ? closer : ']');

			while ('\0' != *p && ',' != *p && cl != *p)
				p++;
		}

		/* after a parameter: a separator, or the end of arrays and of the list */
		for (;;)
		{
			if (',' == *p)
			{
				if (0 == level)
					n++;
				p++;
				break;
			}

			if (0 == level)
			{
				if (closer != *p)
					goto fail;

				*count = n;
				*end = p;
				return SUCCEED;
			}

			if (']' != *p)
				goto fail;

			level--;
			p++;

			while (' ' == *p)
				p++;
		}
	}
fail:
	*end = p;
	return FAIL;
}

int parse_key(const char **exp)
{
	const char *p = *exp, *end;
	int count;

	while (SUCCEED == is_key_char((unsigned char)*p))
		p++;

	if (p == *exp)
		return FAIL;

	while ('[' == *p)
	{
		if (SUCCEED != scan_list(p + 1, ']', &count, &end))
		{
			*exp = end;
			return FAIL;
		}

		p = end + 1;
	}

	*exp = p;
	return SUCCEED;
}

int get_item_key(const char **exp, char **key)
{
	const char *p = *exp, *dot = nullptr, *bracket = nullptr;

	if (SUCCEED != parse_key(&p))
		return FAIL;

	if ('(' == *p)
	{
		/* the function name was read as part of the key: cut back to its last full stop */
		for (const char *c = *exp; c < p; c++)
		{
			if ('.' == *c)
				dot = c;
			else if ('[' == *c && nullptr == bracket)
				bracket = c;
		}

		/* a full stop inside the parameters cannot separate a function name */
		if (nullptr == dot || (nullptr != bracket && dot > bracket))
			return FAIL;

		p = dot;
	}

	*key = (char *)vrl_realloc(*key, (size_t)(p - *exp) + 1);
	memcpy(*key, *exp, (size_t)(p - *exp));
	(*key)[p - *exp] = '\0';
	*exp = p;

	return SUCCEED;
}

int num_param(const char *p)
{
	const char *end;
	int count;

	if (nullptr == p)
		return 0;

	if (SUCCEED != scan_list(p, '\0', &count, &end))
		return 0;

	return count;
}

namespace
{
/* collects the characters of the wanted parameter, counting them even when they do not fit */
struct param_sink
{
	char *buf;
	size_t size;
	size_t len;
	bool active;

	void put(char c)
	{
		if (!active)
			return;

		if (nullptr != buf && len + 1 < size)
			buf[len] = c;
		len++;
	}

	void put(const char *from, const char *to)
	{
		while (from < to)
			put(*from++);
	}
};
}  // namespace

/*
 * Takes parameter num (from 1) out of a bare parameter list.  Parameters before it are
 * skipped by the rules num_param() counts with; parameters after it are not looked at.
 * Quoted parameters are unquoted, arrays come out as their inner text with the blanks
 * before elements dropped.  Inside an array a backslash before a double quote is copied
 * and is no escape, so such an element cannot be taken out (only that parameter fails).
 */
static int extract_param(const char *p, int num, param_sink *sink)
{
	for (int idx = 1;; idx++)
	{
		sink->active = (idx == num);

		while (' ' == *p)
			p++;

		if ('"' == *p)
		{
			for (p++; '"' != *p; p++)
			{
				if ('\0' == *p)
					return FAIL;

				if ('\\' == *p && '"' == p[1])
					p++;

				sink->put(*p);
			}

			p++;

			while (' ' == *p)
				p++;
		}
		else if ('[' == *p)
		{
			int level = 1;

			p++;

			while (0 != level)
			{
				/* at the start of an element */
				while (' ' == *p)
					p++;

				if ('[' == *p)
				{
					sink->put(*p++);
					level++;
					continue;
				}

				if ('"' == *p)
				{
					sink->put(*p++);

					while ('"' != *p)
					{
						if ('\0' == *p)
							return FAIL;

						/* parameters before the wanted one are skipped by the counting rules */
						if (!sink->active && '\\' == *p && '"' == p[1])
							p++;

						sink->put(*p++);
					}

					sink->put(*p++);

					while (' ' == *p)
						p++;
				}
				else
				{
					const char *start = p;

					while ('\0' != *p && ',' != *p && ']' != *p)
						p++;

					sink->put(start, p);
				}

				/* after an element */
				for (;;)
				{
					if (',' == *p)
					{
						sink->put(*p++);
						break;
					}

					if (']' != *p)
						return FAIL;

					p++;

					if (0 == --level)
						break;

					sink->put(']');

					while (' ' == *p)
						p++;
				}
			}

			while (' ' == *p)
				p++;
		}
		else
		{
			const char *start = p;

			while ('\0' != *p && ',' != *p)
				p++;

			sink->put(start, p);
		}

		if (',' != *p && '\0' != *p)
			return FAIL;

		if (idx == num)
			return SUCCEED;

		if ('\0' == *p)
			return FAIL;	/* no such parameter */

		p++;
	}
}

int get_param(const char *p, int num, char *buf, size_t max_len)
{
	param_sink sink = {buf, max_len, 0, false};
	int ret;

	if (0 == max_len)
		return 1;

	if (0 >= num)
	{
		*buf = '\0';
		return 0;
	}

	if (nullptr == p)
	{
		*buf = '\0';
		return 1;
	}

	ret = extract_param(p, num, &sink);
	buf[sink.len < max_len ? sink.len : max_len - 1] = '\0';

	if (SUCCEED != ret || sink.len >= max_len)
		return 1;

	return 0;
}

char *get_param_dyn(const char *p, int num)
{
	param_sink sink = {nullptr, 0, 0, false};
	char *buf;

	if (nullptr == p || 0 >= num)
		return nullptr;

	if (SUCCEED != extract_param(p, num, &sink))
		return nullptr;

	buf = (char *)vrl_malloc(nullptr, sink.len + 1);

	if (0 != get_param(p, num, buf, sink.len + 1))
	{
		vrl_free(buf);
		return nullptr;
	}

	return buf;
}

void remove_param(char *param, int num)
{
	int idx = 1;
	bool quoted = false;
	char *p, *start = param, *end = nullptr;

	if (0 >= num)
		return;

	for (p = param;; p++)
	{
		if (quoted)
		{
			if ('\0' == *p)
				break;

			if ('\\' == *p && '"' == p[1])
				p++;
			else if ('"' == *p)
				quoted = false;

			continue;
		}

		if ('"' == *p)
		{
			quoted = true;
			continue;
		}

		if (',' == *p || '\0' == *p)
		{
			if (idx == num)
			{
				end = p;
				break;
			}

			if ('\0' == *p)
				break;

			idx++;
			if (idx == num)
				start = p + 1;
		}
	}

	if (nullptr == end)
	{
		if (!quoted || idx != num)
			return;

		/* an unterminated quote runs to the end of the text */
		end = p;
	}

	if (1 == num)
	{
		if (',' == *end)
			end++;
	}
	else
		start--;	/* the comma before the parameter */

	memmove(start, end, strlen(end) + 1);
}

/* the text between the first "[" and the last "]" of a key, or FAIL */
static int key_param_list(const char *key, std::string *list)
{
	const char *l, *r;

	if (nullptr == key || nullptr == (l = strchr(key, '[')) || nullptr == (r = strrchr(key, ']')) || r < l)
		return FAIL;

	list->assign(l + 1, (size_t)(r - l - 1));
	return SUCCEED;
}

int get_key_param(const char *param, int num, char *buf, size_t max_len)
{
	std::string list;

	if (SUCCEED != key_param_list(param, &list))
		return 1;

	return get_param(list.c_str(), num, buf, max_len);
}

int num_key_param(const char *param)
{
	std::string list;

	if (SUCCEED != key_param_list(param, &list))
		return 0;

	return num_param(list.c_str());
}

int str_in_list(const char *list, const char *value, char delimiter)
{
	size_t len = strlen(value);

	for (const char *p = list;;)
	{
		const char *end = strchr(p, delimiter);
		size_t elen = (nullptr != end ? (size_t)(end - p) : strlen(p));

		if (elen == len && 0 == strncmp(p, value, len))
			return SUCCEED;

		if (nullptr == end)
			return FAIL;

		p = end + 1;
	}
}

/*
 * Lets the callback replace the text data[l, r) of the key walker: the text is cut out
 * for the call by a terminator at r; returns the offset just after the (new) text.
 */
static size_t walker_replace(char **data, size_t l, size_t r, int key_type, int level, int num, int quoted,
		replace_key_param_f cb, void *cb_data)
{
	char c = (*data)[r], *param;

	(*data)[r] = '\0';
	param = cb(*data + l, key_type, level, num, quoted, cb_data);
	(*data)[r] = c;

	if (nullptr == param)
		return r;

	size_t plen = strlen(param), tail = strlen(*data + r);

	if (plen != r - l)
	{
		if (plen > r - l)
			*data = (char *)vrl_realloc(*data, l + plen + tail + 1);

		memmove(*data + l + plen, *data + r, tail + 1);
	}

	memcpy(*data + l, param, plen);
	vrl_free(param);

	return l + plen;
}

int replace_key_params_dyn(char **data, int key_type, replace_key_param_f cb, void *cb_data, char *error,
		size_t maxerrlen)
{
	size_t i = 0;
	int level, num = 0;

	if (VRL_KEY_TYPE_ITEM == key_type)
	{
		while (SUCCEED == is_key_char((unsigned char)(*data)[i]))
			i++;

		if (0 == i || ('\0' != (*data)[i] && '[' != (*data)[i]))
			goto fail;
	}
	else
	{
		while ('\0' != (*data)[i] && '[' != (*data)[i])
			i++;
	}

	i = walker_replace(data, 0, i, key_type, 0, 0, 0, cb, cb_data);

	while ('[' == (*data)[i])
	{
		num++;
		level = 1;
		i++;

		while (0 != level)
		{
			/* at the start of a parameter or an array element */
			while (' ' == (*data)[i])
				i++;

			if ('[' == (*data)[i])
			{
				level++;
				i++;
				continue;
			}

			if ('"' == (*data)[i])
			{
				size_t l = i;

				for (i++; '"' != (*data)[i]; i++)
				{
					if ('\0' == (*data)[i])
						goto fail;

					if ('\\' == (*data)[i] && '"' == (*data)[i + 1])
						i++;
				}

				i = walker_replace(data, l, i + 1, key_type, level, num, 1, cb, cb_data);

				while (' ' == (*data)[i])
					i++;
			}
			else
			{
				size_t l = i;

				while ('\0' != (*data)[i] && ',' != (*data)[i] && ']' != (*data)[i])
					i++;

				if ('\0' == (*data)[i])
					goto fail;

				i = walker_replace(data, l, i, key_type, level, num, 0, cb, cb_data);
			}

			/* after a parameter or an element */
			for (;;)
			{
				if (',' == (*data)[i])
				{
					if (1 == level)
						num++;
					i++;
					break;
				}

				if (']' != (*data)[i])
					goto fail;

				i++;

				if (0 == --level)
					break;

				while (' ' == (*data)[i])
					i++;
			}
		}
	}

	if ('\0' == (*data)[i])
		return SUCCEED;
fail:
	if (nullptr != error)
	{
		vrl_snprintf(error, maxerrlen, "Invalid %s at position " VRL_FS_SIZE_T,
				(VRL_KEY_TYPE_ITEM == key_type ? "item key" : "SNMP OID"), (unsigned long)i);
	}

	return FAIL;
}

int parse_host(const char **exp, char **host)
{
	const char *p = *exp;

	while (SUCCEED == is_hostname_char((unsigned char)*p))
		p++;

	if (p == *exp)
		return FAIL;

	if (nullptr != host)
	{
		*host = (char *)vrl_realloc(*host, (size_t)(p - *exp) + 1);
		memcpy(*host, *exp, (size_t)(p - *exp));
		(*host)[p - *exp] = '\0';
	}

	*exp = p;
	return SUCCEED;
}

int parse_host_key(const char *exp, char **host, char **key)
{
	const char *p;

	if (nullptr == exp || '\0' == *exp)
		return FAIL;

	for (p = exp; SUCCEED == is_hostname_char((unsigned char)*p); p++)
		;

	if (':' == *p)
	{
		*host = (char *)vrl_realloc(*host, (size_t)(p - exp) + 1);
		memcpy(*host, exp, (size_t)(p - exp));
		(*host)[p - exp] = '\0';
		*key = vrl_strdup(*key, p + 1);
	}
	else
		*key = vrl_strdup(*key, exp);

	return SUCCEED;
}

int vrl_check_hostname(const char *hostname, char **error)
{
	int len = 0;

	while ('\0' != hostname[len])
	{
		if (FAIL == is_hostname_char((unsigned char)hostname[len]))
		{
			if (nullptr != error)
				*error = vrl_dsprintf(nullptr, "name contains invalid character '%c'", hostname[len]);
			return FAIL;
		}

		len++;
	}

	if (0 == len)
	{
		if (nullptr != error)
			*error = vrl_strdup(nullptr, "name is empty");
		return FAIL;
	}

	if (VRL_MAX_HOSTNAME_LEN < len)
	{
		if (nullptr != error)
			*error = vrl_dsprintf(nullptr, "name is too long (max %d characters)", VRL_MAX_HOSTNAME_LEN);
		return FAIL;
	}

	return SUCCEED;
}

int is_discovery_macro(const char *name)
{
	const char *p;

	if ('{' != name[0] || '#' != name[1])
		return FAIL;

	for (p = name + 2; SUCCEED == is_macro_char((unsigned char)*p); p++)
		;

	if (p == name + 2 || '}' != *p || '\0' != p[1])
		return FAIL;

	return SUCCEED;
}

int function_parse_name(const char *expr, size_t *length, size_t *end)
{
	const char *p;

	for (p = expr; SUCCEED == is_function_char((unsigned char)*p); p++)
		;

	*length = (size_t)(p - expr);

	if (p == expr || '(' != *p)
		return FAIL;

	*end = (size_t)(p - expr);
	return SUCCEED;
}

int function_parse_param(const char *expr, size_t *param_pos, size_t *length, size_t *sep_pos)
{
	const char *p = expr + 1;

	while (' ' == *p)
		p++;

	*param_pos = (size_t)(p - expr);

	if ('"' == *p)
	{
		for (p++; '"' != *p; p++)
		{
			if ('\0' == *p)
				return FAIL;

			if ('\\' == *p && '"' == p[1])
				p++;
		}

		p++;
		*length = (size_t)(p - expr) - *param_pos;

		while (' ' == *p)
			p++;

		if (',' != *p && ')' != *p)
			return FAIL;
	}
	else
	{
		const char *last;

		while ('\0' != *p && ',' != *p && ')' != *p)
			p++;

		if ('\0' == *p)
			return FAIL;

		for (last = p; last > expr + *param_pos && ' ' == last[-1]; last--)
			;

		*length = (size_t)(last - expr) - *param_pos;
	}

	*sep_pos = (size_t)(p - expr);
	return SUCCEED;
}

int parse_function(const char **exp, char **func, char **params)
{
	const char *p = *exp, *par_l, *par_r;

	while (SUCCEED == is_function_char((unsigned char)*p))
		p++;

	if (p == *exp || '(' != *p)
		goto fail;

	par_l = p++;

	for (;;)
	{
		/* at the start of a parameter */
		while (' ' == *p)
			p++;

		if ('"' == *p)
		{
			for (p++; '"' != *p; p++)
			{
				if ('\0' == *p)
					goto fail;

				if ('\\' == *p && '"' == p[1])
					p++;
			}

			if ('"' == *++p)
				goto fail;
		}

		while ('\0' != *p && ',' != *p && ')' != *p)
			p++;

		if ('\0' == *p)
			goto fail;

		if (')' == *p)
			break;

		p++;
	}

	par_r = p;

	if (nullptr != func)
	{
		*func = (char *)vrl_realloc(*func, (size_t)(par_l - *exp) + 1);
		memcpy(*func, *exp, (size_t)(par_l - *exp));
		(*func)[par_l - *exp] = '\0';
	}

	if (nullptr != params)
	{
		*params = (char *)vrl_realloc(*params, (size_t)(par_r - par_l));
		memcpy(*params, par_l + 1, (size_t)(par_r - par_l - 1));
		(*params)[par_r - par_l - 1] = '\0';
	}

	*exp = par_r + 1;
	return SUCCEED;
fail:
	if (nullptr != func)
		vrl_free(*func);
	if (nullptr != params)
		vrl_free(*params);

	*exp = p;
	return FAIL;
}

/* a new heap text of a function parameter: a quoted one loses its quotes and escapes */
static char *function_param_dyn(const char *param, size_t len)
{
	char *out = (char *)vrl_malloc(nullptr, len + 1), *q = out;

	if (0 < len && '"' == *param)
	{
		for (const char *p = param + 1; p < param + len - 1; p++)
		{
			if ('\\' == *p && '"' == p[1] && p + 1 < param + len - 1)
				p++;
			*q++ = *p;
		}
	}
	else
	{
		memcpy(q, param, len);
		q += len;
	}

	*q = '\0';
	return out;
}

static void function_add_param(vrl_function_t *function, int *alloc, char *param)
{
	if (function->nparam == *alloc)
	{
		*alloc *= 2;
		function->params = (char **)vrl_realloc(function->params, sizeof(char *) * (size_t)*alloc);
	}

	function->params[function->nparam++] = param;
}

int vrl_function_parse(vrl_function_t *function, const char *expr, size_t *length)
{
	size_t name_len, par_l, pos, param_pos, param_len, sep_pos;
	int alloc = 8;

	function->name = nullptr;
	function->params = nullptr;
	function->nparam = 0;

	if (SUCCEED != function_parse_name(expr, &name_len, &par_l))
	{
		*length = name_len + 1;
		return FAIL;
	}

	function->params = (char **)vrl_malloc(nullptr, sizeof(char *) * (size_t)alloc);

	for (pos = par_l;; pos += sep_pos)
	{
		if (SUCCEED != function_parse_param(expr + pos, &param_pos, &param_len, &sep_pos))
		{
			vrl_function_clean(function);
			vrl_free(function->params);
			*length = name_len;
			return FAIL;
		}

		/* f() and f( ) have no parameters */
		if (pos == par_l && 0 == param_len && ')' == expr[pos + sep_pos])
			break;

		function_add_param(function, &alloc, function_param_dyn(expr + pos + param_pos, param_len));

		if (')' == expr[pos + sep_pos])
			break;
	}

	function->name = (char *)vrl_malloc(nullptr, name_len + 1);
	memcpy(function->name, expr, name_len);
	function->name[name_len] = '\0';

	*length = pos + sep_pos + 1;
	return SUCCEED;
}

/* appends a parameter, quoted when the source was quoted or the value needs quotes */
static void function_write_param(std::string *out, const char *param, bool src_quoted)
{
	bool quote = src_quoted || ' ' == *param || '"' == *param || nullptr != strpbrk(param, ",)");

	if ('\0' == *param)
	{
		if (src_quoted)
			out->append("\"\"");
		return;
	}

	if (!quote)
	{
		out->append(param);
		return;
	}

	out->push_back('"');
	for (const char *p = param; '\0' != *p; p++)
	{
		if ('"' == *p)
			out->push_back('\\');
		out->push_back(*p);
	}
	out->push_back('"');
}

int vrl_function_tostr(const vrl_function_t *function, const char *expr, size_t expr_len, char **out)
{
	size_t name_len, par_l, pos, param_pos, param_len, sep_pos;
	std::string text;
	int idx = 0;

	vrl_free(*out);

	if (SUCCEED != function_parse_name(expr, &name_len, &par_l))
		return FAIL;

	text.append(function->name);
	text.push_back('(');

	for (pos = par_l;; pos += sep_pos)
	{
		if (SUCCEED != function_parse_param(expr + pos, &param_pos, &param_len, &sep_pos))
			return FAIL;

		if (pos == par_l && 0 == param_len && ')' == expr[pos + sep_pos] && 0 == function->nparam)
		{
			text.append(expr + pos + 1, sep_pos);
			break;
		}

		if (idx >= function->nparam)
			return FAIL;

		text.append(expr + pos + 1, param_pos - 1);
		function_write_param(&text, VRL_NULL2EMPTY_STR(function->params[idx]), '"' == expr[pos + param_pos]);
		text.append(expr + pos + param_pos + param_len, sep_pos - param_pos - param_len + 1);
		idx++;

		if (')' == expr[pos + sep_pos])
			break;
	}

	if (idx != function->nparam)
		return FAIL;

	pos += sep_pos + 1;
	if (pos < expr_len)
		text.append(expr + pos, strnlen(expr + pos, expr_len - pos));

	*out = vrl_strdup(nullptr, text.c_str());
	return SUCCEED;
}

void vrl_function_clean(vrl_function_t *function)
{
	vrl_free(function->name);

	for (int i = 0; i < function->nparam; i++)
		vrl_free(function->params[i]);

	vrl_free(function->params);
	function->nparam = 0;
}

int vrl_user_macro_parse(const char *macro, int *macro_r, int *context_l, int *context_r)
{
	int i;

	for (i = 2; SUCCEED == is_macro_char((unsigned char)macro[i]); i++)
		;

	if (2 == i)
		return FAIL;

	if ('}' == macro[i])
	{
		*macro_r = i;
		*context_l = 0;
		*context_r = 0;
		return SUCCEED;
	}

	if (':' != macro[i])
		return FAIL;

	for (i++; ' ' == macro[i]; i++)
		;

	*context_l = i;

	if ('"' == macro[i])
	{
		for (i++; '"' != macro[i]; i++)
		{
			if ('\0' == macro[i])
				return FAIL;

			if ('\\' == macro[i] && '"' == macro[i + 1])
				i++;
		}

		*context_r = i;

		for (i++; ' ' == macro[i]; i++)
			;

		if ('}' != macro[i])
			return FAIL;
	}
	else
	{
		for (; '}' != macro[i]; i++)
		{
			if ('\0' == macro[i])
				return FAIL;
		}

		*context_r = i - 1;
	}

	*macro_r = i;
	return SUCCEED;
}

int vrl_user_macro_parse_dyn(const char *macro, char **name, char **context, int *length)
{
	int macro_r, context_l, context_r;
	size_t name_len;

	if (SUCCEED != vrl_user_macro_parse(macro, &macro_r, &context_l, &context_r))
		return FAIL;

	vrl_free(*context);

	if (0 != context_l)
	{
		const char *colon = strchr(macro, ':');

		name_len = (size_t)(colon - macro);
		*context = vrl_user_macro_unquote_context_dyn(macro + context_l, context_r - context_l + 1);
	}
	else
		name_len = (size_t)macro_r;

	/* "{$", the name and "}" */
	*name = (char *)vrl_realloc(*name, name_len + 2);
	memcpy(*name, macro, name_len);
	(*name)[name_len] = '}';
	(*name)[name_len + 1] = '\0';

	if (nullptr != length)
		*length = macro_r + 1;

	return SUCCEED;
}

char *vrl_user_macro_unquote_context_dyn(const char *context, int len)
{
	char *out, *q;

	if (0 > len)
		len = 0;

	out = q = (char *)vrl_malloc(nullptr, (size_t)len + 1);

	if (0 < len && '"' == *context)
	{
		/* without the opening quote and the last character */
		for (const char *p = context + 1; p < context + len - 1; p++)
		{
			if ('\\' == *p && '"' == p[1] && p + 1 < context + len - 1)
				p++;
			*q++ = *p;
		}
	}
	else
	{
		memcpy(q, context, (size_t)len);
		q += len;
	}

	*q = '\0';
	return out;
}

char *vrl_user_macro_quote_context_dyn(const char *context, int force_quote)
{
	const char *p;
	std::string out;

	for (p = context; ' ' == *p; p++)
		;

	if (0 == force_quote && '"' != *p && nullptr == strchr(context, '}'))
		return vrl_strdup(nullptr, context);

	out.push_back('"');
	for (p = context; '\0' != *p; p++)
	{
		if ('"' == *p)
			out.push_back('\\');
		out.push_back(*p);
	}
	out.push_back('"');

	return vrl_strdup(nullptr, out.c_str());
}

/******************************************************************************
 * parsed item keys and parameter quoting                                     *
 ******************************************************************************/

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
