// SQL text builders and batched inserts: the exact shapes of id-list and string
// conditions, chunked execution, the optional-id helpers, batched INSERT statements (one
// row, missing text columns, ids, overflow into several statements, cut texts), and a
// round trip of awkward texts through inserts, selects and LIKE conditions.
#include "dbtest_util.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

using testing::ExitedWithCode;
using testing::HasSubstr;

namespace
{
std::string condition(const std::vector<uint64_t> &ids, const char *field = "itemid")
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	// Writing an empty text first allocates the buffer, so the string below can be built even when
	// the id list is empty and the condition adds nothing.
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "");
	DBadd_condition_alloc(&sql, &sql_alloc, &sql_offset, field, ids.data(), (int)ids.size());

	std::string result(sql, sql_offset);

	vrl_free(sql);

	return result;
}

std::string str_condition(const std::vector<std::string> &values)
{
	// These pointers borrow the characters of values, which outlives the call that reads them.
	std::vector<const char *> pointers;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	for (const auto &v : values)
		pointers.push_back(v.c_str());

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "");
	DBadd_str_condition_alloc(&sql, &sql_alloc, &sql_offset, "name", pointers.data(), (int)pointers.size());

	std::string result(sql, sql_offset);

	vrl_free(sql);

	return result;
}

/* every other id from first: no two are consecutive */
std::vector<uint64_t> sparse(uint64_t first, int n)
{
	std::vector<uint64_t> ids;

	// The step of 2 keeps the builder from folding ids into a "between" range, so the lists split
	// purely by length. For example sparse(1, 2000) runs 1, 3, 5 up to 3999.
	for (int i = 0; i < n; i++)
		ids.push_back(first + 2 * (uint64_t)i);

	return ids;
}

std::string in_list(const std::vector<uint64_t> &ids, size_t from, size_t n)
{
	// Unlike the builder's output this has no leading space, and a single id is also written as a
	// list; callers add the space, brackets and "or" around it.
	std::string s = "itemid in (";

	for (size_t i = from; i < from + n; i++)
		s += (i == from ? "" : ",") + std::to_string(ids[i]);

	return s + ")";
}

/* the statements sent while the capture ran, as the debug log shows them */
std::vector<std::string> sent_statements(const std::string &log)
{
	std::vector<std::string> statements;
	// The marker matches statements logged at transaction level 1, so work has to run between
	// DBbegin and DBcommit to be seen here. Both of those show up as entries too.
	std::string marker = "DEBUG: query [txnlev:1] [";

	for (size_t pos = log.find(marker); std::string::npos != pos; pos = log.find(marker, pos + 1))
	{
		// The end is a bracket followed by a newline, because a newline alone also occurs inside a
		// text of several statements.
		size_t start = pos + marker.size(), end = log.find("]\n", start);

		statements.push_back(log.substr(start, end - start));
	}

	return statements;
}
}  // namespace

/* ---- conditions (no database) ----------------------------------------------------------- */

TEST(db_condition, id_lists)
{
	struct
	{
		std::vector<uint64_t> ids;
		const char *expected;
	}
	// Five consecutive ids become a range, four stay in a list. Ranges are written first and the
	// leftover ids after them, so 7 and 20 around 10 to 14 end up together behind the range. One
	// leftover is written with "=", and several parts are put in brackets so that a condition next
	// to them cannot bind to just one part.
	cases[] = {
		{{3}, " itemid=3"},
		{{1, 2}, " itemid in (1,2)"},
		{{1, 2, 3, 4}, " itemid in (1,2,3,4)"},
		{{1, 2, 3, 4, 5}, " itemid between 1 and 5"},
		{{1, 2, 3, 4, 5, 7, 9}, " (itemid between 1 and 5 or itemid in (7,9))"},
		{{1, 2, 3, 4, 5, 9}, " (itemid between 1 and 5 or itemid=9)"},
		{{1, 2, 3, 4, 5, 10, 11, 12, 13, 14}, " (itemid between 1 and 5 or itemid between 10 and 14)"},
		{{7, 10, 11, 12, 13, 14, 20}, " (itemid between 10 and 14 or itemid in (7,20))"},
		{{18446744073709551614u, 18446744073709551615u}, " itemid in (18446744073709551614,18446744073709551615)"},
		{{}, ""},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.expected, condition(c.ids)) << testing::PrintToString(c.ids);
}

