// The patch list: its invariants (count, mandatory patches, increasing versions, the last
// one), the series with their counts and descriptions, the kinds of patches, that the
// last definition a patch gives each column is the one of the schema table, and that the
// older forms the schema tool derives from the list exist for every version.
#include "testutil.h"
#include "db/dbupgrade.h"
#include "db/dbupgrade_local.h"
#include "db/dbupgrade_old.h"
#include "db/schema.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{

std::vector<const vrl_dbpatch_t *> all_patches()
{
	std::vector<const vrl_dbpatch_t *> patches;

	for (const vrl_dbversion_t *dbversion = DBget_dbversion_tables(); nullptr != dbversion->patches; dbversion++)
	{
		for (const vrl_dbpatch_t *patch = dbversion->patches; 0 != patch->version; patch++)
			patches.push_back(patch);
	}

	return patches;
}

}	// namespace

TEST(db_upgrade_list, invariants_and_series)
{
	const struct
	{
		const char *description;
		int first, last, count, mandatory;
	}
	series[] = {
		{"2.2 development", 2010001, 2010199, 191, 116},
		{"2.2 maintenance", 2020000, 2020000, 1, 1},
		{"2.4 development", 2030000, 2030118, 118, 113},
		{"2.4 maintenance", 2040000, 2040000, 1, 1},
		{"3.0 development", 2050000, 2050122, 110, 107},
		{"3.0 maintenance", 3000000, 3000000, 1, 1},
	};
	const vrl_dbversion_t *dbversion = DBget_dbversion_tables();
	size_t i = 0;

	for (; nullptr != dbversion[i].patches; i++)
	{
		ASSERT_LT(i, ARRSIZE(series));
		SCOPED_TRACE(series[i].description);

		const vrl_dbpatch_t *patch = dbversion[i].patches;
		int count = 0, mandatory = 0;

		EXPECT_STREQ(series[i].description, dbversion[i].description);
		EXPECT_EQ(series[i].first, patch->version);

		for (; 0 != patch->version; patch++)
		{
			count++;
			mandatory += patch->mandatory;
			EXPECT_EQ(0, patch->duplicates) << patch->version;
		}

		EXPECT_EQ(series[i].last, patch[-1].version);
		EXPECT_EQ(series[i].count, count);
		EXPECT_EQ(series[i].mandatory, mandatory);
	}

	EXPECT_EQ(ARRSIZE(series), i);

	std::vector<const vrl_dbpatch_t *> patches = all_patches();
	int mandatory = 0;

	ASSERT_EQ(422u, patches.size());

	for (size_t j = 0; j < patches.size(); j++)
	{
		mandatory += patches[j]->mandatory;

		if (0 < j)
		{
			EXPECT_LT(patches[j - 1]->version, patches[j]->version) << "versions increase strictly";
		}

		EXPECT_EQ(VRL_DBPATCH_OP_FUNCTION == patches[j]->op, nullptr != patches[j]->function)
				<< patches[j]->version;
	}

	EXPECT_EQ(339, mandatory);
	EXPECT_EQ(3000000, patches.back()->version);
	EXPECT_EQ(1, patches.back()->mandatory);
	EXPECT_EQ(3000000, DBget_required_version(DBget_dbversion_tables()));
}

TEST(db_upgrade_list, kinds)
{
	std::map<unsigned char, int> kinds;
	std::vector<int> noops, functions, profiles;

	for (const vrl_dbpatch_t *patch : all_patches())
	{
		kinds[patch->op]++;

		if (VRL_DBPATCH_OP_NOOP == patch->op)
			noops.push_back(patch->version);
		else if (VRL_DBPATCH_OP_FUNCTION == patch->op)
			functions.push_back(patch->version);
		else if (VRL_DBPATCH_OP_PROFILES == patch->op)
			profiles.push_back(patch->version);
	}

	EXPECT_EQ((std::vector<int>{2010001, 2010002, 2010003, 2010196, 2010197, 2010198, 2010199, 2020000, 2030000,
			2030037, 2030038, 2030041, 2030042, 2040000, 3000000}), noops);

	/* the front-end settings in profiles, whose keys the server does not know */
	EXPECT_EQ((std::vector<int>{2010007, 2010028, 2010029, 2010030, 2010031, 2010035, 2010036, 2010177, 2010178,
			2030043, 2030110, 2030113, 2030114, 2030115, 2050090, 2050091}), profiles);

	/* the data migrations, and the two owner patches that check for a super administrator */
	EXPECT_EQ((std::vector<int>{2010050, 2010080, 2010101, 2010176, 2010195, 2030024, 2030065, 2030094, 2030095,
			2050001, 2050012, 2050055, 2050078, 2050092, 2050108}), functions);

	EXPECT_EQ(75, kinds[VRL_DBPATCH_OP_ADD_FIELD]);
	EXPECT_EQ(70, kinds[VRL_DBPATCH_OP_CREATE_INDEX]);
	EXPECT_EQ(36 - 2, kinds[VRL_DBPATCH_OP_SQL]);
	EXPECT_EQ(43, kinds[VRL_DBPATCH_OP_ADD_FOREIGN_KEY]);
	EXPECT_EQ(22, kinds[VRL_DBPATCH_OP_CREATE_TABLE]);
	EXPECT_EQ(21, kinds[VRL_DBPATCH_OP_SET_DEFAULT]);
	EXPECT_EQ(19, kinds[VRL_DBPATCH_OP_RENAME_SLAVE]);
	EXPECT_EQ(18, kinds[VRL_DBPATCH_OP_DROP_INDEX]);
	EXPECT_EQ(15, kinds[VRL_DBPATCH_OP_MODIFY_FIELD]);
	EXPECT_EQ(15, kinds[VRL_DBPATCH_OP_UNIQUE_INDEX]);
	EXPECT_EQ(13, kinds[VRL_DBPATCH_OP_DROP_TABLE]);
	EXPECT_EQ(11, kinds[VRL_DBPATCH_OP_DROP_FIELD]);
	EXPECT_EQ(9, kinds[VRL_DBPATCH_OP_RENAME_INDEX]);
	EXPECT_EQ(4, kinds[VRL_DBPATCH_OP_SET_NOT_NULL]);
	EXPECT_EQ(4, kinds[VRL_DBPATCH_OP_RENAME_FIELD]);
	EXPECT_EQ(2, kinds[VRL_DBPATCH_OP_DROP_FOREIGN_KEY]);
	EXPECT_EQ(1, kinds[VRL_DBPATCH_OP_DROP_NOT_NULL]);
	EXPECT_EQ((size_t)VRL_DBPATCH_OP_COUNT, kinds.size()) << "every kind is used";
}

