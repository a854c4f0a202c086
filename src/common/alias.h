// Item-key aliases: a process-wide list of names that stand for other item keys, consulted
// by the metric dispatcher before a key is looked up.  Nothing in the server adds aliases,
// so vrl_alias_get() hands every key back unchanged.
#pragma once

/* an alias name has at most this many characters */
#define VRL_MAX_ALIAS_NAME 118

typedef struct vrl_alias
{
	struct vrl_alias *next;
	char name[VRL_MAX_ALIAS_NAME + 1];
	char *value;
} vrl_alias_t;

/* add_alias() adds an alias (a repeated name ends the process), alias_list_free() frees
 * the list, vrl_alias_get() answers the key an alias of exactly that name stands for, or
 * orig itself, and test_aliases() prints every alias's test result.  Only vrl_alias_get()
 * is reached in the server, whose list stays empty. */
void add_alias(const char *name, const char *value);
void alias_list_free(void);
const char *vrl_alias_get(const char *orig);
void test_aliases(void);