TEST(db_condition, long_lists_split_every_950_ids)
{
	// The ids are odd numbers, id number i being 1 + 2 * i: ids[950] is 1901 and ids[1900] is
	// 3801, the first ids of the second and the third list.
	std::vector<uint64_t> ids = sparse(1, 2000);

	EXPECT_EQ(" " + in_list(ids, 0, 950), condition(std::vector<uint64_t>(ids.begin(), ids.begin() + 950)));
	EXPECT_EQ(" (" + in_list(ids, 0, 950) + " or itemid in (" + std::to_string(ids[950]) + "))",
			condition(std::vector<uint64_t>(ids.begin(), ids.begin() + 951)))
			<< "one id after a full list is still written as a list";
	// 2000 ids split into 950, 950 and 100, joined by "or" inside one pair of brackets.
	EXPECT_EQ(" (" + in_list(ids, 0, 950) + " or " + in_list(ids, 950, 950) + " or " + in_list(ids, 1900, 100) +
			")", condition(ids));
	EXPECT_EQ(" (" + in_list(ids, 0, 950) + " or " + in_list(ids, 950, 950) + " or itemid in (" +
			std::to_string(ids[1900]) + "))", condition(std::vector<uint64_t>(ids.begin(), ids.begin() + 1901)));

	/* a range next to a long list */
	std::vector<uint64_t> mixed = sparse(1000, 951);

	// Id n is inserted at position n - 1, which keeps the list ascending: 1 to 5, then 1000, 1002
	// and so on up to 2900.
	for (uint64_t id = 1; id <= 5; id++)
		mixed.insert(mixed.begin() + (int)id - 1, id);

	std::string text = condition(mixed);

	EXPECT_EQ(0u, text.find(" (itemid between 1 and 5 or itemid in (1000,"));
	// The five ids of the range do not count towards the 950 of a list. The first list therefore
	// holds 1000 to 2898, and 2900, the 951st sparse id, starts the next one.
	EXPECT_NE(std::string::npos, text.find(") or itemid in (2900))"));
}

TEST(db_condition, string_lists_and_optional_ids)
{
	// The quote is escaped with a backslash, and a backslash is doubled, so a value that ends in
	// one cannot swallow its closing quote.
	EXPECT_EQ(" name='o\\'k'", str_condition({"o'k"}));
	EXPECT_EQ(" name in ('a','b\\\\')", str_condition({"a", "b\\"}));
	EXPECT_EQ("", str_condition({}));

	std::vector<std::string> many;

	// One string more than a list holds: h0 to h949 fill the first list and h950 stands alone in
	// the second, still written with "in".
	for (int i = 0; i < 951; i++)
		many.push_back("h" + std::to_string(i));

	std::string text = str_condition(many);

	EXPECT_EQ(0u, text.find(" (name in ('h0','h1',"));
	EXPECT_NE(std::string::npos, text.find(",'h949') or name in ('h950'))"));
	EXPECT_EQ(text.size() - 1, text.rfind(')'));

	EXPECT_STREQ("null", DBsql_id_ins(0));
	// The comparison brings its own operator, since a null id needs "is null" where another needs
	// "=". Callers append the result directly to the column name.
	EXPECT_STREQ(" is null", DBsql_id_cmp(0));
	EXPECT_STREQ("=5", DBsql_id_cmp(5));

	/* four results of DBsql_id_ins stay valid together */
	char buf[128];

	// The four pointers are obtained before the format reads any of them, so a single shared
	// buffer would print the same number four times.
	vrl_snprintf(buf, sizeof(buf), "%s,%s,%s,%s", DBsql_id_ins(1), DBsql_id_ins(22), DBsql_id_ins(0),
			DBsql_id_ins(18446744073709551615u));
	EXPECT_STREQ("1,22,null,18446744073709551615", buf);
}

