// Tests of the compiled-in schema table (lookups, totals, the rules every table keeps,
// a few tables field by field) and of the SQL builder of the schema tool (column types,
// keys, indexes, foreign keys, the admin password digest).
#include "db/schema.h"
#include "db/schema_sql.h"

#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{

// Collects the entries of the global array up to the record with a null table name. That ending
// record is not included, so the size is the number of tables.
std::vector<const vrl_db_table_t *> all_tables()
{
	std::vector<const vrl_db_table_t *> out;

	for (const vrl_db_table_t *t = tables; nullptr != t->table; t++)
		out.push_back(t);

	return out;
}

// Counts the fields before the ending record, but stops at VRL_DB_TABLE_FIELDS_MAX. A table
// without an ending record thus gives the maximum instead of a read past its array, and
// rules_of_every_table tells the two apart by that.
int field_count(const vrl_db_table_t *t)
{
	int n = 0;

	while (VRL_DB_TABLE_FIELDS_MAX > n && nullptr != t->fields[n].name)
		n++;

	return n;
}

// Makes a null pointer comparable as "(null)". A missing default or unique key then differs from
// an empty one, and no std::string is built from null.
std::string str(const char *s)
{
	return nullptr == s ? "(null)" : s;
}

// Splits a comma list and keeps empty parts. For "itemid,clock" the first comma is at 6, the
// second search starts at 7 and finds none, so the rest is taken up to 12 and the loop ends at 13.
// An empty list gives one empty string, so element 0 of the result exists for every input.
std::vector<std::string> split(const std::string &list)
{
	std::vector<std::string> out;
	size_t pos = 0;

	while (pos <= list.size())
	{
		size_t comma = list.find(',', pos);

		if (std::string::npos == comma)
			comma = list.size();
		out.push_back(list.substr(pos, comma - pos));
		pos = comma + 1;
	}

	return out;
}

/* the expected form of one field, in the listing's notation */
struct expected_field
{
	const char *name;
	const char *type; /* int, char(N), float, ..., id */
	// Null means that the column has no default, "" that its default is the empty string.
	const char *default_value;
	const char *flags; /* "N", "N P", "P" or "" */
	const char *ref;   /* "table.field", "table.field cascade" or "" */
};

// Only char carries its length in this notation; the lengths of the other types are checked in
// rules_of_every_table. An unknown type gives a text that no expected entry holds, so it shows up
// as a failed comparison.
std::string notation_type(const vrl_db_field_t *f)
{
	switch (f->type)
	{
		case VRL_DB_TYPE_INT:
			return "int";
		case VRL_DB_TYPE_CHAR:
			return "char(" + std::to_string(f->length) + ")";
		case VRL_DB_TYPE_FLOAT:
			return "float";
		case VRL_DB_TYPE_BLOB:
			return "blob";
		case VRL_DB_TYPE_TEXT:
			return "text";
		case VRL_DB_TYPE_UINT:
			return "uint";
		case VRL_DB_TYPE_ID:
			return "id";
		case VRL_DB_TYPE_SHORTTEXT:
			return "shorttext";
		case VRL_DB_TYPE_LONGTEXT:
			return "longtext";
	}

	return "bad type " + std::to_string(f->type);
}

// Puts N before P with a space between them only when both are set, so the result is one of "",
// "N", "P" and "N P".
std::string notation_flags(const vrl_db_field_t *f)
{
	std::string out;

	if (0 != (f->flags & VRL_DB_FLAG_NOTNULL))
		out = "N";
	if (0 != (f->flags & VRL_DB_FLAG_PROXY))
		out += out.empty() ? "P" : " P";

	return out;
}

// A field without a target table must have no target field and no reference flags either. If one
// is left over, the result is "broken reference", which matches no expected entry. A target table
// without a field shows as "(null)" after the dot.
std::string notation_ref(const vrl_db_field_t *f)
{
	if (nullptr == f->fk_table)
		return nullptr == f->fk_field && 0 == f->fk_flags ? "" : "broken reference";

	std::string out = std::string(f->fk_table) + "." + str(f->fk_field);

	if (0 != (f->fk_flags & VRL_DB_FK_CASCADE_DELETE))
		out += " cascade";

	return out;
}

// Compares one table with its expected listing, in order. Pointers are passed through str() so
// that null and "" stay different. A failed ASSERT leaves this helper only, and the calling test
// goes on with its next table.
void expect_table(const char *name, const char *recid, const char *uniq, const std::vector<expected_field> &fields)
{
	SCOPED_TRACE(name);

	const vrl_db_table_t *t = DBget_table(name);

	ASSERT_NE(nullptr, t);
	EXPECT_STREQ(recid, t->recid);
	EXPECT_EQ(str(uniq), str(t->uniq));
	EXPECT_EQ(0, t->flags);
	// This has to stop the helper when the counts differ, because the loop below uses one index
	// for both lists.
	ASSERT_EQ((int)fields.size(), field_count(t));

	for (size_t i = 0; i < fields.size(); i++)
	{
		const vrl_db_field_t *f = &t->fields[i];

		SCOPED_TRACE(fields[i].name);
		EXPECT_STREQ(fields[i].name, f->name);
		EXPECT_EQ(fields[i].type, notation_type(f));
		EXPECT_EQ(str(fields[i].default_value), str(f->default_value));
		EXPECT_EQ(fields[i].flags, notation_flags(f));
		EXPECT_EQ(fields[i].ref, notation_ref(f));
	}
}

}	/* namespace */

