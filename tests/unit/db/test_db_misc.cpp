// Row locks between two processes, display strings, free host names derived from a
// sample, the host inventory columns and the two queries of internal items.
#include "dbtest_util.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>

#include <string>
#include <vector>

using testing::HasSubstr;

// The valid links run from 1 to 70. Just outside that range the two lookups differ: the name
// lookup answers 0 and 71 with null, while the length lookup ends the process, so a caller has to
// check the link before asking for a length.
TEST(db_inventory, fields_and_lengths)
{
	EXPECT_STREQ("type", DBget_inventory_field(1));
	EXPECT_STREQ("host_networks", DBget_inventory_field(38));
	EXPECT_STREQ("poc_2_notes", DBget_inventory_field(70));
	EXPECT_EQ(nullptr, DBget_inventory_field(0));
	EXPECT_EQ(nullptr, DBget_inventory_field(71));

	const vrl_db_table_t *table = DBget_table("host_inventory");

	ASSERT_NE(nullptr, table);

	/* every inventory column exists, with the schema's length */
	for (unsigned char link = 1; link <= HOST_INVENTORY_FIELD_COUNT; link++)
	{
		const vrl_db_field_t *field = DBget_field(table, DBget_inventory_field(link));

		// The cast makes a failure print the link as a number; an unsigned char would be streamed
		// as a character.
		ASSERT_NE(nullptr, field) << (int)link;
		EXPECT_EQ(field->length, DBget_inventory_field_len(link)) << (int)link;
	}

	EXPECT_EQ(65535, DBget_inventory_field_len(38));
	EXPECT_DEATH(DBget_inventory_field_len(0), "");
	EXPECT_DEATH(DBget_inventory_field_len(71), "");
}

class db_misc : public vrl_db_fixture
{
protected:
	void SetUp() override
	{
		vrl_db_fixture::SetUp();
		ASSERT_TRUE(vrl_dbtest_sql("delete from items; delete from hosts", dbname));
	}

	// Incremented before use, so the first host added in a test gets 1001 and the second 1002, the
	// ids the tests below write out as literals.
	int next_hostid = 1000;

	void hosts(const std::vector<std::string> &names, int flags = 0, int status = 0)
	{
		for (const auto &name : names)
		{
			// Names such as o'k would end the SQL literal early without escaping. The escaped copy
			// serves both the host and the name column and is freed after the statement has been
			// run.
			char *esc = DBdyn_escape_string(name.c_str());

			ASSERT_EQ(1, DBexecute("insert into hosts (hostid,host,name,flags,status,description)"
					" values (%d,'%s','%s',%d,%d,'')",
					++next_hostid, esc, esc, flags, status));
			vrl_free(esc);
		}
	}

	std::string unique(const char *sample)
	{
		char *name = DBget_unique_hostname_by_sample(sample);
		// The returned name is heap memory that the caller frees, so it is copied before the free.
		std::string result = name;

		vrl_free(name);

		return result;
	}
};

