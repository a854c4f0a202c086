// Lookups in the compiled-in schema table (the data itself is in schema_tables.cpp).
// Used by the database API and every module that needs a table's record id, a field's
// type or length, or the fields sent to proxies.
#include "db/schema.h"

#include <cstring>

const vrl_db_table_t *DBget_table(const char *tablename)
{
	if (nullptr == tablename)
		return nullptr;

	for (const vrl_db_table_t *t = tables; nullptr != t->table; t++)
	{
		if (0 == strcmp(t->table, tablename))
			return t;
	}

	return nullptr;
}

const vrl_db_field_t *DBget_field(const vrl_db_table_t *table, const char *fieldname)
{
	if (nullptr == table || nullptr == fieldname)
		return nullptr;

	for (const vrl_db_field_t *f = table->fields; nullptr != f->name; f++)
	{
		if (0 == strcmp(f->name, fieldname))
			return f;
	}

	return nullptr;
}
