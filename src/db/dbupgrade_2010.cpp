// The patches of the 2.2 series (2010001 to 2010199, and 2020000 of its maintenance
// releases): web scenarios move from applications to hosts, items and triggers get a
// state, the housekeeping settings replace the old history settings of config, host
// prototypes arrive and the last-value columns of items go.  Five of them convert rows in
// the server; the upgrade driver in dbupgrade.cpp runs them in this order.
#include "db/dbupgrade_local.h"
#include "db/db.h"
#include "common/key.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

/******************************************************************************
 * 2010050: weekly service times                                              *
 ******************************************************************************/

/*
 * Weekly service times were kept as time stamps of the first week after the epoch; they
 * become seconds from Sunday 00:00 of the local week.  Values up to one week are in the
 * new form already.
 */
static int DBpatch_2010050(void)
{
	// The two columns are converted in separate passes, so a row with only one old value has only
	// that column rewritten.
	static const char *const fields[] = {"ts_from", "ts_to"};

	for (const char *field : fields)
	{
		vrl_db_result_t result;
		vrl_db_row_t row;
		int ret = SUCCEED;

		// The condition on the value keeps the patch repeatable. The largest result it writes is 6
		// days, 23 hours and 59 minutes, that is 604740 seconds, which is below the 604800 of a
		// week, so a converted row is not selected a second time.
		if (nullptr == (result = DBselect("select timeid,%s from services_times where type in (%d,%d) and %s>%d",
				field, 0, 1, field, SEC_PER_WEEK)))
		{
			return FAIL;
		}

		// A failed update ends the loop through ret instead of returning, so that the result is
		// still freed below.
		while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
		{
			time_t clock = (time_t)atoi(row[1]);
			struct tm tm;
			uint64_t timeid;

			// The first test repeats the condition of the query on the parsed number. A time stamp
			// that localtime_r cannot break down is skipped, and its row keeps the old value
			// without failing the patch.
			if (SEC_PER_WEEK >= clock || nullptr == localtime_r(&clock, &tm))
				continue;

			timeid = DBpatch_row_id(row[0]);

			// The offset is built from the local weekday and time, so the result depends on the
			// time zone the server runs in. With UTC, 984600 is Monday 12 January 1970 09:30, and
			// becomes 1 * 86400 + 9 * 3600 + 30 * 60 = 120600. Seconds within the minute are
			// dropped.
			if (VRL_DB_OK > DBexecute("update services_times set %s=%d where timeid=" VRL_FS_UI64, field,
					tm.tm_wday * SEC_PER_DAY + tm.tm_hour * SEC_PER_HOUR + tm.tm_min * SEC_PER_MIN, timeid))
			{
				ret = FAIL;
			}
		}

		DBfree_result(result);

		// A failure in the ts_from pass returns before ts_to is touched. The updates already sent
		// belong to the transaction of the caller, which this function neither ends nor undoes.
		if (SUCCEED != ret)
			return FAIL;
	}

	return SUCCEED;
}

/******************************************************************************
 * 2010080: application templates                                             *
 ******************************************************************************/

/* the template links of applications move into their own table, numbered from 1 */
static int DBpatch_2010080(void)
{
	// The place of this patch in the list matters: 2010076 must have created application_template
	// before it, and 2010083 drops applications.templateid after it, which is the only source of
	// the links copied here.
	vrl_db_result_t result;
	vrl_db_row_t row;
	// The counter supplies the primary keys, and the numbering from 1 is free of conflicts only
	// while application_template is still empty.
	uint64_t application_templateid = 1, applicationid, templateid;
	int ret = SUCCEED;

	// Applications without a template link have a null templateid and get no row in the new table,
	// where the column does not allow null.
	if (nullptr == (result = DBselect("select applicationid,templateid from applications where templateid is not null")))
		return FAIL;

	while (nullptr != (row = DBfetch(result)))
	{
		applicationid = DBpatch_row_id(row[0]);
		templateid = DBpatch_row_id(row[1]);

		// The unique index and both foreign keys of the table exist by now (2010077 to 2010079),
		// so the database refuses a repeated pair or a link to an application that is gone, and
		// the patch then fails. The counter is raised after its value is taken, so the first link
		// gets number 1.
		if (VRL_DB_OK > DBexecute("insert into application_template (application_templateid,applicationid,templateid)"
				" values (" VRL_FS_UI64 "," VRL_FS_UI64 "," VRL_FS_UI64 ")",
				application_templateid++, applicationid, templateid))
		{
			ret = FAIL;
			break;
		}
	}

	DBfree_result(result);

	return ret;
}

/******************************************************************************
 * 2010101: database monitor items                                            *
 ******************************************************************************/

/* one connection setting read from the params of an old database monitor item */
typedef struct
{
	// The full name of the setting, compared with regard to case: DSN is matched by D or DS, but
	// not by dsn.
	const char *name;
	// Set with the first value that is not empty. While it is false, offset and length stay 0.
	bool found;
	// An offset is kept instead of a copy because the password is cut out of params by the
	// database, which needs its position and not its text.
	size_t offset; /* of the value within params, in bytes */
	size_t length;
}
odbc_setting_t;

enum
{
	// These are the indexes of the settings array, so the initialiser in DBpatch_2010101 must list
	// the names in the same order. ODBC_SETTINGS is the number of entries and has to stay last.
	ODBC_USER,
	ODBC_PASSWORD,
	ODBC_DSN,
	ODBC_SQL,
	ODBC_SETTINGS
};