/* ---- execution against the database ----------------------------------------------------- */

class db_sql : public vrl_db_fixture
{
protected:
	void SetUp() override
	{
		vrl_db_fixture::SetUp();
		// Clearing ids makes generated ids start over, which lets a test below expect id 1 for its
		// first history_text row.
		ASSERT_TRUE(vrl_dbtest_sql("delete from ids; delete from history_text; delete from history_str;"
				" delete from history; delete from history_uint; delete from hosts", dbname));
	}
};

TEST_F(db_sql, multiple_query_runs_over_chunks)
{
	std::vector<uint64_t> ids = sparse(1, 2000);
	std::string values;
	vrl_vector_uint64_t v;

	for (uint64_t id : ids)
		values += (values.empty() ? "(" : ",(") + std::to_string(id) + ",1,'x')";
	// Itemid 2 lies between the odd ids that get deleted, so a condition that reached beyond the
	// given ids would remove this row as well.
	values += ",(2,1,'keep')";

	ASSERT_TRUE(vrl_dbtest_sql("insert into history_str (itemid,clock,value) values " + values, dbname));

	vrl_vector_uint64_create(&v);

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

		DBbegin();
		EXPECT_EQ(SUCCEED, DBexecute_multiple_query("delete from history_str where", "itemid", &v));
		DBcommit();
		EXPECT_EQ(0, vrl_dbtest_count(log.text(), "delete from")) << "nothing is sent for no ids";
	}

	vrl_vector_uint64_reserve(&v, ids.size());
	for (uint64_t id : ids)
		vrl_vector_uint64_append(&v, id);

	{
		// A capture of its own keeps the begin and commit of the empty run above out of the list
		// of sent statements.
		vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

		DBbegin();
		EXPECT_EQ(SUCCEED, DBexecute_multiple_query("delete from history_str where", "itemid", &v));
		DBcommit();

		std::vector<std::string> sent = sent_statements(log.text());

		ASSERT_EQ(3u, sent.size());  /* begin, the deletes, commit */
		// The three chunks of 950, 950 and 100 ids travel as one text in a single round trip, each
		// with the full query head and its own semicolon.
		EXPECT_EQ("delete from history_str where " + in_list(ids, 0, 950) + ";\n"
				"delete from history_str where " + in_list(ids, 950, 950) + ";\n"
				"delete from history_str where " + in_list(ids, 1900, 100) + ";\n", sent[1]);
	}

	EXPECT_EQ("keep", vrl_dbtest_value("select value from history_str", dbname));
	vrl_vector_uint64_destroy(&v);
}

