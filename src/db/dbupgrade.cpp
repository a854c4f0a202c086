// The database version check and the upgrade driver (see dbupgrade.h).  The patch series
// themselves live in their own files; the list below names them in release order.
#include "db/dbupgrade.h"
#include "db/db.h"

/* the release series, in order; each table ends with a row of version 0 */
static const vrl_dbpatch_t vrl_dbpatches_2010[] = {{nullptr, 0, 0, 0}};
static const vrl_dbpatch_t vrl_dbpatches_2020[] = {{nullptr, 0, 0, 0}};
static const vrl_dbpatch_t vrl_dbpatches_2030[] = {{nullptr, 0, 0, 0}};
static const vrl_dbpatch_t vrl_dbpatches_2040[] = {{nullptr, 0, 0, 0}};
static const vrl_dbpatch_t vrl_dbpatches_2050[] = {{nullptr, 0, 0, 0}};
static const vrl_dbpatch_t vrl_dbpatches_3000[] = {{nullptr, 0, 0, 0}};

static const vrl_dbversion_t dbversion_tables[] = {
	{vrl_dbpatches_2010, "2.2 development"},
	{vrl_dbpatches_2020, "2.2 maintenance"},
	{vrl_dbpatches_2030, "2.4 development"},
	{vrl_dbpatches_2040, "2.4 maintenance"},
	{vrl_dbpatches_2050, "3.0 development"},
	{vrl_dbpatches_3000, "3.0 maintenance"},
	{nullptr, nullptr}
};

int DBget_required_version(const vrl_dbversion_t *list)
{
	const vrl_dbversion_t *last = nullptr;
	int version = 0;

	for (const vrl_dbversion_t *dbversion = list; nullptr != dbversion->patches; dbversion++)
		last = dbversion;

	if (nullptr != last)
	{
		for (const vrl_dbpatch_t *patch = last->patches; 0 != patch->version; patch++)
		{
			if (0 != patch->mandatory)
				version = patch->version;
		}
	}

	/* a list that holds no mandatory patch yet still requires the version of the schema
	 * this server is built for */
	return 0 != version ? version : VRL_DB_VERSION_REQUIRED;
}

/* the oldest database version the list can bring up to date: the one just below its first
 * patch, or the required version itself when the list holds no patches */
static int get_upgrade_from_version(const vrl_dbversion_t *list, int required)
{
	for (const vrl_dbversion_t *dbversion = list; nullptr != dbversion->patches; dbversion++)
	{
		if (0 != dbversion->patches[0].version)
			return dbversion->patches[0].version - 1;
	}

	return required;
}

/* the version table of a 2.0 database */
static int DBcreate_dbversion_table(void)
{
	int ret = FAIL;

	DBbegin();

	if (VRL_DB_OK <= DBexecute("create table dbversion (\n"
			"mandatory integer default '0' not null,\n"
			"optional integer default '0' not null\n"
			") engine=innodb"))
	{
		if (VRL_DB_OK <= DBexecute("insert into dbversion (mandatory,optional) values (%d,%d)",
				VRL_DB_VERSION_2_0, VRL_DB_VERSION_2_0))
		{
			ret = SUCCEED;
		}
	}

	if (SUCCEED != DBend(ret) && SUCCEED == ret)
		ret = FAIL;

	/* the table creation is committed at once: an empty version table left behind would
	 * stop every later start, so it goes again */
	if (SUCCEED != ret)
		DBexecute("drop table if exists dbversion");

	return ret;
}