TEST_F(db_misc, unique_host_names)
{
	struct
	{
		std::vector<std::string> existing;
		const char *sample;
		const char *expected;
	}
	// A free sample is returned unchanged; otherwise the lowest free number from 2 up is appended.
	// With web, web_2 and web_4 taken the answer is web_3. Suffixes 0 and 1 do not count, nor do
	// t_2x and t_, and a repeated u_5 does no harm. Case matters, and % or _ in a sample stands
	// for itself, so aXb does not occupy a_b.
	cases[] = {
		{{}, "web", "web"},
		{{"web", "web_2", "web_4"}, "web", "web_3"},
		{{"sample", "sample_2"}, "sample", "sample_3"},
		{{"sample_x"}, "sample", "sample"},
		{{"s", "s_0", "s_1", "s_2"}, "s", "s_3"},
		{{"t", "t_3", "t_2x", "t_"}, "t", "t_2"},
		{{"u", "u_2", "u_3", "u_5", "u_5"}, "u", "u_4"},
		{{"Web"}, "web", "web"},
		{{"aXb", "aXb_2"}, "a%b", "a%b"},
		{{"aXb"}, "a_b", "a_b"},
		{{"a_b", "a_b_2"}, "a_b", "a_b_3"},
		{{"o'k"}, "o'k", "o'k_2"},
		{{"50%"}, "50%", "50%_2"},
	};

	for (const auto &c : cases)
	{
		ASSERT_TRUE(vrl_dbtest_sql("delete from hosts", dbname));
		next_hostid = 1000;
		hosts(c.existing);
		EXPECT_EQ(c.expected, unique(c.sample)) << c.sample << " with " << testing::PrintToString(c.existing);
	}

	/* host prototypes and proxies do not take a name */
	ASSERT_TRUE(vrl_dbtest_sql("delete from hosts", dbname));
	hosts({"p"});
	hosts({"p_2"}, 2);
	hosts({"p_3"}, 0, 5);
	hosts({"p_4"}, 0, 3);
	// The plain p is taken, so a number is needed, and 2 is still free because the p_2 above was
	// added with flags 2.
	EXPECT_EQ("p_2", unique("p"));
	hosts({"q"}, 2);
	EXPECT_EQ("q", unique("q"));

	EXPECT_DEATH(DBget_unique_hostname_by_sample(""), "");
}

TEST_F(db_misc, display_strings)
{
	std::string host, key;

	for (int i = 0; i < 128; i++)
		host += "\xc3\xa9";
	for (int i = 0; i < 255; i++)
		key += "\xe2\x82\xac";

	// The names get hostids 1001 and 1002 in this order, which the items inserted next refer to.
	hosts({"web", host});
	ASSERT_LE(0, DBexecute("insert into items (itemid,hostid,key_,name,params,description) values"
			" (5,1001,'agent.ping','p','',''),(6,1002,'%s','k','','')", key.c_str()));

	EXPECT_STREQ("web", vrl_host_string(1001));
	EXPECT_STREQ("???", vrl_host_string(99));
	EXPECT_STREQ("web:agent.ping", vrl_host_key_string(5));
	EXPECT_STREQ("???", vrl_host_key_string(99));
	EXPECT_STREQ("Vorlan Administrator (Admin)", vrl_user_string(1));
	EXPECT_STREQ("unknown", vrl_user_string(99));

	/* 256 + 1 + 765 bytes do not fit: the text is cut before a whole character */
	const char *s = vrl_host_key_string(6);

	// A character of the key takes three bytes, so stopping before a whole one leaves at most two
	// bytes of the room unused: the length lies between the limit minus 3 and the limit minus 1.
	EXPECT_GE((size_t)VRL_DB_DISPLAY_STRING_LEN - 1, strlen(s));
	EXPECT_LE((size_t)VRL_DB_DISPLAY_STRING_LEN - 3, strlen(s));
	EXPECT_EQ(SUCCEED, vrl_is_utf8(s));
	// Position 0 means that the cut text is an exact prefix of the full host:key text.
	EXPECT_EQ(0u, (host + ":" + key).find(s));
}