TEST_F(db_sql, insert_one_row_takes_one_id_and_fills_text_columns)
{
	vrl_db_insert_t db_insert;
	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	DBbegin();
	// The value column is left out on purpose: the statement checked below has it added at the end
	// with an empty text.
	vrl_db_insert_prepare(&db_insert, "history_text", "id", "itemid", "clock", "ns", nullptr);
	// The values go in as variable arguments, so ids need the cast to 64 bits; a plain 0 would be
	// passed as an int. This 0 for id is a placeholder.
	vrl_db_insert_add_values(&db_insert, (uint64_t)0, (uint64_t)5, 100, 7);
	// Called after the rows are added, this replaces the placeholder with a generated id, seen as
	// 1 in the statement below.
	vrl_db_insert_autoincrement(&db_insert, "id");
	EXPECT_EQ(SUCCEED, vrl_db_insert_execute(&db_insert));
	vrl_db_insert_clean(&db_insert);

	vrl_db_insert_prepare(&db_insert, "hosts", "hostid", "proxy_hostid", "host", "status", nullptr);
	// An id of 0 is written as null for proxy_hostid. The host ends in a backslash, which must be
	// doubled to keep the closing quote intact.
	vrl_db_insert_add_values(&db_insert, (uint64_t)10, (uint64_t)0, "o'k\\", 3);
	EXPECT_EQ(SUCCEED, vrl_db_insert_execute(&db_insert));
	vrl_db_insert_clean(&db_insert);

	vrl_db_insert_prepare(&db_insert, "history", "itemid", "clock", "value", "ns", nullptr);
	vrl_db_insert_add_values(&db_insert, (uint64_t)5, 100, 1.5, 0);
	vrl_db_insert_add_values(&db_insert, (uint64_t)5, 101, -0.25, 999999999);
	EXPECT_EQ(SUCCEED, vrl_db_insert_execute(&db_insert));
	vrl_db_insert_clean(&db_insert);

	/* no rows: no statement */
	vrl_db_insert_prepare(&db_insert, "history", "itemid", "clock", "value", "ns", nullptr);
	EXPECT_EQ(SUCCEED, vrl_db_insert_execute(&db_insert));
	vrl_db_insert_clean(&db_insert);
	DBcommit();

	std::vector<std::string> sent = sent_statements(log.text());

	// The count is a lower bound and the inserts are searched for anywhere in the list, so other
	// statements sent in between do not matter.
	ASSERT_LE(4u, sent.size());
	EXPECT_THAT(sent, testing::Contains("insert into history_text (id,itemid,clock,ns,value) values (1,5,100,7,'');\n"));
	EXPECT_THAT(sent, testing::Contains("insert into hosts (hostid,proxy_hostid,host,status,description) values"
			" (10,null,'o\\'k\\\\',3,'');\n"));
	EXPECT_THAT(sent, testing::Contains("insert into history (itemid,clock,value,ns) values (5,100,1.500000,0),"
			"(5,101,-0.250000,999999999);\n"));
	// Looks for an insert head without a tuple, which is what a batch with no rows must not
	// produce.
	EXPECT_EQ(0, vrl_dbtest_count(log.text(), "[insert into history (itemid,clock,value,ns) values ;"));

	// The two adjacent tabs enclose the empty value, so the text column holds an empty string.
	EXPECT_EQ("1\t5\t100\t\t7\n", [&] {
		std::string out;
		vrl_dbtest_sql("select id,itemid,clock,value,ns from history_text", dbname, &out);
		return out;
	}());
	vrl_db_result_t result = DBselect("select host from hosts where hostid=10 and proxy_hostid is null");
	vrl_db_row_t row = DBfetch(result);

	ASSERT_NE(nullptr, row);
	EXPECT_STREQ("o'k\\", row[0]);
	DBfree_result(result);
	// The table of ids keeps the last id handed out, not the next free one: one row was inserted
	// and the entry is 1.
	EXPECT_EQ("1", vrl_dbtest_value("select nextid from ids where table_name='history_text'", dbname));
}