// Counts over the whole schema. A change to any table shows up here: a new nullable reference, for
// example, raises the field, reference, nullable and id type counts by one each, and the cascade
// count too if it cascades.
TEST(schema_table, totals)
{
	int nfields = 0, nrefs = 0, ncascade = 0, nnullable = 0, nproxy = 0;
	std::set<std::string> proxy_tables;
	std::map<int, int> types;

	for (const vrl_db_table_t *t : all_tables())
	{
		for (const vrl_db_field_t *f = t->fields; nullptr != f->name; f++)
		{
			nfields++;
			types[f->type]++;

			if (nullptr != f->fk_table)
				nrefs++;
			if (0 != (f->fk_flags & VRL_DB_FK_CASCADE_DELETE))
				ncascade++;
			if (0 == (f->flags & VRL_DB_FLAG_NOTNULL))
				nnullable++;
			if (0 != (f->flags & VRL_DB_FLAG_PROXY))
			{
				nproxy++;
				// A set keeps each table once, however many of its fields carry the flag.
				proxy_tables.insert(t->table);
			}
		}
	}

	EXPECT_EQ(113u, all_tables().size());
	EXPECT_EQ(926, nfields);
	EXPECT_EQ(170, nrefs);
	EXPECT_EQ(133, ncascade);
	EXPECT_EQ(41, nnullable);
	EXPECT_EQ(118, nproxy);
	EXPECT_EQ((std::set<std::string>{"config", "dchecks", "drules", "expressions", "globalmacro", "hostmacro",
			"hosts", "hosts_templates", "httpstep", "httpstepitem", "httptest", "httptestitem", "interface",
			"items", "regexps"}), proxy_tables);
	// The nine type counts add up to the 926 fields above, so both have to be changed together
	// when a field is added.
	EXPECT_EQ((std::map<int, int>{{VRL_DB_TYPE_INT, 329}, {VRL_DB_TYPE_CHAR, 276}, {VRL_DB_TYPE_FLOAT, 9},
			{VRL_DB_TYPE_BLOB, 1}, {VRL_DB_TYPE_TEXT, 3}, {VRL_DB_TYPE_UINT, 9}, {VRL_DB_TYPE_ID, 271},
			{VRL_DB_TYPE_SHORTTEXT, 27}, {VRL_DB_TYPE_LONGTEXT, 1}}), types);

	/* the ending record */
	EXPECT_EQ(nullptr, tables[113].table);
}

TEST(schema_table, rules_of_every_table)
{
	std::set<std::string> names;
	// Tables whose record id is not simply their first field of type id: it is empty (history,
	// dbversion), has several columns (ids, trends), is a char (sessions) or is a uint (the proxy
	// tables). All others are held to the plain rule further down.
	const std::set<std::string> special_recid = {"dbversion", "history", "history_str", "history_uint", "ids",
			"proxy_autoreg_host", "proxy_dhistory", "proxy_history", "sessions", "trends", "trends_uint"};

	for (const vrl_db_table_t *t : all_tables())
	{
		SCOPED_TRACE(t->table);
		EXPECT_TRUE(names.insert(t->table).second);
		EXPECT_EQ(0, t->flags);
		ASSERT_NE(nullptr, t->recid);

		int n = field_count(t);

		// The loops below run until a null name and have no other bound, so a table without an
		// ending record must stop the test here.
		ASSERT_GT(VRL_DB_TABLE_FIELDS_MAX, n) << "no ending record";
		EXPECT_LT(0, n);

		std::set<std::string> fields;

		for (const vrl_db_field_t *f = t->fields; nullptr != f->name; f++)
		{
			SCOPED_TRACE(f->name);
			EXPECT_TRUE(fields.insert(f->name).second);
			// Relies on longtext having the highest type number; a larger one is no known type.
			EXPECT_GE(VRL_DB_TYPE_LONGTEXT, f->type);

			if (VRL_DB_TYPE_CHAR == f->type)
			{
				EXPECT_LE(1, f->length);
				EXPECT_GE(2048, f->length);
			}
			else if (VRL_DB_TYPE_TEXT == f->type || VRL_DB_TYPE_SHORTTEXT == f->type)
			{
				EXPECT_EQ(65535, f->length);
			}
			else
			{
				// Blob and longtext belong here too: unlike text and shorttext they are listed
				// with length 0.
				EXPECT_EQ(0, f->length);
			}

			/* only optional links may be null */
			if (0 == (f->flags & VRL_DB_FLAG_NOTNULL))
			{
				// A nullable field has to be an id with a target table. Plain values use a default
				// such as 0 or "" instead of null.
				EXPECT_EQ(VRL_DB_TYPE_ID, f->type);
				EXPECT_NE(nullptr, f->fk_table);
			}

			if (nullptr != f->fk_table)
			{
				const vrl_db_table_t *target = DBget_table(f->fk_table);

				EXPECT_EQ(VRL_DB_TYPE_ID, f->type);
				ASSERT_NE(nullptr, target);
				// A reference must name exactly the record id of its target. Tables with an empty
				// record id or one of several columns can therefore not be referred to by a single
				// field.
				EXPECT_STREQ(target->recid, f->fk_field);
			}
			else
			{
				EXPECT_EQ(0, f->fk_flags);
			}

			if (0 != (f->flags & VRL_DB_FLAG_PROXY) && 0 == (f->flags & VRL_DB_FLAG_NOTNULL))
			{
				// The one field that may be both null and sent to proxies. Any other field that
				// combines the two fails here with its own name in the message.
				EXPECT_EQ("items.interfaceid", std::string(t->table) + "." + f->name);
			}
		}

		if (0 == special_recid.count(t->table))
		{
			EXPECT_STREQ(t->fields[0].name, t->recid);
			EXPECT_EQ(VRL_DB_TYPE_ID, t->fields[0].type);
			EXPECT_NE(0, t->fields[0].flags & VRL_DB_FLAG_NOTNULL);
		}

		/* the record id goes to proxies on its own, never as a P field */
		if ('\0' != *t->recid && nullptr == strchr(t->recid, ','))
		{
			// Reached only for a record id of one column. An empty id has no field to look up, and
			// a list such as "itemid,clock" is not a field name.
			const vrl_db_field_t *recid = DBget_field(t, t->recid);

			ASSERT_NE(nullptr, recid);
			EXPECT_EQ(0, recid->flags & VRL_DB_FLAG_PROXY);
		}

		for (const char *list : {t->recid, t->uniq})
		{
			// The skip is needed because split() turns an empty list into one empty name, and the
			// lookup of that finds nothing and would fail.
			if (nullptr == list || '\0' == *list)
				continue;
			for (const std::string &c : split(list))
				EXPECT_NE(nullptr, DBget_field(t, c.c_str())) << c;
		}
	}
}