TEST_F(db_misc, internal_item_queries)
{
	EXPECT_EQ(1, DBget_row_count("users"));
	EXPECT_EQ(0, DBget_row_count("hosts"));

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		// The argument is used as a table name; a second statement smuggled in behind it must not
		// run, which the count of 1 after this block confirms.
		EXPECT_EQ(0, DBget_row_count("users; delete from users"));
		EXPECT_EQ(0, DBget_row_count("nosuch"));
	}

	EXPECT_EQ(1, DBget_row_count("users"));

	ASSERT_LE(0, DBexecute("insert into hosts (hostid,host,status,lastaccess,description) values"
			" (20,'px''1',5,12345,''),(21,'web',0,777,''),(22,'passive',6,0,'')"));

	uint64_t lastaccess = 0;
	char *error = nullptr;

	EXPECT_EQ(SUCCEED, DBget_proxy_lastaccess("px'1", &lastaccess, &error));
	EXPECT_EQ(12345u, lastaccess);
	// The previous call left 12345 here, so reading 0 shows that the value was written: a last
	// access of 0 is still a success.
	EXPECT_EQ(SUCCEED, DBget_proxy_lastaccess("passive", &lastaccess, &error));
	EXPECT_EQ(0u, lastaccess);
	EXPECT_EQ(nullptr, error);
	// Status 0 is not accepted as a proxy, unlike 5 and 6 above. The failure sets an error text
	// that the caller frees.
	EXPECT_EQ(FAIL, DBget_proxy_lastaccess("web", &lastaccess, &error));
	EXPECT_STREQ("Proxy \"web\" does not exist.", error);
	vrl_free(error);
}

TEST_F(db_misc, row_locks)
{
	hosts({"a", "b"});

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

		// Outside a transaction the lock call still succeeds and merely leaves a debug message.
		EXPECT_EQ(SUCCEED, DBlock_hostid(1001));
		EXPECT_THAT(log.text(), HasSubstr("DBlock_record() called outside of transaction"));
	}

	/* a second process, with a connection of its own, that locks host 1002 on request */
	int to_parent[2], to_child[2];

	ASSERT_EQ(0, pipe(to_parent));
	ASSERT_EQ(0, pipe(to_child));
	// Closed before the fork so that the two processes do not share one connection; each opens its
	// own afterwards.
	DBclose();

	pid_t pid = fork();

	if (0 == pid)
	{
		char c;

		DBconnect(VRL_DB_CONNECT_ONCE);
		(void)!read(to_child[0], &c, 1);
		DBbegin();
		// This call blocks while the parent holds the row, so the answer byte is written after the
		// parent's commit.
		c = (SUCCEED == DBlock_hostid(1002) ? 'y' : 'n');
		(void)!write(to_parent[1], &c, 1);
		DBcommit();
		DBclose();
		// Leaves without running the exit handlers and the rest of the test program inherited from
		// the parent.
		_exit(0);
	}

	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	vrl_vector_uint64_t ids;

	vrl_vector_uint64_create(&ids);

	DBbegin();
	EXPECT_EQ(FAIL, DBlock_hostid(99)) << "a deleted row";
	EXPECT_EQ(FAIL, DBlock_hostids(&ids)) << "no ids";
	// The row exists but its status is 0: the lock is given only if the named field holds the
	// given value.
	EXPECT_EQ(FAIL, DBlock_record("hosts", 1001, "status", 3));
	EXPECT_EQ(SUCCEED, DBlock_record("hosts", 1001, "status", 0));
	vrl_vector_uint64_append(&ids, 98);
	vrl_vector_uint64_append(&ids, 99);
	EXPECT_EQ(FAIL, DBlock_hostids(&ids));
	// One existing row among missing ones is enough for success. This also takes the lock on 1002
	// that the child will ask for.
	vrl_vector_uint64_append(&ids, 1002);
	EXPECT_EQ(SUCCEED, DBlock_hostids(&ids));
	EXPECT_EQ(SUCCEED, DBtxn_status());

	/* the second lock of the same row waits for this transaction */
	ASSERT_EQ(1, write(to_child[1], "x", 1));

	struct pollfd pfd = {to_parent[0], POLLIN, 0};

	// A result of 0 is a timeout: for 1.5 seconds the child wrote nothing, so it is still waiting
	// for the row.
	EXPECT_EQ(0, poll(&pfd, 1, 1500)) << "the second lock did not wait";
	DBcommit();

	char result = 0;

	ASSERT_EQ(1, read(to_parent[0], &result, 1));
	EXPECT_EQ('y', result);

	int status;

	waitpid(pid, &status, 0);
	vrl_vector_uint64_destroy(&ids);
}
