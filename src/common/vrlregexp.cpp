// Regular-expression matching and substitution over POSIX regcomp/regexec, and the
// evaluation of global regular expressions.  The matcher and the substitution each keep
// the last compiled pattern with its flags, so callers that test many texts against one
// expression (log lines, trap records, discovery rows) compile it once.
#include "common/common.h"
#include "common/vrlregexp.h"

#include <regex.h>

// Matches and rewrites text with POSIX regular expressions and evaluates lists of named
// expressions. The public matchers and substitutions differ only in the flags they pass to
// vrl_regexp and regexp_sub, which get their compiled pattern from regexp_compile. regexp_match_ex
// tests either a pattern itself or, after "@", the records stored under that name by
// add_regexp_ex, with expression_holds deciding each one. The two caches are state shared between
// calls: changing the pattern or flags frees the previous compiled form.
#define VRL_REGEXP_GROUPS_MAX 10

namespace
{
/* one remembered compiled pattern */
struct regexp_cache
{
	// pattern is stored only after regcomp has succeeded; regexp_compile takes a non-null pattern
	// as the sign that re holds something to free.
	regex_t re;
	char *pattern = nullptr;
	int flags = 0;
};

// Separate caches keep a substitution from evicting the matcher's pattern. A pointer from
// regexp_compile holds only until the next call on the same cache with another pattern or other
// flags.
regexp_cache match_cache, sub_cache;

/* the compiled pattern for pattern and flags, compiling it anew when either differs */
const regex_t *regexp_compile(regexp_cache *cache, const char *pattern, int flags)
{
	if (nullptr != cache->pattern)
	{
		if (cache->flags == flags && 0 == strcmp(cache->pattern, pattern))
			return &cache->re;

		regfree(&cache->re);
		vrl_free(cache->pattern);
	}

	if (0 != regcomp(&cache->re, pattern, flags))
		return nullptr;

	cache->pattern = vrl_strdup(nullptr, pattern);
	cache->flags = flags;

	return &cache->re;
}

char *vrl_regexp(const char *string, const char *pattern, int *len, int flags)
{
	const regex_t *re;
	regmatch_t match;

	if (nullptr != len)
		*len = 0;

	if (nullptr == string || nullptr == (re = regexp_compile(&match_cache, pattern, flags)))
		return nullptr;

	if (0 != regexec(re, string, 1, &match, 0))
		return nullptr;

	if (nullptr != len)
		*len = (int)(match.rm_eo - match.rm_so);

	// Points into string and is no copy, so it lives as long as string and must not be freed. For
	// "abc123" and "[0-9]+" it points at "123" and *len is 3.
	return (char *)string + match.rm_so;
}

/* builds the output of a template from the groups of a match; FAIL when \@ has no group 1 */
int regexp_fill_template(const char *string, const regmatch_t *match, const char *output_template,
		char **out)
{
	char *text = nullptr;
	size_t alloc = 0, offset = 0;
	// copied marks the start of template text not yet written. For "id=\1;" with group 1 "42", the
	// loop writes "id=" and "42" and moves copied to ";", which the copy after the loop adds,
	// giving "id=42;".
	const char *p, *copied = output_template;

	vrl_strcpy_alloc(&text, &alloc, &offset, "");

	for (p = output_template; '\0' != *p; p++)
	{
		int group;

		if ('\\' != *p)
			continue;

		// One digit is read, so groups 0 to 9 fit the match array of ten; \12 means group 1
		// followed by "2".
		if (0 != isdigit((unsigned char)p[1]))
			group = p[1] - '0';
		else if ('@' == p[1])
			group = 1;
		else if ('\\' == p[1])
			group = -1;
		else
			continue;	/* any other character: the backslash stays as written */

		vrl_strncpy_alloc(&text, &alloc, &offset, copied, (size_t)(p - copied));

		if (-1 == group)
		{
			vrl_chrcpy_alloc(&text, &alloc, &offset, '\\');
		}
		else if (-1 != match[group].rm_so)
		{
			vrl_strncpy_alloc(&text, &alloc, &offset, string + match[group].rm_so,
					(size_t)(match[group].rm_eo - match[group].rm_so));
		}
		else if ('@' == p[1])
		{
			// A numbered group that took no part in the match adds nothing, but \@ demands group 1
			// and gives up the whole result.
			vrl_free(text);
			return FAIL;
		}

		p++;
		copied = p + 1;
	}

	vrl_strcpy_alloc(&text, &alloc, &offset, copied);
	*out = text;

	return SUCCEED;
}

char *regexp_sub(const char *string, const char *pattern, const char *output_template, int flags)
{
	const regex_t *re;
	regmatch_t match[VRL_REGEXP_GROUPS_MAX];
	char *out = nullptr;

	if (nullptr == string)
		return nullptr;

	// Without a template no groups are needed, and the result is a copy of the whole string. The
	// flag must be set before compiling, since it is part of the cache key.
	if (nullptr == output_template || '\0' == *output_template)
		flags |= REG_NOSUB;

	if (nullptr == (re = regexp_compile(&sub_cache, pattern, flags)))
		return nullptr;

	if (0 != (flags & REG_NOSUB))
	{
		if (0 != regexec(re, string, 0, nullptr, 0))
			return nullptr;

		return vrl_strdup(nullptr, string);
	}

	if (0 != regexec(re, string, VRL_REGEXP_GROUPS_MAX, match, 0))
		return nullptr;

	if (SUCCEED != regexp_fill_template(string, match, output_template, &out))
		return nullptr;

	return out;
}

/* a regular expression with the given case sensitivity: SUCCEED, FAIL, or NOTSUPPORTED when it does not compile */
int regexp_match_ex_regsub(const char *string, const char *pattern, int case_sensitive)
{
	int flags = REG_EXTENDED | REG_NEWLINE;
	const regex_t *re;

	if (0 == case_sensitive)
		flags |= REG_ICASE;

	// NOTSUPPORTED stays apart from FAIL so that expression_holds can treat a pattern that does
	// not compile as not holding, even for EXPRESSION_TYPE_FALSE.
	if (nullptr == (re = regexp_compile(&match_cache, pattern, flags)))
		return NOTSUPPORTED;

	return 0 == regexec(re, string, 0, nullptr, 0) ? SUCCEED : FAIL;
}

/* a substring test: SUCCEED when found, FAIL when not, NOTSUPPORTED for an unknown case mode */
int regexp_match_ex_substring(const char *string, const char *pattern, int case_sensitive)
{
	const char *found;

	switch (case_sensitive)
	{
		case VRL_CASE_SENSITIVE:
			found = strstr(string, pattern);
			break;
		case VRL_IGNORE_CASE:
			found = vrl_strcasestr(string, pattern);
			break;
		default:
			return NOTSUPPORTED;
	}

	return nullptr != found ? SUCCEED : FAIL;
}

/* one record of a global regular expression */
bool expression_holds(const vrl_expression_t *expression, const char *string)
{
	int ret;

	switch (expression->expression_type)
	{
		case EXPRESSION_TYPE_INCLUDED:
			return SUCCEED == regexp_match_ex_substring(string, expression->expression,
					expression->case_sensitive);
		case EXPRESSION_TYPE_ANY_INCLUDED:
		{
			const char *p = expression->expression;

			while ('\0' != *p)
			{
				// A null delimiter makes strchr find the terminator; the rest is then one part, as
				// when no delimiter is left.
				const char *end = strchr(p, expression->exp_delimiter);
				size_t len = (nullptr != end && '\0' != expression->exp_delimiter ? (size_t)(end - p) :
						strlen(p));
				char *part = (char *)vrl_malloc(nullptr, len + 1);

				memcpy(part, p, len);
				part[len] = '\0';
				ret = regexp_match_ex_substring(string, part, expression->case_sensitive);
				vrl_free(part);

				if (SUCCEED == ret)
					return true;

				if (NOTSUPPORTED == ret)
					return false;

				p += len;
				if ('\0' != *p)
					p++;	/* the delimiter; one at the end adds no empty part */
			}

			return false;
		}
		case EXPRESSION_TYPE_NOT_INCLUDED:
			return FAIL == regexp_match_ex_substring(string, expression->expression,
					expression->case_sensitive);
		case EXPRESSION_TYPE_TRUE:
			return SUCCEED == regexp_match_ex_regsub(string, expression->expression,
					expression->case_sensitive);
		case EXPRESSION_TYPE_FALSE:
			return FAIL == regexp_match_ex_regsub(string, expression->expression,
					expression->case_sensitive);
		default:
			return false;
	}
}

// An empty pattern accepts everything. After "@", all records of that name must hold, so the first
// failing one decides; an unknown name fails.
int regexp_sub_ex(const vrl_vector_ptr_t *regexps, const char *string, const char *pattern, int case_sensitive)
{
	bool found = false;

	if (nullptr == pattern || '\0' == *pattern)
		return SUCCEED;

	if ('@' != *pattern)
		return SUCCEED == regexp_match_ex_regsub(string, pattern, case_sensitive) ? SUCCEED : FAIL;

	pattern++;

	for (int i = 0; i < regexps->values_num; i++)
	{
		const vrl_expression_t *expression = (const vrl_expression_t *)regexps->values[i];

		if (0 != strcmp(expression->name, pattern))
			continue;

		found = true;

		if (!expression_holds(expression, string))
			return FAIL;
	}

	return found ? SUCCEED : FAIL;
}
}  // namespace