TEST(schema_table, lookups_are_exact)
{
	const vrl_db_table_t *items = DBget_table("items");

	ASSERT_NE(nullptr, items);
	EXPECT_STREQ("items", items->table);

	// Other letter case, spaces around the name, a shorter name and a longer one must all miss, so
	// the lookup compares the whole name and folds nothing.
	for (const char *name : {"Items", "items ", " items", "item", "itemss", "ITEMS", ""})
		EXPECT_EQ(nullptr, DBget_table(name)) << "\"" << name << "\"";
	EXPECT_EQ(nullptr, DBget_table(nullptr));

	const vrl_db_field_t *key = DBget_field(items, "key_");

	ASSERT_NE(nullptr, key);
	EXPECT_EQ(VRL_DB_TYPE_CHAR, key->type);
	EXPECT_EQ(255, key->length);
	EXPECT_EQ(VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, key->flags);

	for (const char *name : {"Key_", "key", "key_ ", ""})
		EXPECT_EQ(nullptr, DBget_field(items, name)) << "\"" << name << "\"";
	EXPECT_EQ(nullptr, DBget_field(items, nullptr));
	// A null table gives a null field. That allows the nested call DBget_field(DBget_table(...),
	// ...) with one check of the result, as spot_values does.
	EXPECT_EQ(nullptr, DBget_field(nullptr, "key_"));

	/* the first and the last table and field are found as well */
	EXPECT_NE(nullptr, DBget_table("acknowledges"));
	EXPECT_NE(nullptr, DBget_table("valuemaps"));
	EXPECT_NE(nullptr, DBget_field(items, "itemid"));
	EXPECT_NE(nullptr, DBget_field(items, "evaltype"));
}

TEST(schema_table, field_counts_and_record_ids)
{
	const vrl_db_table_t *inventory = DBget_table("host_inventory");

	ASSERT_NE(nullptr, inventory);
	EXPECT_EQ(72, field_count(inventory));
	// With 72 fields at 0 to 71, the ending record is at 72, so the array needs room for one entry
	// more than the table has columns.
	EXPECT_EQ(nullptr, inventory->fields[72].name);
	EXPECT_EQ(62, field_count(DBget_table("config")));
	EXPECT_EQ(47, field_count(DBget_table("items")));

	// Covers the three forms of a record id: empty, several columns and a single one.
	const std::map<std::string, std::string> recids = {
		{"history", ""}, {"history_uint", ""}, {"history_str", ""}, {"dbversion", ""},
		{"ids", "table_name,field_name"}, {"trends", "itemid,clock"}, {"trends_uint", "itemid,clock"},
		{"sessions", "sessionid"}, {"proxy_history", "id"}, {"history_log", "id"}, {"items", "itemid"},
	};

	for (const auto &[table, recid] : recids)
	{
		ASSERT_NE(nullptr, DBget_table(table.c_str())) << table;
		EXPECT_EQ(recid, DBget_table(table.c_str())->recid) << table;
	}

	const vrl_db_field_t *sessionid = DBget_field(DBget_table("sessions"), "sessionid");

	ASSERT_NE(nullptr, sessionid);
	EXPECT_EQ(VRL_DB_TYPE_CHAR, sessionid->type);
	EXPECT_EQ(32, sessionid->length);

	for (const char *t : {"proxy_history", "proxy_dhistory", "proxy_autoreg_host"})
		EXPECT_EQ(VRL_DB_TYPE_UINT, DBget_table(t)->fields[0].type) << t;
}

