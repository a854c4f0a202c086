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

char *vrl_regexp_match(const char *string, const char *pattern, int *len);
char *vrl_iregexp_match(const char *string, const char *pattern, int *len);
char *vrl_regexp_sub(const char *string, const char *pattern, const char *output_template);
char *vrl_mregexp_sub(const char *string, const char *pattern, const char *output_template);

void add_regexp_ex(vrl_vector_ptr_t *regexps, const char *name, const char *expression, int expression_type,
		char exp_delimiter, int case_sensitive);
void vrl_regexp_clean_expressions(vrl_vector_ptr_t *expressions);
int regexp_match_ex(const vrl_vector_ptr_t *regexps, const char *string, const char *pattern, int case_sensitive);