char *vrl_regexp_match(const char *string, const char *pattern, int *len)
{
	return vrl_regexp(string, pattern, len, REG_EXTENDED | REG_NEWLINE);
}

char *vrl_iregexp_match(const char *string, const char *pattern, int *len)
{
	return vrl_regexp(string, pattern, len, REG_EXTENDED | REG_NEWLINE | REG_ICASE);
}

char *vrl_regexp_sub(const char *string, const char *pattern, const char *output_template)
{
	return regexp_sub(string, pattern, output_template, REG_EXTENDED | REG_NEWLINE);
}

char *vrl_mregexp_sub(const char *string, const char *pattern, const char *output_template)
{
	// Without REG_NEWLINE, ^ and $ match only at the ends of the whole text and . also matches a
	// line break, so a match can span lines.
	return regexp_sub(string, pattern, output_template, REG_EXTENDED);
}

void add_regexp_ex(vrl_vector_ptr_t *regexps, const char *name, const char *expression, int expression_type,
		char exp_delimiter, int case_sensitive)
{
	// The record and both strings are copies owned by the list until vrl_regexp_clean_expressions
	// frees them.
	vrl_expression_t *regexp = (vrl_expression_t *)vrl_malloc(nullptr, sizeof(vrl_expression_t));

	regexp->name = vrl_strdup(nullptr, name);
	regexp->expression = vrl_strdup(nullptr, expression);
	regexp->expression_type = expression_type;
	regexp->exp_delimiter = exp_delimiter;
	regexp->case_sensitive = (unsigned char)case_sensitive;

	vrl_vector_ptr_append(regexps, regexp);
}

void vrl_regexp_clean_expressions(vrl_vector_ptr_t *expressions)
{
	for (int i = 0; i < expressions->values_num; i++)
	{
		vrl_expression_t *regexp = (vrl_expression_t *)expressions->values[i];

		vrl_free(regexp->name);
		vrl_free(regexp->expression);
		vrl_free(regexp);
	}

	vrl_vector_ptr_clear(expressions);
}

int regexp_match_ex(const vrl_vector_ptr_t *regexps, const char *string, const char *pattern, int case_sensitive)
{
	// Gives outside callers access to regexp_sub_ex, which the unnamed namespace hides.
	return regexp_sub_ex(regexps, string, pattern, case_sensitive);
}