TEST(schema_table, proxy_fields_of_items_in_order)
{
	std::vector<std::string> p;

	// Fields are collected in table order, so the first and last entries checked below also pin
	// where the proxy fields begin and end.
	for (const vrl_db_field_t *f = DBget_table("items")->fields; nullptr != f->name; f++)
	{
		if (0 != (f->flags & VRL_DB_FLAG_PROXY))
			p.push_back(f->name);
	}

	ASSERT_EQ(31u, p.size());
	EXPECT_EQ("type", p.front());
	EXPECT_EQ("snmpv3_contextname", p.back());

	/* what the proxy configuration writer must leave out of items */
	for (const char *name : {"itemid", "name", "error", "templateid", "valuemapid", "description", "evaltype"})
		EXPECT_EQ(0u, std::count(p.begin(), p.end(), name)) << name;
}

TEST(schema_table, spot_values)
{
	// A null default_value here means no default at all, as for ids, while "" means an empty one,
	// as for users.passwd.
	struct
	{
		const char *table, *field, *default_value;
		int type, length, flags;
	}
	cases[] = {
		{"config", "work_period", "1-5,00:00-24:00", VRL_DB_TYPE_CHAR, 100, VRL_DB_FLAG_NOTNULL},
		{"config", "default_inventory_mode", "-1", VRL_DB_TYPE_INT, 0, VRL_DB_FLAG_NOTNULL},
		{"config", "discovery_groupid", nullptr, VRL_DB_TYPE_ID, 0, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY},
		{"users", "lang", "en_GB", VRL_DB_TYPE_CHAR, 5, VRL_DB_FLAG_NOTNULL},
		{"users", "passwd", "", VRL_DB_TYPE_CHAR, 32, VRL_DB_FLAG_NOTNULL},
		{"items", "lifetime", "30", VRL_DB_TYPE_CHAR, 64, VRL_DB_FLAG_NOTNULL},
		{"items", "templateid", nullptr, VRL_DB_TYPE_ID, 0, 0},
		{"items", "interfaceid", nullptr, VRL_DB_TYPE_ID, 0, VRL_DB_FLAG_PROXY},
		{"hosts", "tls_psk", "", VRL_DB_TYPE_CHAR, 512, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY},
		{"hosts", "proxy_hostid", nullptr, VRL_DB_TYPE_ID, 0, 0},
		{"images", "name", "0", VRL_DB_TYPE_CHAR, 64, VRL_DB_FLAG_NOTNULL},
		{"images", "image", "", VRL_DB_TYPE_BLOB, 0, VRL_DB_FLAG_NOTNULL},
		{"proxy_history", "value", "", VRL_DB_TYPE_LONGTEXT, 0, VRL_DB_FLAG_NOTNULL},
		{"alerts", "message", "", VRL_DB_TYPE_TEXT, 65535, VRL_DB_FLAG_NOTNULL},
		{"history", "value", "0.0000", VRL_DB_TYPE_FLOAT, 0, VRL_DB_FLAG_NOTNULL},
		{"history_uint", "value", "0", VRL_DB_TYPE_UINT, 0, VRL_DB_FLAG_NOTNULL},
		{"ids", "nextid", nullptr, VRL_DB_TYPE_ID, 0, VRL_DB_FLAG_NOTNULL},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.table) + "." + c.field);

		const vrl_db_field_t *f = DBget_field(DBget_table(c.table), c.field);

		ASSERT_NE(nullptr, f);
		EXPECT_EQ(str(c.default_value), str(f->default_value));
		EXPECT_EQ(c.type, f->type);
		EXPECT_EQ(c.length, f->length);
		// The whole flag value is compared, so a proxy flag that should not be there fails as well
		// as a missing one. items.interfaceid, for example, must have PROXY without NOTNULL.
		EXPECT_EQ(c.flags, f->flags);
	}

	/* the only text, blob and longtext columns */
	std::set<std::string> text;

	// Goes through all tables, so a new column of these types anywhere fails the test. Shorttext
	// is left out on purpose of the condition: its 27 columns are only counted in totals.
	for (const vrl_db_table_t *t : all_tables())
	{
		for (const vrl_db_field_t *f = t->fields; nullptr != f->name; f++)
		{
			if (VRL_DB_TYPE_TEXT == f->type || VRL_DB_TYPE_BLOB == f->type || VRL_DB_TYPE_LONGTEXT == f->type)
				text.insert(std::string(t->table) + "." + f->name);
		}
	}

	// Three text columns, one blob and one longtext, the same numbers as in totals.
	EXPECT_EQ((std::set<std::string>{"alerts.message", "history_log.value", "history_text.value",
			"images.image", "proxy_history.value"}), text);
}

