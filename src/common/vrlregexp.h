// POSIX extended regular expressions with a per-process compile cache, substitution of
// match groups into a template, and the named global regular expressions ("@name") that
// trigger functions, the SNMP trapper, discovery filters, log items and web scenarios use.
#pragma once

#include "common/algodefs.h"

/* expression types of a global regular expression */
#define EXPRESSION_TYPE_INCLUDED 0
#define EXPRESSION_TYPE_ANY_INCLUDED 1
#define EXPRESSION_TYPE_NOT_INCLUDED 2
#define EXPRESSION_TYPE_TRUE 3
#define EXPRESSION_TYPE_FALSE 4

#define VRL_IGNORE_CASE 0
#define VRL_CASE_SENSITIVE 1

/* one expression of a global regular expression; records of one name form one set */
typedef struct
{
	char *name;
	char *expression;
	int expression_type;
	char exp_delimiter;
	unsigned char case_sensitive;
} vrl_expression_t;

/* The first match of the pattern (extended, newline-sensitive; the i form ignores case)
 * in string: a pointer to its start, with its length in *len when len is not null; null
 * when there is none or the pattern does not compile. */
char *vrl_regexp_match(const char *string, const char *pattern, int *len);
char *vrl_iregexp_match(const char *string, const char *pattern, int *len);

/* A new heap text built from the template, with the match's groups put in where it names
 * them, or null when nothing matches; the m form matches without newline sensitivity. */
char *vrl_regexp_sub(const char *string, const char *pattern, const char *output_template);
char *vrl_mregexp_sub(const char *string, const char *pattern, const char *output_template);

/* Appends one expression of a global regular expression to regexps; clean_expressions()
 * frees every record of such a vector and empties it. */
void add_regexp_ex(vrl_vector_ptr_t *regexps, const char *name, const char *expression, int expression_type,
		char exp_delimiter, int case_sensitive);
void vrl_regexp_clean_expressions(vrl_vector_ptr_t *expressions);

/* SUCCEED when string matches pattern (an empty pattern always does): a plain regular
 * expression, or "@name" for the global regular expression of that name among regexps,
 * every one of whose expressions must hold; FAIL otherwise, also for an unknown name or a
 * pattern that does not compile. */
int regexp_match_ex(const vrl_vector_ptr_t *regexps, const char *string, const char *pattern, int case_sensitive);
