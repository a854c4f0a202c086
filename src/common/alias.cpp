// The alias list.  Aliases would come from an agent-style configuration; the server has
// none, but the dispatcher still goes through vrl_alias_get().
#include "common/common.h"
#include "common/alias.h"

/* the metric test listing of the item-collection layer, when it is linked in */
void test_parameter(const char *key) __attribute__((weak));

static vrl_alias_t *aliasList = nullptr;

void add_alias(const char *name, const char *value)
{
	vrl_alias_t *alias;

	for (alias = aliasList; nullptr != alias; alias = alias->next)
	{
		if (0 == strcmp(alias->name, name))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "failed to add Alias \"%s\": duplicate name", name);
			exit(EXIT_FAILURE);
		}
	}

	alias = (vrl_alias_t *)vrl_malloc(nullptr, sizeof(vrl_alias_t));
	vrl_strlcpy(alias->name, name, sizeof(alias->name));
	alias->value = vrl_strdup(nullptr, value);
	alias->next = aliasList;
	aliasList = alias;
}

void alias_list_free(void)
{
	while (nullptr != aliasList)
	{
		vrl_alias_t *next = aliasList->next;

		vrl_free(aliasList->value);
		vrl_free(aliasList);
		aliasList = next;
	}
}

const char *vrl_alias_get(const char *orig)
{
	for (const vrl_alias_t *alias = aliasList; nullptr != alias; alias = alias->next)
	{
		if (0 == strcmp(alias->name, orig))
			return alias->value;
	}

	return orig;
}

void test_aliases(void)
{
	for (const vrl_alias_t *alias = aliasList; nullptr != alias; alias = alias->next)
	{
		if (nullptr != test_parameter)
			test_parameter(alias->name);
		else
			printf("%s\n", alias->name);
	}
}