TEST(schema_table, tables_field_by_field)
{
	expect_table("acknowledges", "acknowledgeid", nullptr, {
		{"acknowledgeid", "id", nullptr, "N", ""},
		{"userid", "id", nullptr, "N", "users.userid cascade"},
		{"eventid", "id", nullptr, "N", "events.eventid cascade"},
		{"clock", "int", "0", "N", ""},
		{"message", "char(255)", "", "N", ""},
	});

	// The empty flags of userid and mediatypeid say that an alert may have no user or media type.
	// If one is set and its row is deleted, the alert goes with it.
	expect_table("alerts", "alertid", nullptr, {
		{"alertid", "id", nullptr, "N", ""},
		{"actionid", "id", nullptr, "N", "actions.actionid cascade"},
		{"eventid", "id", nullptr, "N", "events.eventid cascade"},
		{"userid", "id", nullptr, "", "users.userid cascade"},
		{"clock", "int", "0", "N", ""},
		{"mediatypeid", "id", nullptr, "", "media_type.mediatypeid cascade"},
		{"sendto", "char(100)", "", "N", ""},
		{"subject", "char(255)", "", "N", ""},
		{"message", "text", "", "N", ""},
		{"status", "int", "0", "N", ""},
		{"retries", "int", "0", "N", ""},
		{"error", "char(128)", "", "N", ""},
		{"esc_step", "int", "0", "N", ""},
		{"alerttype", "int", "0", "N", ""},
	});

	// The empty record id is given as "", not as null: the helper compares it with EXPECT_STREQ,
	// which treats the two as different.
	expect_table("dbversion", "", nullptr, {
		{"mandatory", "int", "0", "N", ""},
		{"optional", "int", "0", "N", ""},
	});

	expect_table("ids", "table_name,field_name", nullptr, {
		{"table_name", "char(64)", "", "N", ""},
		{"field_name", "char(64)", "", "N", ""},
		{"nextid", "id", nullptr, "N", ""},
	});

	// Everything but the record id goes to the proxy, so a column added to this table needs a
	// decision about its P flag.
	expect_table("interface", "interfaceid", nullptr, {
		{"interfaceid", "id", nullptr, "N", ""},
		{"hostid", "id", nullptr, "N P", "hosts.hostid cascade"},
		{"main", "int", "0", "N P", ""},
		{"type", "int", "0", "N P", ""},
		{"useip", "int", "1", "N P", ""},
		{"ip", "char(64)", "127.0.0.1", "N P", ""},
		{"dns", "char(64)", "", "N P", ""},
		{"port", "char(64)", "10050", "N P", ""},
		{"bulk", "int", "1", "N P", ""},
	});

	// Both links refer to hosts.hostid, so a template is itself a row of hosts. The unique pair
	// keeps the same template from being linked twice to one host, and deleting either side
	// removes the link.
	expect_table("hosts_templates", "hosttemplateid", "hostid,templateid", {
		{"hosttemplateid", "id", nullptr, "N", ""},
		{"hostid", "id", nullptr, "N P", "hosts.hostid cascade"},
		{"templateid", "id", nullptr, "N P", "hosts.hostid cascade"},
	});

	expect_table("history_log", "id", "itemid,id", {
		{"id", "id", nullptr, "N", ""},
		{"itemid", "id", nullptr, "N", "items.itemid cascade"},
		{"clock", "int", "0", "N", ""},
		{"timestamp", "int", "0", "N", ""},
		{"source", "char(64)", "", "N", ""},
		{"severity", "int", "0", "N", ""},
		{"value", "text", "", "N", ""},
		{"logeventid", "int", "0", "N", ""},
		{"ns", "int", "0", "N", ""},
	});

	expect_table("sessions", "sessionid", nullptr, {
		{"sessionid", "char(32)", "", "N", ""},
		{"userid", "id", nullptr, "N", "users.userid cascade"},
		{"lastaccess", "int", "0", "N", ""},
		{"status", "int", "0", "N", ""},
	});

	// The unique key on alias keeps two users from having the same login name. passwd holds 32
	// characters, the length of an MD5 digest in hex.
	expect_table("users", "userid", "alias", {
		{"userid", "id", nullptr, "N", ""},
		{"alias", "char(100)", "", "N", ""},
		{"name", "char(100)", "", "N", ""},
		{"surname", "char(100)", "", "N", ""},
		{"passwd", "char(32)", "", "N", ""},
		{"url", "char(255)", "", "N", ""},
		{"autologin", "int", "0", "N", ""},
		{"autologout", "int", "900", "N", ""},
		{"lang", "char(5)", "en_GB", "N", ""},
		{"refresh", "int", "30", "N", ""},
		{"type", "int", "1", "N", ""},
		{"theme", "char(128)", "default", "N", ""},
		{"attempt_failed", "int", "0", "N", ""},
		{"attempt_ip", "char(39)", "", "N", ""},
		{"attempt_clock", "int", "0", "N", ""},
		{"rows_per_page", "int", "50", "N", ""},
	});

	// The id is of type uint here, whereas history_log above has one of type id.
	expect_table("proxy_history", "id", nullptr, {
		{"id", "uint", nullptr, "N", ""},
		{"itemid", "id", nullptr, "N", "items.itemid cascade"},
		{"clock", "int", "0", "N", ""},
		{"timestamp", "int", "0", "N", ""},
		{"source", "char(64)", "", "N", ""},
		{"severity", "int", "0", "N", ""},
		{"value", "longtext", "", "N", ""},
		{"logeventid", "int", "0", "N", ""},
		{"ns", "int", "0", "N", ""},
		{"state", "int", "0", "N", ""},
		{"lastlogsize", "uint", "0", "N", ""},
		{"mtime", "int", "0", "N", ""},
		{"flags", "int", "0", "N", ""},
	});
}