static bool is_space(char c)
{
	// The cast is required: isspace is undefined for negative values other than EOF, and a byte of
	// a multi-byte UTF-8 character is negative where char is signed.
	return 0 != isspace((unsigned char)c);
}

/*
 * Reads the "name = value" lines of params.  A name selects the first setting whose name
 * it begins (us stands for user), a setting keeps its first value, and a line without a
 * value counts as missing.
 */
static void get_odbc_settings(const char *params, odbc_setting_t *settings)
{
	// Nothing is copied or changed here; the results are positions within params. For "user =
	// bob", a line feed and "DSN=prod", user gets offset 7 and length 3, and DSN gets offset 15
	// and length 4. Settings that do not occur keep what the caller put in, so the caller must
	// pass them with found set to false.
	const char *p = params;

	for (;;)
	{
		const char *eq, *nl, *line_end, *name_end, *value, *value_end;

		// Line feeds are white space too, so this skips empty lines together with the indentation
		// of the next line.
		while (is_space(*p))
			p++;

		// Without another equals sign in the rest of the text no further line can hold a setting.
		// The first sign on a line is the separator, so a value such as a query with "a=1" in it
		// may contain more of them.
		if ('\0' == *p || nullptr == (eq = strchr(p, '=')))
			break;

		nl = strchr(p, '\n');
		line_end = (nullptr != nl ? nl : p + strlen(p));

		// The search for the equals sign runs past the end of the line, so a sign behind line_end
		// belongs to a later line and this one has none. A sign at p means an empty name, which
		// would otherwise be a beginning of every setting name and select the first.
		if (eq > line_end || eq == p)
			goto next;

		// The character at p is neither a space nor the equals sign, so at least one character of
		// the name remains.
		for (name_end = eq; name_end > p && is_space(name_end[-1]); name_end--)
			;

		// Both ends of the value are trimmed, but only within the line. The trailing trim also
		// removes the carriage return of a line that ends in CR LF.
		for (value = eq + 1; value < line_end && is_space(*value); value++)
			;

		for (value_end = line_end; value_end > value && is_space(value_end[-1]); value_end--)
			;

		// Skipping here leaves found unset, so a later line with the same name can still provide
		// the value.
		if (value == value_end)
			goto next;

		// The names of the four settings start with different characters (u, p, D and s), so even
		// one letter selects a single setting. A new setting that shares a beginning with an
		// existing one would make short names depend on the order of the array.
		for (int i = 0; i < ODBC_SETTINGS; i++)
		{
			size_t name_len = (size_t)(name_end - p);

			// A name longer than that of the setting is no abbreviation of it: "username" does not
			// select user.
			if (name_len > strlen(settings[i].name) || 0 != strncmp(settings[i].name, p, name_len))
				continue;

			if (!settings[i].found)
			{
				settings[i].found = true;
				settings[i].offset = (size_t)(value - params);
				settings[i].length = (size_t)(value_end - value);
			}

			// The search stops at the matching setting even if it already has a value, so a
			// repeated line is ignored and not tried against the settings after it.
			break;
		}
next:
		if (nullptr == nl)
			break;

		p = nl + 1;
	}
}

static std::string odbc_setting(const char *params, const odbc_setting_t *setting)
{
	// A missing setting becomes an empty text and not an error, so an item without a user or a
	// query is still converted, with the column left empty.
	return setting->found ? std::string(params + setting->offset, setting->length) : std::string();
}

/* the characters of params before byte offset */
static size_t utf8_chars_before(const char *params, size_t offset)
{
	size_t chars = 0;

	for (size_t i = 0; i < offset; i++)
	{
		// In UTF-8 the bytes after the first one of a character have the form 10xxxxxx and are not
		// counted. With "user=é", a line feed and "password=x", the value x starts at byte 17,
		// since é takes two bytes, but 16 characters stand before it. The offset must lie on the
		// start of a character or at the end of the text for the count to be exact.
		if (0x80 != ((unsigned char)params[i] & 0xc0))
			chars++;
	}

	return chars;
}

// The size of this array includes the terminating null: sizeof is 16 and the prefix has 15
// characters. The code below uses sizeof - 1 to step over the prefix, and sizeof itself as the
// length of the prefix plus the closing bracket.
static const char odbc_key_prefix[] = "db.odbc.select[";

static bool is_odbc_key(const char *key)
{
	size_t key_len = strlen(key);

	// The minimum of 16 characters leaves room for the closing bracket: "db.odbc.select[]" is the
	// shortest key accepted. odbc_key relies on this check, because it subtracts the same 16 from
	// the key length, which would wrap around for a shorter key.
	return 0 == strncmp(key, odbc_key_prefix, sizeof(odbc_key_prefix) - 1) &&
			key_len >= sizeof(odbc_key_prefix) && ']' == key[key_len - 1];
}

