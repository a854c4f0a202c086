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

void add_alias(const char *name, const char *value);
void alias_list_free(void);
const char *vrl_alias_get(const char *orig);
void test_aliases(void);