/* ---- the SQL of the schema tool ---------------------------------------------------- */

TEST(schema_sql, column_types)
{
	// Several schema types share one SQL type: uint and id are both bigint unsigned, text and
	// shorttext are both text. The schema type can therefore not be read back from the database
	// column alone.
	struct
	{
		unsigned char type;
		uint16_t length;
		const char *sql;
	}
	cases[] = {
		{VRL_DB_TYPE_INT, 0, "integer"},
		{VRL_DB_TYPE_CHAR, 255, "varchar(255)"},
		{VRL_DB_TYPE_CHAR, 2048, "varchar(2048)"},
		{VRL_DB_TYPE_FLOAT, 0, "double(16,4)"},
		{VRL_DB_TYPE_BLOB, 0, "longblob"},
		{VRL_DB_TYPE_TEXT, 65535, "text"},
		{VRL_DB_TYPE_UINT, 0, "bigint unsigned"},
		{VRL_DB_TYPE_ID, 0, "bigint unsigned"},
		{VRL_DB_TYPE_SHORTTEXT, 65535, "text"},
		{VRL_DB_TYPE_LONGTEXT, 0, "longtext"},
	};

	for (const auto &c : cases)
	{
		// Only the length and the type are filled in, since the column type has to follow from
		// these two. Name, default, references and flags are the business of other parts of the
		// builder.
		vrl_db_field_t f = {"f", nullptr, nullptr, nullptr, c.length, c.type, 0, 0};

		// The cast makes a failure print the type as a number; an unsigned char would be printed
		// as a character.
		EXPECT_EQ(c.sql, vrl_schema_column_type(&f)) << (int)c.type;
	}
}

// Checks the indexes derived for each table from four sides: names are unique and carry the
// table's name, columns exist, the unique key of the schema is there and is the only unique one,
// and each foreign key has an index that starts with its column.
TEST(schema_sql, indexes_cover_keys_and_references)
{
	for (const vrl_db_table_t *t : all_tables())
	{
		SCOPED_TRACE(t->table);

		std::vector<vrl_schema_index_t> indexes;
		std::string error;

		ASSERT_TRUE(vrl_schema_table_indexes(t, indexes, error)) << error;

		std::set<std::string> names;

		for (const vrl_schema_index_t &i : indexes)
		{
			EXPECT_TRUE(names.insert(i.name).second) << i.name;
			/* an index a foreign key needs is named after its constraint */
			EXPECT_TRUE(0 == i.name.rfind(std::string(t->table) + "_", 0) ||
					0 == i.name.rfind("c_" + std::string(t->table) + "_", 0)) << i.name;
			// The primary key is an index already, so a second one on the same columns would only
			// cost time on every write.
			EXPECT_NE(i.columns, t->recid) << i.name << " repeats the primary key";

			for (const std::string &c : split(i.columns))
				EXPECT_NE(nullptr, DBget_field(t, c.c_str())) << i.name << ": " << c;
		}

		if (nullptr != t->uniq)
		{
			bool found = false;

			// The column list must match as a whole and in order; a unique index on more or other
			// columns would accept duplicates the schema forbids.
			for (const vrl_schema_index_t &i : indexes)
				found = found || (i.unique && i.columns == t->uniq);
			EXPECT_TRUE(found) << "no unique key on " << t->uniq;
		}

		/* only the schema's unique keys are unique: nothing else may refuse rows */
		for (const vrl_schema_index_t &i : indexes)
		{
			if (i.unique)
			{
				// For a table without a unique key str() gives "(null)", which equals no column
				// list, so any unique index on such a table fails here.
				EXPECT_EQ(str(t->uniq), i.columns) << i.name;
			}
		}

		/* the references of tables without constraints need no index of their own */
		for (const vrl_db_field_t *f = t->fields; nullptr != f->name; f++)
		{
			if (nullptr == f->fk_table || !vrl_schema_table_has_foreign_keys(t->table))
				continue;

			// The primary key serves a reference when it starts with that column. Element 0 exists
			// even for an empty record id, where it is "" and matches no field.
			bool covered = split(t->recid)[0] == f->name;

			// Only the first column counts: MariaDB can use an index for a foreign key only if the
			// key's column leads it. An index on (itemid,clock) covers itemid but not clock.
			for (const vrl_schema_index_t &i : indexes)
				covered = covered || split(i.columns)[0] == f->name;
			EXPECT_TRUE(covered) << "reference " << f->name << " has no index";
		}
	}
}