/* the new key of a database monitor item, or an empty text with the reason */
static std::string odbc_key(const char *key, const std::string &dsn, std::string *error)
{
	// The caller must have checked the key with is_odbc_key. The error text is written only when
	// the new key is too long, and the caller decides by that text and not by the empty return
	// value.
	size_t key_len = strlen(key);
	char *param, *dsn_param;
	std::string new_key;

	// This cuts out the text between the brackets: the copy starts after the 15 characters of the
	// prefix and leaves out the closing bracket. From "db.odbc.select[users]", which has 21
	// characters, it takes the 5 of "users".
	param = vrl_strdup(nullptr, std::string(key + sizeof(odbc_key_prefix) - 1,
			key_len - sizeof(odbc_key_prefix)).c_str());
	dsn_param = vrl_strdup(nullptr, dsn.c_str());

	// The old key held one description, which may contain commas. Text that does not count as
	// exactly one parameter is quoted as a whole; otherwise a part of it would take the second
	// place, which now belongs to the data source name.
	if (1 != num_param(param))
		quote_key_param(&param, 0);

	// The data source name is free text from params, so it can contain characters that would end
	// the parameter early. Where no quotes are needed, "users" and "prod" give
	// "db.odbc.select[users,prod]".
	quote_key_param(&dsn_param, 0);

	new_key = std::string(odbc_key_prefix) + param + "," + dsn_param + "]";

	vrl_free(param);
	vrl_free(dsn_param);

	// The limit counts characters and not bytes, and is tested on the finished key, since both
	// quoting and the added name make it longer.
	if (ITEM_KEY_LEN < vrl_strlen_utf8(new_key.c_str()))
	{
		*error = "key \"" + std::string(key) + "\" is too long";
		return "";
	}

	return new_key;
}

/*
 * Database monitor items kept their connection settings as lines of params; the user and
 * the password move into their columns, the data source name into the key and the query
 * stays in params.  The password is copied inside the database from the old params, so
 * that it never stands in a statement the log may show.
 */
static int DBpatch_2010101(void)
{
	// The conversion cannot be repeated on its own results: in a converted item params holds just
	// the query, and the key has two parameters, which a second run would join into one. The
	// updates therefore have to be committed together with the version number.
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED;

	// The host name is selected only for the warning that names an item which could not be
	// converted.
	if (nullptr == (result = DBselect("select i.itemid,i.key_,i.params,h.name from items i,hosts h"
			" where i.hostid=h.hostid and i.type=%d", VRL_ITEM_TYPE_DB_MONITOR)))
	{
		return FAIL;
	}

	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		// The array is set up anew for each row, so no value found for one item is carried over to
		// the next.
		odbc_setting_t settings[ODBC_SETTINGS] = {{"user", false, 0, 0}, {"password", false, 0, 0},
				{"DSN", false, 0, 0}, {"sql", false, 0, 0}};
		// The settings refer to this text by offset, so it is needed until the update has been
		// built, which happens before the next row is fetched.
		const char *params = row[2];
		std::string user, dsn, sql, new_key, error;
		const odbc_setting_t *password;
		char *user_esc, *key_esc, *sql_esc;
		uint64_t itemid;

		get_odbc_settings(params, settings);

		user = odbc_setting(params, &settings[ODBC_USER]);
		// Only the position and the length of the password are used, and its text is not copied
		// out like the other three.
		password = &settings[ODBC_PASSWORD];
		dsn = odbc_setting(params, &settings[ODBC_DSN]);
		sql = odbc_setting(params, &settings[ODBC_SQL]);

		// The tests form a chain, so the new key is built only for a valid old key with a user and
		// password of at most 64 bytes. The warning hides the password behind asterisks. odbc_key
		// can still add an error of its own through the last argument.
		if (!is_odbc_key(row[1]))
			error = "key \"" + std::string(row[1]) + "\" is invalid";
		else if (64 < user.size())
			error = "ODBC username \"" + user + "\" is too long";
		else if (64 < password->length)
			error = "ODBC password \"******\" is too long";
		else
			new_key = odbc_key(row[1], dsn, &error);

		// An item that cannot be converted is left as it was and only reported. ret stays SUCCEED,
		// so one such item does not stop the upgrade of the whole database.
		if (!error.empty())
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "Failed to convert host \"%s\" db monitoring item because %s. See"
					" upgrade notes for manual database monitor item conversion.", row[3], error.c_str());
			continue;
		}

		// For a missing password offset and length are both 0, so the update below asks for
		// substring(params,1,0), which is empty. In general the position is the number of
		// characters before the value plus 1, because SQL counts from 1, and the length is the
		// difference of two character counts.
		itemid = DBpatch_row_id(row[0]);
		// The user, the key and the query come from stored texts and are placed between quotes in
		// the statement, so each is escaped first. The copies are allocated for each row and freed
		// below, also after a failed update.
		user_esc = DBdyn_escape_string(user.c_str());
		key_esc = DBdyn_escape_string(new_key.c_str());
		sql_esc = DBdyn_escape_string(sql.c_str());

		/* password is set before params changes: the assignments run from left to right */
		if (VRL_DB_OK > DBexecute("update items set username='%s',password=substring(params," VRL_FS_SIZE_T ","
				VRL_FS_SIZE_T "),key_='%s',params='%s' where itemid=" VRL_FS_UI64, user_esc,
				(unsigned long)utf8_chars_before(params, password->offset) + 1,
				(unsigned long)(utf8_chars_before(params, password->offset + password->length) -
				utf8_chars_before(params, password->offset)), key_esc, sql_esc, itemid))
		{
			// There is no break here, so that the escaped copies are freed before the loop
			// condition sees the failure.
			ret = FAIL;
		}

		vrl_free(sql_esc);
		vrl_free(key_esc);
		vrl_free(user_esc);
	}

	DBfree_result(result);

	return ret;
}

/******************************************************************************
 * 2010176: script names                                                      *
 ******************************************************************************/

/* "/" separates menu levels in script names now: the slashes and backslashes of old names
 * are escaped with a backslash */