int DBcheck_version_list(const vrl_dbversion_t *list)
{
	const char *__function_name = "DBcheck_version";
	const char *dbversion_table_name = "dbversion";
	int db_mandatory, db_optional, required, upgrade_from, ret = FAIL, total = 0, optional_num = 0;
	vrl_db_result_t result;
	vrl_db_row_t row;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	required = DBget_required_version(list);
	upgrade_from = get_upgrade_from_version(list, required);

	DBconnect(VRL_DB_CONNECT_NORMAL);

	if (SUCCEED != DBtable_exists(dbversion_table_name))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() \"%s\" does not exist", __function_name, dbversion_table_name);

		if (SUCCEED != DBfield_exists("config", "server_check_interval"))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "Cannot upgrade database: the database must correspond to version 2.0"
					" or later. Exiting ...");
			goto out;
		}

		/* nothing to create the table for when the 2.0 database cannot be upgraded */
		if (VRL_DB_VERSION_2_0 < upgrade_from)
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot upgrade database version %08d: the oldest version this %s"
					" upgrades is %08d", VRL_DB_VERSION_2_0, get_program_type_string(program_type),
					upgrade_from);
			vorlan_log(VRL_LOG_LEVEL_CRIT, "database upgrade failed");
			goto out;
		}

		if (SUCCEED != DBcreate_dbversion_table())
			goto out;
	}

	result = DBselect("select mandatory,optional from dbversion");

	if (nullptr == (row = DBfetch(result)) || nullptr == row[0] || nullptr == row[1] ||
			-1 == (db_mandatory = atoi(row[0])))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "Cannot get the database version. Exiting ...");
		exit(EXIT_FAILURE);
	}

	db_optional = atoi(row[1]);
	DBfree_result(result);

	/* the pending patches, and the optional ones after the last mandatory patch */
	for (const vrl_dbversion_t *dbversion = list; nullptr != dbversion->patches; dbversion++)
	{
		for (const vrl_dbpatch_t *patch = dbversion->patches; 0 != patch->version; patch++)
		{
			if (0 != patch->mandatory)
				optional_num = 0;
			else
				optional_num++;

			if (db_optional < patch->version)
				total++;
		}
	}

	if (required < db_mandatory)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "The %s does not match Vorlan database. Current database version"
				" (mandatory/optional): %08d/%08d. Required mandatory version: %08d.",
				get_program_type_string(program_type), db_mandatory, db_optional, required);
		goto out;
	}

	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "current database version (mandatory/optional): %08d/%08d",
			db_mandatory, db_optional);
	vorlan_log(VRL_LOG_LEVEL_INFORMATION, "required mandatory version: %08d", required);

	/* the database is older than anything the patch list starts from */
	if (db_mandatory < required && db_optional < upgrade_from)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot upgrade database version %08d: the oldest version this %s"
				" upgrades is %08d", db_optional, get_program_type_string(program_type), upgrade_from);
		vorlan_log(VRL_LOG_LEVEL_CRIT, "database upgrade failed");
		goto out;
	}

	ret = SUCCEED;

	if (0 == total)
		goto out;

	if (0 != optional_num)
		vorlan_log(VRL_LOG_LEVEL_INFORMATION, "optional patches were found");

	vorlan_log(VRL_LOG_LEVEL_WARNING, "starting automatic database upgrade");

	{
		int completed = 0, last_percent = -1;

		for (const vrl_dbversion_t *dbversion = list; nullptr != dbversion->patches; dbversion++)
		{
			for (const vrl_dbpatch_t *patch = dbversion->patches; 0 != patch->version; patch++)
			{
				char sql[64];
				size_t offset;
				int percent;

				if (db_optional >= patch->version)
					continue;

				DBbegin();

				/* a patch whose change was made under another version is only recorded */
				if (0 == patch->duplicates || patch->duplicates > db_optional)
				{
					if (SUCCEED != (ret = patch->function()))
					{
						DBend(ret);
						vorlan_log(VRL_LOG_LEVEL_CRIT, "database upgrade failed");
						goto out;
					}
				}

				offset = vrl_snprintf(sql, sizeof(sql), "update dbversion set ");
				if (0 != patch->mandatory)
					offset += vrl_snprintf(sql + offset, sizeof(sql) - offset, "mandatory=%d,", patch->version);
				vrl_snprintf(sql + offset, sizeof(sql) - offset, "optional=%d", patch->version);

				ret = (VRL_DB_OK <= DBexecute("%s", sql) ? SUCCEED : FAIL);

				if (VRL_DB_OK > DBend(ret) || SUCCEED != ret)
				{
					ret = FAIL;
					vorlan_log(VRL_LOG_LEVEL_CRIT, "database upgrade failed");
					goto out;
				}

				completed++;

				if (last_percent != (percent = (int)(completed * 100.0 / total)))
				{
					vorlan_log(VRL_LOG_LEVEL_WARNING, "completed %d%% of database upgrade", percent);
					last_percent = percent;
				}
			}
		}
	}

	vorlan_log(VRL_LOG_LEVEL_WARNING, "database upgrade fully completed");
out:
	DBclose();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

int DBcheck_version(void)
{
	return DBcheck_version_list(dbversion_tables);
}