TEST(schema_sql, indexes_the_server_queries_need)
{
	struct
	{
		const char *table, *columns;
		bool unique;
	}
	// Each entry is a full column list in index order, and its uniqueness has to match too. An
	// index with the same columns in another order does not count.
	cases[] = {
		{"history", "itemid,clock", false},
		{"history_uint", "itemid,clock", false},
		{"history_str", "itemid,clock", false},
		{"history_log", "itemid,clock", false},
		{"history_text", "itemid,clock", false},
		{"items", "hostid,key_", true},
		{"events", "source,object,objectid,clock", false},
		{"alerts", "status,retries", false},
		{"escalations", "actionid,triggerid,itemid,escalationid", true},
		{"functions", "triggerid", false},
		{"hosts", "host", false},
		{"hosts", "proxy_hostid", false},
		{"interface", "hostid,type", false},
		{"triggers", "templateid", false},
	};

	for (const auto &c : cases)
	{
		std::vector<vrl_schema_index_t> indexes;
		std::string error;
		bool found = false;

		ASSERT_TRUE(vrl_schema_table_indexes(DBget_table(c.table), indexes, error)) << error;

		for (const vrl_schema_index_t &i : indexes)
			found = found || (i.columns == c.columns && i.unique == c.unique);
		EXPECT_TRUE(found) << c.table << " (" << c.columns << ")";
	}

	/* functions are looked up by item as well */
	std::vector<vrl_schema_index_t> indexes;
	std::string error;
	bool found = false;

	ASSERT_TRUE(vrl_schema_table_indexes(DBget_table("functions"), indexes, error));
	// Only the leading column is looked at, since any index that starts with itemid serves a
	// lookup by item.
	for (const vrl_schema_index_t &i : indexes)
		found = found || "itemid" == split(i.columns)[0];
	EXPECT_TRUE(found);
}

TEST(schema_sql, foreign_keys)
{
	// Tables that are created without constraints although their fields name targets. Their rows
	// can be written without a check that the target still exists, and deleting the target does
	// not delete them.
	const std::set<std::string> without = {"history", "history_uint", "history_str", "history_log",
			"history_text", "trends", "trends_uint", "proxy_history", "escalations"};
	int total = 0, cascade = 0;

	for (const vrl_db_table_t *t : all_tables())
	{
		SCOPED_TRACE(t->table);

		std::vector<vrl_schema_fk_t> fks = vrl_schema_table_foreign_keys(t);
		std::set<std::string> names;
		int refs = 0;

		for (const vrl_db_field_t *f = t->fields; nullptr != f->name; f++)
			refs += nullptr != f->fk_table;

		EXPECT_EQ(0 == without.count(t->table), vrl_schema_table_has_foreign_keys(t->table));
		// A table either gets a constraint for each of its references or none at all; nothing in
		// between is accepted.
		EXPECT_EQ(0 == without.count(t->table) ? refs : 0, (int)fks.size());

		for (const vrl_schema_fk_t &fk : fks)
		{
			EXPECT_TRUE(names.insert(fk.name).second) << fk.name;
			// rfind with position 0 can match at the very start only, so a result of 0 means that
			// the name begins with this prefix.
			EXPECT_EQ(0u, fk.name.rfind(std::string("c_") + t->table + "_", 0)) << fk.name;
			ASSERT_NE(nullptr, fk.field->fk_table);
			total++;
			cascade += 0 != (fk.field->fk_flags & VRL_DB_FK_CASCADE_DELETE);
		}
	}

	/* every reference but the eight item references of the history and trend tables and
	 * the five of escalations */
	EXPECT_EQ(170 - 13, total);
	// The same 13 is taken off because all of the references left out are cascading ones, which
	// leaves 157 constraints, 120 of them with cascade.
	EXPECT_EQ(133 - 13, cascade);

	/* the constraint names later upgrades drop and recreate */
	std::map<std::string, std::string> names;

	// The upgrade builds a constraint name from the table and a number, as in c_httptest_1. The
	// names of a newly created database have to agree with that, or a patch that drops a key by
	// its number would miss it.
	for (const char *table : {"httptest", "screens", "slideshows", "sysmaps"})
	{
		for (const vrl_schema_fk_t &fk : vrl_schema_table_foreign_keys(DBget_table(table)))
			names[fk.name] = fk.field->name;
	}

	// A name that is not in the map gives an empty string, so a missing constraint fails the
	// comparison instead of throwing.
	EXPECT_EQ("applicationid", names["c_httptest_1"]);
	EXPECT_EQ("hostid", names["c_httptest_2"]);
	EXPECT_EQ("templateid", names["c_httptest_3"]);
	EXPECT_EQ("templateid", names["c_screens_1"]);
	EXPECT_EQ("userid", names["c_screens_3"]);
	EXPECT_EQ("userid", names["c_slideshows_3"]);
	EXPECT_EQ("userid", names["c_sysmaps_3"]);
}