/* the upgrade ends where the schema table is: the last definition a patch gives a column
 * of a table the schema knows is that column's definition in the schema table */
TEST(db_upgrade_list, last_definitions_are_the_schema)
{
	std::map<std::pair<std::string, std::string>, vrl_db_field_t> last;
	std::map<std::string, const vrl_db_table_t *> created;

	for (const vrl_dbpatch_t *patch : all_patches())
	{
		if (dbpatch_defines_column(patch->op))
			last[{patch->table, patch->field.name}] = patch->field;

		if (VRL_DBPATCH_OP_CREATE_TABLE == patch->op)
		{
			for (const vrl_db_field_t *f = patch->create->fields; nullptr != f->name; f++)
				last[{patch->table, f->name}] = *f;
			created[patch->table] = patch->create;
		}
	}

	int compared = 0;

	for (const auto &entry : last)
	{
		const vrl_db_table_t *table = DBget_table(entry.first.first.c_str());
		const vrl_db_field_t *want, &have = entry.second;

		/* the columns and tables later patches take away again */
		if (nullptr == table || nullptr == (want = DBget_field(table, entry.first.second.c_str())))
			continue;

		SCOPED_TRACE(entry.first.first + "." + entry.first.second);
		EXPECT_EQ(want->type, have.type);
		EXPECT_EQ(want->length, have.length);
		EXPECT_EQ(want->flags & VRL_DB_FLAG_NOTNULL, have.flags & VRL_DB_FLAG_NOTNULL);
		EXPECT_EQ(std::string(VRL_NULL2STR(want->default_value)), std::string(VRL_NULL2STR(have.default_value)));
		compared++;
	}

	EXPECT_LT(150, compared);

	/* a table a patch creates has the schema's columns, in its order, and record id */
	for (const auto &entry : created)
	{
		const vrl_db_table_t *table = DBget_table(entry.first.c_str());

		if (nullptr == table)
			continue;

		SCOPED_TRACE(entry.first);
		EXPECT_STREQ(table->recid, entry.second->recid);

		size_t n = 0;

		for (; nullptr != table->fields[n].name; n++)
			EXPECT_STREQ(table->fields[n].name, entry.second->fields[n].name);

		EXPECT_EQ(nullptr, entry.second->fields[n].name);
	}
}

/* the schema tool can build the database of every version the list knows */
TEST(db_upgrade_list, older_forms)
{
	std::string sql, error;

	for (const vrl_dbpatch_t *patch : all_patches())
		EXPECT_TRUE(DBupgrade_old_form_sql(patch->version, sql, error)) << patch->version << ": " << error;

	ASSERT_TRUE(DBupgrade_old_form_sql(VRL_DB_VERSION_2_0, sql, error)) << error;
	EXPECT_NE(std::string::npos, sql.find("drop table dbversion;\n"));
	EXPECT_NE(std::string::npos, sql.find("alter table items add lastvalue varchar(255);\n"));
	EXPECT_NE(std::string::npos, sql.find("create table nodes (\n"));

	ASSERT_TRUE(DBupgrade_old_form_sql(2030050, sql, error)) << error;
	EXPECT_NE(std::string::npos, sql.find("update dbversion set mandatory=2030050,optional=2030050;\n"));
	EXPECT_EQ(std::string::npos, sql.find("lastvalue")) << "dropped before 2030050";

	ASSERT_TRUE(DBupgrade_old_form_sql(2030031, sql, error)) << error;
	EXPECT_NE(std::string::npos, sql.find("update dbversion set mandatory=2030030,optional=2030031;\n"));

	ASSERT_TRUE(DBupgrade_old_form_sql(3000000, sql, error)) << error;
	EXPECT_EQ(std::string::npos, sql.find("alter table"));

	EXPECT_FALSE(DBupgrade_old_form_sql(2010004, sql, error)) << "no patch has that version";
	EXPECT_NE(std::string::npos, error.find("2010004"));
}
