// The form an older database has, as the upgrade patches expect it: the tables of the
// current schema with every patch after a given version undone, from the last one back.
// The schema tool prints it (vorlan_schema --at-version), so that the tests and the
// benchmark of the upgrade can build databases of older releases.
#pragma once

#include <string>

/* the SQL that turns a database the schema tool created into one at version (its tables,
 * columns, indexes, foreign keys and version row; the rows are not converted back); false
 * with a message for a version outside the patch list */
bool DBupgrade_old_form_sql(int version, std::string &sql, std::string &error);