TEST(schema_sql, md5_digest)
{
	// MD5 adds one byte and an 8 byte length and fills up to blocks of 64. With 55 bytes that is
	// 55 + 1 + 8 = 64, exactly one block; with 56 it spills into a second; with 64 the text fills
	// a block and the padding needs another.
	const std::pair<std::string, std::string> cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"a", "0cc175b9c0f1b6a831c399e269772661"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
		{"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
		{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
		{"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
				"57edf4a22be3c955ac49da2e2107b67a"},
		/* 55, 56 and 64 bytes: the padding edges */
		{std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
		{std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
		{std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
	};

	for (const auto &[text, digest] : cases)
		EXPECT_EQ(digest, vrl_schema_md5_hex(text)) << text.size() << " bytes";
}

TEST(schema_sql, whole_text)
{
	std::string sql, error;
	// The quote and the backslash are characters that would need escaping if the password itself
	// got into the SQL.
	const std::string password = "s3cr'et\\pass";

	ASSERT_TRUE(vrl_schema_sql(password, sql, error)) << error;

	size_t creates = 0;

	// The step past each hit keeps the search from finding the same place again, and the
	// assignment in the condition ends the loop when nothing more is found.
	for (size_t pos = 0; std::string::npos != (pos = sql.find("create table ", pos)); pos++)
		creates++;
	EXPECT_EQ(113u, creates);

	/* the password is stored as its digest and never in the clear */
	EXPECT_EQ(std::string::npos, sql.find("s3cr"));
	EXPECT_NE(std::string::npos, sql.find("'" + vrl_schema_md5_hex(password) + "'"));

	/* every foreign key comes after the last table */
	EXPECT_LT(sql.rfind("create table "), sql.find("foreign key"));

	// A new database starts at the version of the last patch, 3000000, so no upgrade patch is left
	// to run on it.
	EXPECT_NE(std::string::npos,
			sql.find("insert into `dbversion` (`mandatory`,`optional`) values (3000000,3000000);"));

	/* every column with a stored default carries it, text columns too */
	EXPECT_NE(std::string::npos, sql.find("\t`message` text default '' not null"));
	EXPECT_NE(std::string::npos, sql.find("\t`image` longblob default '' not null"));
	EXPECT_NE(std::string::npos, sql.find("\t`work_period` varchar(100) default '1-5,00:00-24:00' not null"));
	// The comma right after the type shows that a nullable column without a default gets neither
	// clause.
	EXPECT_NE(std::string::npos, sql.find("\t`templateid` bigint unsigned,"));
}

TEST(schema_sql, list_columns)
{
	// One line per field, with tabs between table, field, type, length, default and a last value
	// that is 1 for not null and 0 for nullable. A field without a default shows \N, which keeps
	// it apart from an empty default.
	std::string list = vrl_schema_list_columns();
	size_t lines = 0;

	for (char c : list)
		lines += '\n' == c;

	// One line for each of the 926 fields counted in totals, so there is no heading line.
	EXPECT_EQ(926u, lines);
	// The line ends at both sides of the searched text make it match a complete line, not a part
	// of a longer one.
	EXPECT_NE(std::string::npos, list.find("\ninterface\tip\tchar\t64\t127.0.0.1\t1\n"));
	EXPECT_NE(std::string::npos, list.find("\nitems\ttemplateid\tid\t0\t\\N\t0\n"));
	EXPECT_NE(std::string::npos, list.find("\nconfig\tdefault_theme\tchar\t128\tblue-theme\t1\n"));
}

/* the test helpers load exactly this SQL: check them against the real database */
TEST(schema_sql, loads_into_mariadb)
{
	const std::string db = vrl_test_db_name("unit_schema");
	std::string out;

	ASSERT_TRUE(vrl_test_create_database(db));

	EXPECT_TRUE(vrl_test_run_sql("select count(*) from information_schema.tables where table_schema='" + db +
			"';\nselect mandatory, optional from dbversion;\n"
			"select alias, type, passwd from users;\n", db, &out));
	// Each row is a line with tabs between its columns: 113 tables, both version numbers, and the
	// one user, of type 3, whose password is stored as the digest.
	EXPECT_EQ("113\n3000000\t3000000\nAdmin\t3\t" + vrl_schema_md5_hex("vorlan") + "\n", out);

	/* a history row never fails for a deleted item, an item row needs its host */
	EXPECT_TRUE(vrl_test_run_sql("insert into history (itemid,clock,value,ns) values (424242,1,1.5,0);", db));
	// Host 99 does not exist, so the foreign key on hostid has to refuse the row. The history row
	// above was accepted for an unknown item because that table has no constraints.
	EXPECT_FALSE(vrl_test_run_sql("insert into items (itemid,hostid,params,description) values (1,99,'','');", db));

	ASSERT_TRUE(vrl_test_drop_database(db));
	// No database is selected for this call, since the one used so far has just been dropped. The
	// empty output shows that it is gone.
	EXPECT_TRUE(vrl_test_run_sql("show databases like '" + db + "';", "", &out));
	EXPECT_EQ("", out);
}