TEST_F(db_sql, insert_appended_to_a_text_goes_in_its_round_trip_with_numbers_as_printf_writes_them)
{
	static const int ints[] = {0, -1, 7, INT_MIN, INT_MAX};
	static const uint64_t uints[] = {0, 1, 4294967296u, 18446744073709551615u};
	/* what printf rounds, the smallest and the largest of the value column */
	static const double dbls[] = {0.0, -0.0, 1.5, -0.25, 0.0000005, 0.0000015, 99999999999.9999995, -123456.7890125,
			1e-320, 999999999999.4};
	vrl_db_insert_t db_insert;
	std::string expected = "update hosts set status=1 where hostid=1;\n";
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	char cell[512];

	// The buffer starts with an unrelated statement, which shows that the inserts are added behind
	// existing text and leave it unchanged.
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, expected.c_str());

	vrl_db_insert_prepare(&db_insert, "history", "itemid", "clock", "value", "ns", nullptr);
	expected += "insert into history (itemid,clock,value,ns) values ";

	for (size_t i = 0; i < sizeof(dbls) / sizeof(dbls[0]); i++)
	{
		// The ten doubles cycle through the five integers twice, so the ns column also gets
		// INT_MIN and INT_MAX.
		const int ns = ints[i % (sizeof(ints) / sizeof(ints[0]))];

		vrl_db_insert_add_values(&db_insert, (uint64_t)(i + 1), (int)i, dbls[i], ns);
		// The formatted cell is the reference, so the insert must match printf to the last digit,
		// including its rounding and the sign of -0.0. The comma goes before each tuple except the
		// first.
		vrl_snprintf(cell, sizeof(cell), "%s(" VRL_FS_UI64 ",%d," VRL_FS_DBL ",%d)", 0 == i ? "" : ",",
				(uint64_t)(i + 1), (int)i, dbls[i], ns);
		expected += cell;
	}

	expected += ";\n";
	EXPECT_EQ(SUCCEED, vrl_db_insert_append(&db_insert, &sql, &sql_alloc, &sql_offset));
	vrl_db_insert_clean(&db_insert);

	vrl_db_insert_prepare(&db_insert, "history_uint", "itemid", "clock", "value", "ns", nullptr);
	expected += "insert into history_uint (itemid,clock,value,ns) values ";

	for (size_t i = 0; i < sizeof(uints) / sizeof(uints[0]); i++)
	{
		// The index of uints is used for ints as well, so uints must not grow longer than ints.
		vrl_db_insert_add_values(&db_insert, (uint64_t)(i + 1), ints[i], uints[i], 0);
		vrl_snprintf(cell, sizeof(cell), "%s(" VRL_FS_UI64 ",%d," VRL_FS_UI64 ",0)", 0 == i ? "" : ",",
				(uint64_t)(i + 1), ints[i], uints[i]);
		expected += cell;
	}

	expected += ";\n";
	EXPECT_EQ(SUCCEED, vrl_db_insert_append(&db_insert, &sql, &sql_alloc, &sql_offset));
	vrl_db_insert_clean(&db_insert);

	/* nothing is sent on the way: the caller sends the whole text */
	EXPECT_EQ(expected, std::string(sql, sql_offset));

	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	DBbegin();
	// The text goes through "%s" so that nothing in it is read as a format. The update in front
	// matches no row, hosts being empty, so the positive result comes from the inserts.
	EXPECT_LT(0, DBexecute("%s", sql));
	DBcommit();
	vrl_free(sql);

	std::vector<std::string> sent = sent_statements(log.text());

	ASSERT_EQ(3u, sent.size());  /* begin, the text, commit */
	EXPECT_EQ(expected, sent[1]);
	EXPECT_EQ("10", vrl_dbtest_value("select count(*) from history", dbname));
	EXPECT_EQ("18446744073709551615", vrl_dbtest_value("select max(value) from history_uint", dbname));
}