static int DBpatch_2010176(void)
{
	// A second run would escape the added backslashes again: "a/b" becomes "a\/b", and that would
	// become "a\\\/b". The new names must therefore be committed together with the version number.
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED;

	if (nullptr == (result = DBselect("select scriptid,name from scripts")))
		return FAIL;

	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		std::string name;

		for (const char *p = row[1]; '\0' != *p; p++)
		{
			// The backslash has to be escaped as well, or an old name that already contains "\/"
			// could not be told from an escaped slash. The loop works on bytes, which is correct
			// for UTF-8, since neither character occurs within a multi-byte one.
			if ('/' == *p || '\\' == *p)
				name += '\\';
			name += *p;
		}

		// Only names that contain one of the two characters are written back; the others cause no
		// update.
		if (name != row[1])
			ret = DBpatch_update_text("scripts", "name", name.c_str(), 255, "scriptid", DBpatch_row_id(row[0]));
	}

	DBfree_result(result);

	return ret;
}

/******************************************************************************
 * 2010195: event log item keys                                               *
 ******************************************************************************/

/* the fifth parameter of an event log key, the event id, becomes a regular expression */
static char *replace_key_param(const char *data, int key_type, int level, int num, int quoted, void *cb_data)
{
	char *param, *new_param;

	(void)key_type;
	(void)cb_data;

	// Returning null tells the caller to leave the parameter as it is. Both numbers are needed,
	// since a fifth element nested inside another parameter has a different level.
	if (1 != level || 5 != num)
		return nullptr;

	// The text is const and unquoting works in place, so it is done on a copy. The quotes must go
	// first, or the anchors would end up outside of them.
	param = vrl_strdup(nullptr, data);
	unquote_key_param(param);

	// An empty event id, written with or without quotes, means that none was given. Turning it
	// into "^$" would make it an expression that matches only an empty text.
	if ('\0' == *param)
	{
		vrl_free(param);
		return nullptr;
	}

	// The anchors keep the old meaning of an exact match: "eventlog[System,,,,20]" becomes
	// "eventlog[System,,,,^20$]", which does not match event 120 or 201.
	new_param = vrl_dsprintf(nullptr, "^%s$", param);
	vrl_free(param);

	// The quoted argument is handed on, so the new text is quoted with regard to how the old one
	// was written. The allocated result goes to the caller.
	quote_key_param(&new_param, quoted);

	return new_param;
}

// Each event log key goes through replace_key_param, and only keys that changed are stored. A
// second run would put further anchors around those already added, so the keys must be committed
// together with the version number.
static int DBpatch_2010195(void)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED;

	// The percent sign is doubled because the query is a format string; the database receives a
	// single one as the wildcard.
	if (nullptr == (result = DBselect("select itemid,key_ from items where key_ like 'eventlog[%%'")))
		return FAIL;

	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		// The replacement works on its own copy, which it may exchange for a longer one. row[1]
		// keeps the old key for the comparison and for the warnings.
		char *key = vrl_strdup(nullptr, row[1]), error[64];

		// A key that cannot be parsed, or that grows beyond the limit through the anchors, stays
		// unchanged with a warning, and the loop goes on with the next item.
		if (SUCCEED != replace_key_params_dyn(&key, VRL_KEY_TYPE_ITEM, replace_key_param, nullptr, error,
				sizeof(error)))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot convert item key \"%s\": %s", row[1], error);
		}
		else if (ITEM_KEY_LEN < vrl_strlen_utf8(key))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot convert item key \"%s\": key is too long", row[1]);
		}
		else if (0 != strcmp(key, row[1]))
			ret = DBpatch_update_text("items", "key_", key, 0, "itemid", DBpatch_row_id(row[0]));

		vrl_free(key);
	}

	DBfree_result(result);

	return ret;
}

// The definition covers only the columns and the primary key. The unique index and the foreign
// keys come from patches 2010077 to 2010079, and 2010080 then fills the table.
static const vrl_db_table_t table_application_template = {"application_template", "application_templateid", 0, {
		field_id("application_templateid", N),
		field_id("applicationid", N),
		field_id("templateid", N),
		{}
	}, nullptr};

// The key is the id of the host itself, so a host has at most one row, which is deleted with it
// through the cascading foreign key of 2010159. Both parent columns allow null, and their foreign
// keys have no cascade.
static const vrl_db_table_t table_host_discovery = {"host_discovery", "hostid", 0, {
		field_id("hostid", N),
		field_id("parent_hostid", 0),
		field_id("parent_itemid", 0),
		field_char("host", 64, "", N),
		field_int("lastcheck", "0", N),
		field_int("ts_delete", "0", N),
		{}
	}, nullptr};

// Both columns are required and both get cascading foreign keys (2010165 and 2010166), so a row
// disappears with either of its two interfaces.
static const vrl_db_table_t table_interface_discovery = {"interface_discovery", "interfaceid", 0, {
		field_id("interfaceid", N),
		field_id("parent_interfaceid", N),
		{}
	}, nullptr};

// groupid and templateid are both optional. templateid refers to another row of this same table,
// and 2010170 lets the deletion of that row cascade to the rows that refer to it.
static const vrl_db_table_t table_group_prototype = {"group_prototype", "group_prototypeid", 0, {
		field_id("group_prototypeid", N),
		field_id("hostid", N),
		field_char("name", 64, "", N),
		field_id("groupid", 0),
		field_id("templateid", 0),
		{}
	}, nullptr};