TEST_F(db_sql, insert_overflows_into_statements_with_the_full_head)
{
	const std::string head = "insert into history_str (itemid,clock,value,ns) values ";
	const int rows = 30000;
	// The length of one tuple with its comma, 35 bytes. It holds for every row because the itemids
	// 100000 to 129999 have six digits each.
	const size_t tuple = strlen("(100000,1000000000,'abcdefghij',0),");
	vrl_db_insert_t db_insert;

	vrl_db_insert_prepare(&db_insert, "history_str", "itemid", "clock", "value", "ns", nullptr);

	for (int i = 0; i < rows; i++)
		vrl_db_insert_add_values(&db_insert, (uint64_t)(100000 + i), 1000000000, "abcdefghij", 0);

	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	DBbegin();
	EXPECT_EQ(SUCCEED, vrl_db_insert_execute(&db_insert));
	DBcommit();
	vrl_db_insert_clean(&db_insert);

	/* a statement is sent once a tuple takes it past 262144 bytes */
	size_t per_statement = (VRL_DB_MAX_SQL_SIZE - head.size()) / tuple + 1;
	// The division rounds up. The head is 55 bytes long, so 7488 tuples reach 262135 bytes and one
	// more passes the limit, giving 7489 rows per statement. Four statements carry 29956 rows and
	// a fifth takes the last 44.
	size_t statements = (rows + per_statement - 1) / per_statement;
	std::string text = log.text();

	// Every itemid here begins with 1, so the head followed by "(1" matches each statement once,
	// whatever row it starts with.
	EXPECT_EQ((int)statements, vrl_dbtest_count(text, "DEBUG: query [txnlev:1] [" + head + "(100000,") +
			vrl_dbtest_count(text, "DEBUG: query [txnlev:1] [" + head + "(1") -
			vrl_dbtest_count(text, "DEBUG: query [txnlev:1] [" + head + "(100000,"));
	EXPECT_EQ(1, vrl_dbtest_count(text, "DEBUG: query [txnlev:1] [" + head + "(100000,1000000000,'abcdefghij',0),"));
	// The second statement must start with itemid 107489, directly after the last row of the
	// first, so no row is lost or repeated at the seam.
	EXPECT_EQ(1, vrl_dbtest_count(text, "DEBUG: query [txnlev:1] [" + head + "(" +
			std::to_string(100000 + per_statement) + ",1000000000,'abcdefghij',0),"));
	EXPECT_EQ(0, vrl_dbtest_count(text, "[V3005]"));
	EXPECT_EQ(std::to_string(rows), vrl_dbtest_value("select count(*) from history_str", dbname));
	EXPECT_EQ(std::to_string(100000 + rows - 1), vrl_dbtest_value("select max(itemid) from history_str", dbname));
}

TEST_F(db_sql, insert_cuts_texts_to_the_column)
{
	std::string e_acute, emoji;
	vrl_db_insert_t db_insert;

	for (int i = 0; i < 300; i++)
		e_acute += "\xc3\xa9";
	for (int i = 0; i < 20000; i++)
		emoji += "\xf0\x9f\x98\x80";  /* 80000 bytes */

	DBbegin();
	vrl_db_insert_prepare(&db_insert, "history_str", "itemid", "clock", "value", "ns", nullptr);
	/* 300 characters into varchar(255); a quote right at the cut keeps its escape */
	vrl_db_insert_add_values(&db_insert, (uint64_t)1, 1, e_acute.c_str(), 0);
	// The temporary string is gone after this line while the insert is executed later, so the row
	// cannot depend on the caller's memory.
	vrl_db_insert_add_values(&db_insert, (uint64_t)2, 1, (std::string(254, 'a') + "'b").c_str(), 0);
	EXPECT_EQ(SUCCEED, vrl_db_insert_execute(&db_insert));
	vrl_db_insert_clean(&db_insert);

	/* a "text" column holds 65535 bytes: multibyte text is cut on a character boundary */
	vrl_db_insert_prepare(&db_insert, "history_text", "id", "itemid", "clock", "value", "ns", nullptr);
	vrl_db_insert_add_values(&db_insert, (uint64_t)1, (uint64_t)1, 1, emoji.c_str(), 0);
	vrl_db_insert_add_values(&db_insert, (uint64_t)2, (uint64_t)1, 1, std::string(70000, 'x').c_str(), 0);
	EXPECT_EQ(SUCCEED, vrl_db_insert_execute(&db_insert));
	vrl_db_insert_clean(&db_insert);
	EXPECT_EQ(SUCCEED, DBtxn_status());
	DBcommit();

	// The varchar limit counts characters, not bytes: 255 of the 300 two-byte characters remain,
	// which is 510 bytes.
	EXPECT_EQ("255 510", vrl_dbtest_value("select concat(char_length(value),' ',length(value)) from history_str"
			" where itemid=1", dbname));
	// The 254 letters and the quote fill the 255 characters. The backslash that escapes the quote
	// in the statement is not counted, so just the b is dropped.
	EXPECT_EQ(std::string(254, 'a') + "'", vrl_dbtest_value("select value from history_str where itemid=2", dbname));
	// 65535 bytes hold 16383 four-byte characters, 65532 bytes in all; the three bytes left over
	// are too few for another one.
	EXPECT_EQ("16383 65532", vrl_dbtest_value("select concat(char_length(value),' ',length(value)) from"
			" history_text where id=1", dbname));
	EXPECT_EQ("65535", vrl_dbtest_value("select length(value) from history_text where id=2", dbname));
}

TEST_F(db_sql, insert_misuse_stops_the_process)
{
	vrl_db_insert_t db_insert;
	// EXPECT_EXIT runs its statement in a child process, so the exit does not end the test run and
	// each check starts from the parent's unchanged state.
	const char *impossible = "ERROR \\[file:.*,line:[0-9]+\\] Something impossible has just happened.";

	EXPECT_EXIT(vrl_db_insert_prepare(&db_insert, "nosuch", "itemid", nullptr), ExitedWithCode(1), impossible);
	EXPECT_EXIT(vrl_db_insert_prepare(&db_insert, "history", "itemid", "nosuch", nullptr), ExitedWithCode(1),
			impossible);
	// A column list that ends at once is refused too: at least one column has to be named.
	EXPECT_EXIT(vrl_db_insert_prepare(&db_insert, "history", nullptr), ExitedWithCode(1), impossible);
	EXPECT_EXIT({
		vrl_db_insert_prepare(&db_insert, "history", "itemid", "clock", nullptr);
		vrl_db_insert_autoincrement(&db_insert, "clock");
	}, ExitedWithCode(1), impossible);
	// Two columns are prepared but one value is handed over; the number of values must match the
	// number of columns.
	EXPECT_EXIT({
		vrl_db_value_t value;
		const vrl_db_value_t *values[] = {&value};

		value.ui64 = 1;
		vrl_db_insert_prepare(&db_insert, "history", "itemid", "clock", nullptr);
		vrl_db_insert_add_values_dyn(&db_insert, values, 1);
	}, ExitedWithCode(1), impossible);
	EXPECT_EXIT(vrl_db_insert_prepare(&db_insert, "images", "imageid", "image", nullptr);
			vrl_db_insert_add_values(&db_insert, (uint64_t)1, "x"), ExitedWithCode(1), impossible);
}

/* ---- awkward texts through the whole path ------------------------------------------------ */