// The row is deleted with its group (2010173), but the foreign key to the prototype, added by
// 2010174, has no cascade. That key needs group_prototype, so the table is created after it.
static const vrl_db_table_t table_group_discovery = {"group_discovery", "groupid", 0, {
		field_id("groupid", N),
		field_id("parent_group_prototypeid", N),
		field_char("name", 64, "", N),
		field_int("lastcheck", "0", N),
		field_int("ts_delete", "0", N),
		{}
	}, nullptr};

// Versions must ascend, though numbers may be missing, and the last row ends the list. Many rows
// depend on earlier ones: 2010010 adds hostid as nullable, 2010011 fills it and only 2010012
// forbids null; 2010033 reads value_changed before 2010034 drops it; 2010068 takes the larger of
// event_history and alert_history (30 and 90 give 90) before 2010069 and 2010070 drop both.
// 2010185 likewise replaces the nulls that 2010187 would not accept.
const vrl_dbpatch_t vrl_dbpatches_2010[] = {
	patch_noop(2010001, MANDATORY),
	patch_noop(2010002, MANDATORY),
	patch_noop(2010003, MANDATORY),
	patch_profiles(2010007, OPTIONAL),
	patch_modify_field(2010008, MANDATORY, "triggers", field_char("expression", 2048, "", N)),
	patch_drop_not_null(2010009, MANDATORY, "httptest", field_id("applicationid", 0)),
	patch_add_field(2010010, MANDATORY, "httptest", field_id("hostid", 0)),
	patch_sql(2010011, MANDATORY,
			"update httptest set hostid=(select a.hostid from applications a where"
			" a.applicationid = httptest.applicationid)"),
	patch_set_not_null(2010012, MANDATORY, "httptest", field_id("hostid", N)),
	patch_add_field(2010013, MANDATORY, "httptest", field_id("templateid", 0)),
	patch_drop_index(2010014, MANDATORY, "httptest", "httptest_2"),
	patch_create_index(2010015, MANDATORY, "httptest", "httptest_2", "hostid,name", 1),
	patch_create_index(2010016, MANDATORY, "httptest", "httptest_4", "templateid", 0),
	patch_drop_foreign_key(2010017, MANDATORY, "httptest", 1),
	patch_add_foreign_key(2010018, MANDATORY, "httptest",
			1, field_ref("applicationid", "applications", "applicationid", 0)),
	patch_add_foreign_key(2010019, MANDATORY, "httptest",
			2, field_ref("hostid", "hosts", "hostid", CASCADE)),
	patch_add_foreign_key(2010020, MANDATORY, "httptest",
			3, field_ref("templateid", "httptest", "httptestid", CASCADE)),
	patch_add_field(2010021, MANDATORY, "httptest", field_char("http_proxy", 255, "", N)),
	patch_add_field(2010022, MANDATORY, "items", field_int("snmpv3_authprotocol", "0", N)),
	patch_add_field(2010023, MANDATORY, "items", field_int("snmpv3_privprotocol", "0", N)),
	patch_add_field(2010024, MANDATORY, "dchecks", field_int("snmpv3_authprotocol", "0", N)),
	patch_add_field(2010025, MANDATORY, "dchecks", field_int("snmpv3_privprotocol", "0", N)),
	patch_add_field(2010026, MANDATORY, "httptest", field_int("retries", "1", N)),
	patch_add_field(2010027, MANDATORY, "screens_items", field_char("application", 255, "", N)),
	patch_profiles(2010028, OPTIONAL),
	patch_profiles(2010029, OPTIONAL),
	patch_profiles(2010030, OPTIONAL),
	patch_profiles(2010031, OPTIONAL),
	patch_set_default(2010032, MANDATORY, "users", field_int("type", "1", N)),
	patch_sql(2010033, MANDATORY,
			"delete from events where source=0 and object=0 and (value=2 or value_changed=0)"),
	patch_drop_field(2010034, MANDATORY, "events", "value_changed"),
	patch_profiles(2010035, OPTIONAL),
	patch_profiles(2010036, OPTIONAL),
	patch_sql(2010037, OPTIONAL, "update config set server_check_interval=10"),
	patch_set_default(2010038, OPTIONAL, "config", field_int("server_check_interval", "10", N)),
	patch_drop_field(2010039, OPTIONAL, "alerts", "nextcheck"),
	patch_rename_field(2010040, MANDATORY, "triggers", "value_flags", field_int("state", "0", N)),
	patch_add_field(2010043, MANDATORY, "items", field_int("state", "0", N)),
	patch_sql(2010044, MANDATORY, "update items set state=1,status=0 where status=3"),
	patch_rename_field(2010045, MANDATORY, "proxy_history", "status", field_int("state", "0", N)),
	patch_sql(2010046, MANDATORY, "update proxy_history set state=1 where state=3"),
	patch_add_field(2010047, MANDATORY, "escalations", field_id("itemid", 0)),
	patch_drop_index(2010048, OPTIONAL, "escalations", "escalations_1"),
	patch_create_index(2010049, OPTIONAL, "escalations",
			"escalations_1", "actionid,triggerid,itemid,escalationid", 1),
	patch_function(2010050, MANDATORY, DBpatch_2010050),
	patch_add_field(2010051, MANDATORY, "config", field_int("hk_events_mode", "1", N)),
	patch_add_field(2010052, MANDATORY, "config", field_int("hk_events_trigger", "365", N)),
	patch_add_field(2010053, MANDATORY, "config", field_int("hk_events_internal", "365", N)),
	patch_add_field(2010054, MANDATORY, "config", field_int("hk_events_discovery", "365", N)),
	patch_add_field(2010055, MANDATORY, "config", field_int("hk_events_autoreg", "365", N)),
	patch_add_field(2010056, MANDATORY, "config", field_int("hk_services_mode", "1", N)),
	patch_add_field(2010057, MANDATORY, "config", field_int("hk_services", "365", N)),
	patch_add_field(2010058, MANDATORY, "config", field_int("hk_audit_mode", "1", N)),
	patch_add_field(2010059, MANDATORY, "config", field_int("hk_audit", "365", N)),
	patch_add_field(2010060, MANDATORY, "config", field_int("hk_sessions_mode", "1", N)),
	patch_add_field(2010061, MANDATORY, "config", field_int("hk_sessions", "365", N)),
	patch_add_field(2010062, MANDATORY, "config", field_int("hk_history_mode", "1", N)),
	patch_add_field(2010063, MANDATORY, "config", field_int("hk_history_global", "0", N)),
	patch_add_field(2010064, MANDATORY, "config", field_int("hk_history", "90", N)),
	patch_add_field(2010065, MANDATORY, "config", field_int("hk_trends_mode", "1", N)),
	patch_add_field(2010066, MANDATORY, "config", field_int("hk_trends_global", "0", N)),
	patch_add_field(2010067, MANDATORY, "config", field_int("hk_trends", "365", N)),
	patch_sql(2010068, MANDATORY,
			"update config set hk_events_mode=0,hk_services_mode=0,hk_audit_mode=0,hk_sessions_mode=0,"
			"hk_history_mode=0,hk_trends_mode=0,"
			"hk_events_trigger=greatest(event_history,alert_history),"
			"hk_events_discovery=greatest(event_history,alert_history),"
			"hk_events_autoreg=greatest(event_history,alert_history),"
			"hk_events_internal=greatest(event_history,alert_history)"),
	patch_drop_field(2010069, OPTIONAL, "config", "event_history"),
	patch_drop_field(2010070, OPTIONAL, "config", "alert_history"),
	patch_add_field(2010071, MANDATORY, "items", field_char("snmpv3_contextname", 255, "", N)),
	patch_add_field(2010072, MANDATORY, "dchecks", field_char("snmpv3_contextname", 255, "", N)),
	patch_sql(2010073, OPTIONAL, "delete from ids where table_name='events'"),
	patch_rename_field(2010074, MANDATORY, "httptest", "macros", field_shorttext("variables", "", N)),
	patch_add_field(2010075, MANDATORY, "httpstep", field_shorttext("variables", "", N)),
	patch_create_table(2010076, MANDATORY, &table_application_template),
	patch_create_index(2010077, MANDATORY, "application_template",
			"application_template_1", "applicationid,templateid", 1),
	patch_add_foreign_key(2010078, MANDATORY, "application_template",
			1, field_ref("applicationid", "applications", "applicationid", CASCADE)),
	patch_add_foreign_key(2010079, MANDATORY, "application_template",
			2, field_ref("templateid", "applications", "applicationid", CASCADE)),
	patch_function(2010080, MANDATORY, DBpatch_2010080),
	patch_drop_foreign_key(2010081, MANDATORY, "applications", 2),
	patch_drop_index(2010082, MANDATORY, "applications", "applications_1"),
	patch_drop_field(2010083, MANDATORY, "applications", "templateid"),
	patch_add_field(2010084, MANDATORY, "sysmaps", field_int("severity_min", "0", N)),
	patch_add_field(2010085, MANDATORY, "autoreg_host", field_char("host_metadata", 255, "", N)),
	patch_add_field(2010086, MANDATORY, "proxy_autoreg_host", field_char("host_metadata", 255, "", N)),
	patch_drop_field(2010087, MANDATORY, "items", "lastclock"),
	patch_drop_field(2010088, MANDATORY, "items", "lastns"),
	patch_drop_field(2010089, MANDATORY, "items", "lastvalue"),
	patch_drop_field(2010090, MANDATORY, "items", "prevvalue"),
	patch_drop_field(2010091, MANDATORY, "items", "prevorgvalue"),
	patch_set_default(2010092, MANDATORY, "graphs", field_int("width", "900", N)),
	patch_set_default(2010093, MANDATORY, "graphs", field_int("height", "200", N)),
	patch_sql(2010094, MANDATORY, "update items set history=1 where history=0"),
	patch_drop_index(2010098, OPTIONAL, "proxy_history", "id"),
	patch_drop_index(2010099, OPTIONAL, "proxy_dhistory", "id"),
	patch_drop_index(2010100, OPTIONAL, "proxy_autoreg_host", "id"),
	patch_function(2010101, MANDATORY, DBpatch_2010101),
	patch_create_index(2010102, OPTIONAL, "hosts", "hosts_5", "maintenanceid", 0),
	patch_create_index(2010103, OPTIONAL, "screens", "screens_1", "templateid", 0),
	patch_create_index(2010104, OPTIONAL, "screens_items", "screens_items_1", "screenid", 0),
	patch_create_index(2010105, OPTIONAL, "slides", "slides_2", "screenid", 0),
	patch_create_index(2010106, OPTIONAL, "drules", "drules_1", "proxy_hostid", 0),
	patch_create_index(2010107, OPTIONAL, "items", "items_6", "interfaceid", 0),
	patch_create_index(2010108, OPTIONAL, "httpstepitem", "httpstepitem_2", "itemid", 0),
	patch_create_index(2010109, OPTIONAL, "httptestitem", "httptestitem_2", "itemid", 0),
	patch_create_index(2010110, OPTIONAL, "users_groups", "users_groups_2", "userid", 0),
	patch_create_index(2010111, OPTIONAL, "scripts", "scripts_1", "usrgrpid", 0),
	patch_create_index(2010112, OPTIONAL, "scripts", "scripts_2", "groupid", 0),
	patch_create_index(2010113, OPTIONAL, "opmessage", "opmessage_1", "mediatypeid", 0),
	patch_create_index(2010114, OPTIONAL, "opmessage_grp", "opmessage_grp_2", "usrgrpid", 0),
	patch_create_index(2010115, OPTIONAL, "opmessage_usr", "opmessage_usr_2", "userid", 0),
	patch_create_index(2010116, OPTIONAL, "opcommand", "opcommand_1", "scriptid", 0),
	patch_create_index(2010117, OPTIONAL, "opcommand_hst", "opcommand_hst_2", "hostid", 0),
	patch_create_index(2010118, OPTIONAL, "opcommand_grp", "opcommand_grp_2", "groupid", 0),
	patch_create_index(2010119, OPTIONAL, "opgroup", "opgroup_2", "groupid", 0),
	patch_create_index(2010120, OPTIONAL, "optemplate", "optemplate_2", "templateid", 0),
	patch_create_index(2010121, OPTIONAL, "config", "config_1", "alert_usrgrpid", 0),
	patch_create_index(2010122, OPTIONAL, "config", "config_2", "discovery_groupid", 0),
	patch_create_index(2010123, OPTIONAL, "triggers", "triggers_3", "templateid", 0),
	patch_create_index(2010124, OPTIONAL, "graphs", "graphs_2", "templateid", 0),
	patch_create_index(2010125, OPTIONAL, "graphs", "graphs_3", "ymin_itemid", 0),
	patch_create_index(2010126, OPTIONAL, "graphs", "graphs_4", "ymax_itemid", 0),
	patch_create_index(2010127, OPTIONAL, "icon_map", "icon_map_2", "default_iconid", 0),
	patch_create_index(2010128, OPTIONAL, "icon_mapping", "icon_mapping_2", "iconid", 0),
	patch_create_index(2010129, OPTIONAL, "sysmaps", "sysmaps_2", "backgroundid", 0),
	patch_create_index(2010130, OPTIONAL, "sysmaps", "sysmaps_3", "iconmapid", 0),
	patch_create_index(2010131, OPTIONAL, "sysmaps_elements", "sysmaps_elements_1", "sysmapid", 0),
	patch_create_index(2010132, OPTIONAL, "sysmaps_elements", "sysmaps_elements_2", "iconid_off", 0),
	patch_create_index(2010133, OPTIONAL, "sysmaps_elements", "sysmaps_elements_3", "iconid_on", 0),
	patch_create_index(2010134, OPTIONAL, "sysmaps_elements", "sysmaps_elements_4", "iconid_disabled", 0),
	patch_create_index(2010135, OPTIONAL, "sysmaps_elements",
			"sysmaps_elements_5", "iconid_maintenance", 0),
	patch_create_index(2010136, OPTIONAL, "sysmaps_links", "sysmaps_links_1", "sysmapid", 0),
	patch_create_index(2010137, OPTIONAL, "sysmaps_links", "sysmaps_links_2", "selementid1", 0),
	patch_create_index(2010138, OPTIONAL, "sysmaps_links", "sysmaps_links_3", "selementid2", 0),
	patch_create_index(2010139, OPTIONAL, "sysmaps_link_triggers",
			"sysmaps_link_triggers_2", "triggerid", 0),
	patch_create_index(2010140, OPTIONAL, "maintenances_hosts", "maintenances_hosts_2", "hostid", 0),
	patch_create_index(2010141, OPTIONAL, "maintenances_groups", "maintenances_groups_2", "groupid", 0),
	patch_create_index(2010142, OPTIONAL, "maintenances_windows",
			"maintenances_windows_2", "timeperiodid", 0),
	patch_create_index(2010143, OPTIONAL, "nodes", "nodes_1", "masterid", 0),
	patch_create_index(2010144, OPTIONAL, "graph_discovery", "graph_discovery_2", "parent_graphid", 0),
	patch_create_index(2010145, OPTIONAL, "item_discovery", "item_discovery_2", "parent_itemid", 0),
	patch_create_index(2010146, OPTIONAL, "trigger_discovery",
			"trigger_discovery_2", "parent_triggerid", 0),
	patch_create_index(2010147, OPTIONAL, "application_template",
			"application_template_2", "templateid", 0),
	patch_rename_index(2010148, OPTIONAL, "slides", "slides_slides_1", "slides_1", "slideshowid", 0),
	patch_rename_index(2010149, OPTIONAL, "httptest",
			"httptest_httptest_1", "httptest_1", "applicationid", 0),
	patch_rename_index(2010150, OPTIONAL, "httpstep", "httpstep_httpstep_1", "httpstep_1", "httptestid", 0),
	patch_rename_index(2010151, OPTIONAL, "httpstepitem",
			"httpstepitem_httpstepitem_1", "httpstepitem_1", "httpstepid,itemid", 1),
	patch_rename_index(2010152, OPTIONAL, "httptestitem",
			"httptestitem_httptestitem_1", "httptestitem_1", "httptestid,itemid", 1),
	patch_rename_index(2010153, OPTIONAL, "graphs", "graphs_graphs_1", "graphs_1", "name", 0),
	patch_rename_index(2010154, OPTIONAL, "services_links",
			"services_links_links_1", "services_links_1", "servicedownid", 0),
	patch_rename_index(2010155, OPTIONAL, "services_links",
			"services_links_links_2", "services_links_2", "serviceupid,servicedownid", 1),
	patch_rename_index(2010156, OPTIONAL, "services_times",
			"services_times_times_1", "services_times_1", "serviceid,type,ts_from,ts_to", 0),
	patch_add_field(2010157, MANDATORY, "hosts", field_int("flags", "0", N)),
	patch_create_table(2010158, MANDATORY, &table_host_discovery),
	patch_add_foreign_key(2010159, MANDATORY, "host_discovery",
			1, field_ref("hostid", "hosts", "hostid", CASCADE)),
	patch_add_foreign_key(2010160, MANDATORY, "host_discovery",
			2, field_ref("parent_hostid", "hosts", "hostid", 0)),
	patch_add_foreign_key(2010161, MANDATORY, "host_discovery",
			3, field_ref("parent_itemid", "items", "itemid", 0)),
	patch_add_field(2010162, MANDATORY, "hosts", field_id("templateid", 0)),
	patch_add_foreign_key(2010163, MANDATORY, "hosts",
			3, field_ref("templateid", "hosts", "hostid", CASCADE)),
	patch_create_table(2010164, MANDATORY, &table_interface_discovery),
	patch_add_foreign_key(2010165, MANDATORY, "interface_discovery",
			1, field_ref("interfaceid", "interface", "interfaceid", CASCADE)),
	patch_add_foreign_key(2010166, MANDATORY, "interface_discovery",
			2, field_ref("parent_interfaceid", "interface", "interfaceid", CASCADE)),
	patch_create_table(2010167, MANDATORY, &table_group_prototype),
	patch_add_foreign_key(2010168, MANDATORY, "group_prototype",
			1, field_ref("hostid", "hosts", "hostid", CASCADE)),
	patch_add_foreign_key(2010169, MANDATORY, "group_prototype",
			2, field_ref("groupid", "groups", "groupid", 0)),
	patch_add_foreign_key(2010170, MANDATORY, "group_prototype",
			3, field_ref("templateid", "group_prototype", "group_prototypeid", CASCADE)),
	patch_create_index(2010171, MANDATORY, "group_prototype", "group_prototype_1", "hostid", 0),
	patch_create_table(2010172, MANDATORY, &table_group_discovery),
	patch_add_foreign_key(2010173, MANDATORY, "group_discovery",
			1, field_ref("groupid", "groups", "groupid", CASCADE)),
	patch_add_foreign_key(2010174, MANDATORY, "group_discovery",
			2, field_ref("parent_group_prototypeid", "group_prototype", "group_prototypeid", 0)),
	patch_add_field(2010175, MANDATORY, "groups", field_int("flags", "0", N)),
	patch_function(2010176, MANDATORY, DBpatch_2010176),
	patch_profiles(2010177, MANDATORY),
	patch_profiles(2010178, MANDATORY),
	patch_set_default(2010179, MANDATORY, "graphs", field_float("yaxismax", "100", N)),
	patch_set_default(2010180, MANDATORY, "graphs_items", field_int("yaxisside", "0", N)),
	patch_modify_field(2010181, MANDATORY, "interface", field_char("ip", 64, "127.0.0.1", N)),
	patch_modify_field(2010182, MANDATORY, "sysmaps_elements", field_char("label", 2048, "", N)),
	patch_modify_field(2010183, MANDATORY, "sysmaps_links", field_char("label", 2048, "", N)),
	patch_set_default(2010184, MANDATORY, "sysmaps", field_int("label_location", "0", N)),
	patch_sql(2010185, MANDATORY,
			"update sysmaps_elements set label_location=-1 where label_location is null"),
	patch_set_default(2010186, MANDATORY, "sysmaps_elements", field_int("label_location", "-1", N)),
	patch_set_not_null(2010187, MANDATORY, "sysmaps_elements", field_int("label_location", "-1", N)),
	patch_drop_index(2010188, MANDATORY, "events", "events_1"),
	patch_drop_index(2010189, MANDATORY, "events", "events_2"),
	patch_create_index(2010190, MANDATORY, "events", "events_1", "source,object,objectid,clock", 0),
	patch_create_index(2010191, MANDATORY, "events", "events_2", "source,object,clock", 0),
	patch_sql(2010192, OPTIONAL,
			"update triggers set state=0,value=0,lastchange=0,error='' where exists (select"
			" null from functions f,items i,hosts h where triggers.triggerid=f.triggerid and"
			" f.itemid=i.itemid and i.hostid=h.hostid and h.status=3)"),
	patch_sql(2010193, OPTIONAL,
			"update items set state=0,error='' where exists (select null from hosts h where"
			" items.hostid=h.hostid and h.status=3)"),
	patch_drop_table(2010194, MANDATORY, "help_items"),
	patch_function(2010195, MANDATORY, DBpatch_2010195),
	patch_noop(2010196, MANDATORY),
	patch_noop(2010197, MANDATORY),
	patch_noop(2010198, MANDATORY),
	patch_noop(2010199, MANDATORY),
	patch_end()
};

// The single row has no operation, so reaching this version changes no table and just gives the
// database the number 2020000. As above, the end row is needed to stop the walk through the array.
const vrl_dbpatch_t vrl_dbpatches_2020[] = {
	patch_noop(2020000, MANDATORY),
	patch_end()
};