TEST_F(db_sql, escaping_round_trip)
{
	// Some texts begin with others, such as "100% _done_" with "100", and the empty one is a
	// prefix of all 16, so the prefix search below has to return several rows for them. A text's
	// position plus 1 is its itemid.
	const std::vector<std::string> texts = {
		"it's",
		"back\\slash",
		"\\'",
		"end\\",
		"'; delete from hosts; -- ",
		"\\'; delete from hosts; -- ",
		"ctl\x01\x02\x1b\x1f\x7f",
		"line\nbreak\r\ttab",
		"emoji \xf0\x9f\x98\x80 and \xf0\x9f\x8c\x8d",
		"100% _done_",
		"100",
		"_",
		"%",
		"!bang!",
		"",
		"x\"y`z",
	};

	/* one by one through DBexecute, all together through a batched insert */
	vrl_db_insert_t db_insert;

	DBbegin();
	vrl_db_insert_prepare(&db_insert, "history_text", "id", "itemid", "clock", "value", "ns", nullptr);

	for (size_t i = 0; i < texts.size(); i++)
	{
		char *esc = DBdyn_escape_string(texts[i].c_str());

		EXPECT_EQ(1, DBexecute("insert into history_str (itemid,clock,value,ns) values (" VRL_FS_UI64 ",0,'%s',0)",
				(uint64_t)i + 1, esc)) << i;
		vrl_free(esc);
		// The raw text is passed here, unlike the escaped copy above: the batched insert does its
		// own escaping, and escaping twice would store extra backslashes.
		vrl_db_insert_add_values(&db_insert, (uint64_t)i + 1, (uint64_t)i + 1, 0, texts[i].c_str(), 0);
	}

	EXPECT_EQ(SUCCEED, vrl_db_insert_execute(&db_insert));
	vrl_db_insert_clean(&db_insert);
	EXPECT_EQ(SUCCEED, DBtxn_status());
	DBcommit();

	for (const char *table : {"history_str", "history_text"})
	{
		vrl_db_result_t result = DBselect("select itemid,value from %s order by itemid", table);
		vrl_db_row_t row;
		size_t n = 0;

		while (nullptr != (row = DBfetch(result)))
		{
			size_t i = std::stoul(row[0]) - 1;

			// Stops before a row with an unexpected itemid could index past the end of texts.
			ASSERT_LT(i, texts.size());
			EXPECT_EQ(texts[i], row[1]) << table << " " << i;
			n++;
		}

		DBfree_result(result);
		// The loop compares just the rows that come back, so this count is what notices a missing
		// one.
		EXPECT_EQ(texts.size(), n) << table;
	}

	EXPECT_EQ("0", vrl_dbtest_value("select count(*) from hosts where 0", dbname));

	/* LIKE with the "!" escape finds exactly the texts that begin with the pattern */
	for (const std::string &pattern : texts)
	{
		char *esc = DBdyn_escape_like_pattern(pattern.c_str());
		// The doubled percent sign becomes the single wildcard after the escaped pattern. Without
		// the escape the pattern "_" would match any text that is not empty instead of the one
		// that begins with it.
		vrl_db_result_t result = DBselect("select itemid from history_str where value like '%s%%' escape '!'"
				" order by itemid", esc);
		vrl_db_row_t row;
		std::vector<size_t> found, expected;

		// The pattern is already part of the executed query, so it can be freed before the rows
		// are fetched.
		vrl_free(esc);

		while (nullptr != (row = DBfetch(result)))
			found.push_back(std::stoul(row[0]) - 1);

		DBfree_result(result);

		for (size_t i = 0; i < texts.size(); i++)
		{
			// For a text shorter than the pattern the comparison covers what there is and reports
			// a difference. The pattern "100" expects positions 9 and 10, in the same ascending
			// order in which the query returns them.
			if (0 == texts[i].compare(0, pattern.size(), pattern))
				expected.push_back(i);
		}

		EXPECT_EQ(expected, found) << "pattern \"" << pattern << "\"";
	}

	/* strings in conditions */
	std::vector<const char *> pointers;
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	for (const auto &t : texts)
		pointers.push_back(t.c_str());

	// The text ends right after "where" because the condition builder starts its output with a
	// space.
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "select count(*) from history_str where");
	DBadd_str_condition_alloc(&sql, &sql_alloc, &sql_offset, "value", pointers.data(), (int)pointers.size());

	// The condition contains percent signs from the texts, so it must be passed as an argument and
	// not as the format.
	vrl_db_result_t result = DBselect("%s", sql);
	vrl_db_row_t row = DBfetch(result);

	ASSERT_NE(nullptr, row);
	// The 16 texts are distinct and stored once each in history_str, so each value in the list
	// must match exactly one row.
	EXPECT_EQ(std::to_string(texts.size()), row[0]);
	DBfree_result(result);
	vrl_free(sql);
}
