// The driver and the database API against a real MariaDB: escaping, connecting (TCP and
// socket, the error classes), multi-statement texts, the failed-transaction state
// machine, misuse of transactions, slow queries, a connection killed from a second
// session, and a server stopped and started again under a waiting process.
#include "dbtest_util.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

using testing::ExitedWithCode;
using testing::HasSubstr;
using testing::KilledBySignal;

namespace
{
std::string take(char *s)
{
	std::string r = nullptr != s ? s : "(null)";

	vrl_free(s);

	return r;
}

/* the first column of the first row of a select on the process's own connection */
std::string select_value(const char *sql)
{
	vrl_db_result_t result = DBselect("%s", sql);
	vrl_db_row_t row = DBfetch(result);
	std::string value = nullptr == row ? "(no row)" : (nullptr == row[0] ? "(null)" : row[0]);

	DBfree_result(result);

	return value;
}

void create_scratch_table()
{
	ASSERT_LE(0, DBexecute("drop table if exists scratch"));
	ASSERT_LE(0, DBexecute("create table scratch (id bigint unsigned not null primary key, v varchar(64)"
			" default '' not null) engine=innodb"));
}
}  // namespace

/* ---- escaping (no database) ------------------------------------------------------------ */

TEST(db_escape, bounded_copy_never_splits_an_escape)
{
	struct
	{
		const char *src;
		size_t size;
		const char *expected;
	}
	cases[] = {
		{"ab'", 4, "ab"},         /* room for the quote but not its backslash */
		{"ab'", 5, "ab\\'"},
		{"a\\b", 3, "a"},
		{"a\\b", 4, "a\\\\"},
		{"abc", 3, "ab"},
		{"abc", 1, ""},
		{"it's", 64, "it\\'s"},
		{"", 8, ""},
		{nullptr, 8, ""},
	};

	for (const auto &c : cases)
	{
		char buf[64];

		memset(buf, 'x', sizeof(buf));
		vrl_db_escape_string(c.src, buf, c.size);
		EXPECT_STREQ(c.expected, buf) << VRL_NULL2STR(c.src) << " into " << c.size;
	}
}

TEST(db_escape, dynamic_forms)
{
	EXPECT_EQ("a\\'b\\\\c", take(DBdyn_escape_string("a'b\\c")));
	EXPECT_EQ("", take(DBdyn_escape_string(nullptr)));
	EXPECT_EQ("\\'\\'\\\\", take(DBdyn_escape_string("''\\")));

	/* cut by characters, never inside one; the escape does not count as a character */
	EXPECT_EQ("h\xc3\xa9", take(DBdyn_escape_string_len("h\xc3\xa9llo", 2)));
	EXPECT_EQ("\\'\\'", take(DBdyn_escape_string_len("'''", 2)));
	EXPECT_EQ("\xf0\x9f\x98\x80", take(DBdyn_escape_string_len("\xf0\x9f\x98\x80x", 1)));
	EXPECT_EQ("abc", take(DBdyn_escape_string_len("abc", 10)));
	EXPECT_EQ("", take(DBdyn_escape_string_len("abc", 0)));

	EXPECT_EQ("50!%!_off!!", take(DBdyn_escape_like_pattern("50%_off!")));
	EXPECT_EQ("a\\'!%\\\\", take(DBdyn_escape_like_pattern("a'%\\")));

	EXPECT_EQ(3u, vrl_db_strlen_n("h\xc3\xa9llo", 2));
	EXPECT_EQ(6u, vrl_db_strlen_n("h\xc3\xa9llo", 99));
}

TEST(db_escape, null_destination_stops_the_process)
{
	EXPECT_DEATH(vrl_db_escape_string("x", nullptr, 4), "");
}

/* ---- connecting -------------------------------------------------------------------------- */

using db_connect = vrl_db_fixture;

TEST_F(db_connect, speaks_utf8mb4_with_backslash_escapes)
{
	EXPECT_EQ("utf8mb4", select_value("select @@character_set_connection"));
	EXPECT_EQ("utf8mb4", select_value("select @@character_set_client"));
	EXPECT_EQ("utf8mb4", select_value("select @@character_set_results"));
	EXPECT_EQ("0", select_value("select instr(@@session.sql_mode,'NO_BACKSLASH_ESCAPES')"));
	EXPECT_NE(0u, vrl_db_connection_id());
}

TEST_F(db_connect, error_classes)
{
	const char *host = getenv("VRL_TEST_DB_HOST"), *user = getenv("VRL_TEST_DB_USER");
	const char *password = getenv("VRL_TEST_DB_PASSWORD");
	int port = atoi(getenv("VRL_TEST_DB_PORT"));

	DBclose();

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		/* an unknown database is a plain failure: waiting does not help */
		EXPECT_EQ(VRL_DB_FAIL, vrl_db_connect(host, user, password, "vrl_no_such_db", nullptr, nullptr, port));
		/* a wrong password is taken for a database that may come back */
		EXPECT_EQ(VRL_DB_DOWN, vrl_db_connect(host, user, "wrong", dbname.c_str(), nullptr, nullptr, port));
		/* nobody listening: down */
		EXPECT_EQ(VRL_DB_DOWN, vrl_db_connect("127.0.0.1", user, password, dbname.c_str(), nullptr, nullptr, 1));
		EXPECT_EQ(VRL_DB_DOWN, vrl_db_connect("localhost", user, password, dbname.c_str(), nullptr,
				"/nonexistent/mysqld.sock", 0));

		std::string text = log.text();

		EXPECT_THAT(text, HasSubstr("[V3001] connection to database 'vrl_no_such_db' failed: [1049]"));
		EXPECT_THAT(text, HasSubstr("failed: [1045]"));
		/* the client library reports a refused TCP connection as 2002 or 2003 */
		EXPECT_THAT(text, testing::ContainsRegex("'" + dbname + "' failed: \\[200[23]\\] Can't connect to server"
				" on '127.0.0.1'"));
		EXPECT_THAT(text, HasSubstr("failed: [2002] Can't connect to local server through socket"));
		EXPECT_THAT(text, testing::Not(HasSubstr("wrong"))) << "the password never reaches the log";
	}

	/* the API: one attempt in mode 2, no recovery message */
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		CONFIG_DBPORT = 1;
		EXPECT_EQ(VRL_DB_DOWN, DBconnect(VRL_DB_CONNECT_ONCE));
		EXPECT_THAT(log.text(), testing::Not(HasSubstr("re-established")));
	}

	/* any failure in mode 1, a plain failure in mode 0: the process ends */
	EXPECT_EXIT(DBconnect(VRL_DB_CONNECT_EXIT), ExitedWithCode(1), "Cannot connect to the database. Exiting...");
	vrl_test_db_configure("vrl_no_such_db");
	EXPECT_EXIT(DBconnect(VRL_DB_CONNECT_NORMAL), ExitedWithCode(1), "Cannot connect to the database. Exiting...");

	vrl_test_db_configure(dbname);
	EXPECT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}

TEST_F(db_connect, wrong_password_waits_in_mode_0)
{
	DBclose();
	vrl_free(CONFIG_DBPASSWORD);
	CONFIG_DBPASSWORD = vrl_strdup(nullptr, "wrong");

	/* the child keeps waiting; it is stopped after two rounds of the 1-second wait */
	pid_t pid = fork();

	if (0 == pid)
	{
		vrl_log_level = VRL_LOG_LEVEL_WARNING;
		DBconnect(VRL_DB_CONNECT_NORMAL);
		_exit(3);
	}

	ASSERT_LT(0, pid);
	sleep(3);

	int status;

	ASSERT_EQ(0, waitpid(pid, &status, WNOHANG)) << "DBconnect gave up on a database that may come back";
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
}

TEST_F(db_connect, database_type)
{
	DBclose();
	EXPECT_EQ(VRL_DB_SERVER, vrl_db_get_database_type());

	/* the same tables without users: a proxy's database */
	std::string empty = vrl_test_db_name("vrl_dbt_proxy");

	ASSERT_TRUE(vrl_dbtest_sql("drop database if exists " + empty + "; create database " + empty +
			" character set utf8mb4 collate utf8mb4_bin; create table " + empty +
			".users (userid bigint unsigned not null primary key)", ""));
	vrl_test_db_configure(empty);
	EXPECT_EQ(VRL_DB_PROXY, vrl_db_get_database_type());

	/* no table at all */
	ASSERT_TRUE(vrl_dbtest_sql("drop table " + empty + ".users", ""));
	EXPECT_EQ(VRL_DB_UNKNOWN, vrl_db_get_database_type());

	vrl_dbtest_sql("drop database " + empty, "");
	vrl_test_db_configure(dbname);
	EXPECT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}

/* ---- statements ------------------------------------------------------------------------ */

using db_statement = vrl_db_fixture;

TEST_F(db_statement, multi_statement_text_sums_rows_and_fails_as_a_whole)
{
	create_scratch_table();
	ASSERT_EQ(3, DBexecute("insert into scratch (id) values (1),(2),(3)"));

	EXPECT_EQ(3, DBexecute("update scratch set v='a' where id=1;\nupdate scratch set v='b' where id>1;\n"
			"update scratch set v='c' where id=7;\n"));

	/* the second statement fails: the server runs none after it, and the call says so */
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		DBbegin();
		EXPECT_EQ(VRL_DB_FAIL, DBexecute("update scratch set v='x' where id=1;\n"
				"insert into scratch (id) values (2);\nupdate scratch set v='y' where id=3;\n"));
		EXPECT_EQ(FAIL, DBtxn_status()) << "the failing batch fails its transaction";
		DBcommit();

		std::string text = log.text();

		EXPECT_THAT(text, HasSubstr("[V3005] query failed: [1062] Duplicate entry '2' for key 'PRIMARY'"
				" [update scratch set v='x' where id=1;\ninsert into scratch (id) values (2);\n"));
	}

	EXPECT_EQ("a", select_value("select v from scratch where id=1")) << "the batch was rolled back";
	EXPECT_EQ("b", select_value("select v from scratch where id=3"));

	/* outside a transaction the failure is reported the same way */
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("update scratch set v='x' where id=1;\nselect * from nosuch;\n"));

	/* a select inside an execution is read and the connection stays usable */
	EXPECT_EQ(1, DBexecute("select 1;\nupdate scratch set v='z' where id=2;\n"));
	EXPECT_EQ("z", select_value("select v from scratch where id=2"));
}

TEST_F(db_statement, failed_transaction_skips_the_rest_and_rolls_back)
{
	create_scratch_table();

	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	DBbegin();
	EXPECT_EQ(1, DBexecute("insert into scratch (id) values (1)"));
	EXPECT_EQ(SUCCEED, DBtxn_status());
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into scratch (id) valuez (2)"));
	EXPECT_EQ(FAIL, DBtxn_status());
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into scratch (id) values (3)"));
	EXPECT_EQ(nullptr, DBselect("select id from scratch"));
	EXPECT_EQ(nullptr, DBselectN("select id from scratch", 1));
	EXPECT_EQ(0u, DBget_maxid_num("groups", 1));
	DBcommit();
	EXPECT_EQ(FAIL, DBtxn_ongoing());
	EXPECT_EQ(SUCCEED, DBtxn_status());

	std::string text = log.text();

	EXPECT_THAT(text, HasSubstr("query [insert into scratch (id) valuez (2)] failed, setting transaction as failed"));
	EXPECT_THAT(text, HasSubstr("ignoring query [txnlev:1] [insert into scratch (id) values (3)] within failed"
			" transaction"));
	EXPECT_THAT(text, HasSubstr("commit called on failed transaction, doing a rollback instead"));
	EXPECT_THAT(text, HasSubstr("query [txnlev:1] [rollback;]"));
	EXPECT_EQ(0, vrl_dbtest_count(text, "DEBUG: query [txnlev:1] [insert into scratch (id) values (3)]"));
	EXPECT_EQ(0, vrl_dbtest_count(text, "[commit;]"));

	EXPECT_EQ("0", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* DBend commits on success */
	DBbegin();
	DBexecute("insert into scratch (id) values (5)");
	EXPECT_EQ(0, DBend(SUCCEED));
	EXPECT_EQ("1", vrl_dbtest_value("select count(*) from scratch", dbname));
	DBbegin();
	DBexecute("insert into scratch (id) values (6)");
	EXPECT_EQ(FAIL, DBend(FAIL));
	EXPECT_EQ("1", vrl_dbtest_value("select count(*) from scratch", dbname));
}

TEST_F(db_statement, begin_with_a_statement_is_one_round_trip_and_its_failure_fails_the_transaction)
{
	create_scratch_table();

	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	DBbegin_with("set @vrl_test_mark=1");
	EXPECT_EQ(SUCCEED, DBtxn_ongoing());
	EXPECT_EQ(SUCCEED, DBtxn_status());
	EXPECT_EQ("1", select_value("select @vrl_test_mark"));
	EXPECT_EQ(1, DBexecute("insert into scratch (id) values (1)"));
	DBcommit();
	EXPECT_EQ("1", vrl_dbtest_value("select count(*) from scratch", dbname));

	DBbegin_with("insert into scratch (id) valuez (2)");
	EXPECT_EQ(SUCCEED, DBtxn_ongoing());
	EXPECT_EQ(FAIL, DBtxn_status());
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into scratch (id) values (3)"));
	DBcommit();
	EXPECT_EQ(FAIL, DBtxn_ongoing());
	EXPECT_EQ("1", vrl_dbtest_value("select count(*) from scratch", dbname));

	std::string text = log.text();

	EXPECT_EQ(1, vrl_dbtest_count(text, "DEBUG: query [txnlev:1] [begin;set @vrl_test_mark=1]"));
	EXPECT_EQ(0, vrl_dbtest_count(text, "DEBUG: query [txnlev:1] [set @vrl_test_mark=1]"));
	EXPECT_THAT(text, HasSubstr("commit called on failed transaction, doing a rollback instead"));
}

TEST_F(db_statement, a_text_sent_without_waiting_is_read_by_the_next_call_and_its_failure_fails_the_transaction)
{
	create_scratch_table();

	/* what was sent is seen by the next statement of the transaction and committed */
	DBbegin();
	DBexecute_send("insert into scratch (id) values (1);\ninsert into scratch (id) values (2);\n");
	EXPECT_EQ("2", select_value("select count(*) from scratch"));
	EXPECT_EQ(SUCCEED, DBtxn_status());
	EXPECT_EQ(0, DBcommit());
	EXPECT_EQ("2", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* a failing statement of it: the status read right after sees the failure, and the
	 * commit rolls back what the text did before it */
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		DBbegin();
		DBexecute_send("insert into scratch (id) values (3);\ninsert into scratch (id) values (1);\n");
		EXPECT_EQ(FAIL, DBtxn_status());
		DBcommit();
		EXPECT_THAT(log.text(), HasSubstr("[1062] Duplicate entry '1' for key 'PRIMARY'"));
	}
	EXPECT_EQ("2", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* the same when the commit is the next call */
	DBbegin();
	DBexecute_send("insert into scratch (id) values (4);\ninsert into scratch (id) values (2);\n");
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into scratch (id) values (5)")) << "the transaction failed";
	DBcommit();
	EXPECT_EQ("2", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* the connection lost before the answer came: the transaction fails on the new one */
	unsigned long first = vrl_db_connection_id();

	DBbegin();
	DBexecute_send("insert into scratch (id) select 6 from (select sleep(5)) s");
	ASSERT_TRUE(vrl_dbtest_sql("kill " + std::to_string(first), ""));
	EXPECT_EQ(FAIL, DBtxn_status());
	EXPECT_NE(first, vrl_db_connection_id());
	EXPECT_EQ(0, DBcommit()) << "a rollback on the new connection";
	EXPECT_EQ(FAIL, DBtxn_ongoing());
	EXPECT_EQ("2", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* outside a transaction there is nothing to wait with: the text runs at once */
	DBexecute_send("insert into scratch (id) values (7)");
	EXPECT_EQ("3", vrl_dbtest_value("select count(*) from scratch", dbname));
}

TEST_F(db_statement, a_text_held_back_goes_in_front_of_the_next_one_and_runs_before_any_other_call)
{
	create_scratch_table();

	/* held back, then carried by the next text sent: one text, in order (the update finds
	 * the row only when the insert ran first) */
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

		DBbegin();
		DBexecute_defer("insert into scratch (id) values (1)");
		DBexecute_defer("insert into scratch (id) values (2);\n");
		EXPECT_EQ("0", vrl_dbtest_value("select count(*) from scratch", dbname)) << "nothing sent yet";
		DBexecute_send("update scratch set v='a' where id in (1,2);\n");
		EXPECT_EQ(SUCCEED, DBtxn_status());
		EXPECT_EQ(0, DBcommit());

		EXPECT_EQ(1, vrl_dbtest_count(log.text(), "[insert into scratch (id) values (1);\ninsert into scratch (id)"
				" values (2);\nupdate scratch set v='a' where id in (1,2);\n] sent"));
	}
	EXPECT_EQ("2", vrl_dbtest_value("select count(*) from scratch where v='a'", dbname));

	/* any other call sends it first: a select, an execution and the commit see its rows */
	DBbegin();
	DBexecute_defer("insert into scratch (id) values (3);\n");
	EXPECT_EQ("3", select_value("select count(*) from scratch"));
	DBexecute_defer("insert into scratch (id) values (4);\n");
	EXPECT_EQ(1, DBexecute("update scratch set v='b' where id=4"));
	DBexecute_defer("insert into scratch (id) values (5);\n");
	EXPECT_EQ(0, DBcommit());
	EXPECT_EQ("5", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* its failure fails the transaction like that of a text sent; a rollback drops it */
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		DBbegin();
		DBexecute_defer("insert into scratch (id) values (1);\n");
		DBexecute_send("insert into scratch (id) values (6);\n");
		EXPECT_EQ(FAIL, DBtxn_status());
		DBcommit();
		EXPECT_THAT(log.text(), HasSubstr("[1062] Duplicate entry '1' for key 'PRIMARY'"));
	}
	DBbegin();
	DBexecute_defer("insert into scratch (id) values (7);\n");
	DBrollback();
	EXPECT_EQ("5", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* a lost connection takes it with the transaction */
	unsigned long first = vrl_db_connection_id();

	DBbegin();
	DBexecute("insert into scratch (id) values (8)");
	DBexecute_defer("insert into scratch (id) values (9);\n");
	ASSERT_TRUE(vrl_dbtest_sql("kill " + std::to_string(first), ""));
	EXPECT_EQ(FAIL, DBtxn_status());
	EXPECT_NE(first, vrl_db_connection_id());
	DBcommit();
	DBbegin();
	DBexecute("insert into scratch (id) values (10)");
	DBcommit();
	EXPECT_EQ("6", vrl_dbtest_value("select count(*) from scratch", dbname));
	EXPECT_EQ("0", vrl_dbtest_value("select count(*) from scratch where id in (8,9)", dbname));

	/* outside a transaction it runs at once */
	DBexecute_defer("insert into scratch (id) values (11)");
	EXPECT_EQ("7", vrl_dbtest_value("select count(*) from scratch", dbname));
}

TEST_F(db_statement, a_commit_that_carries_the_next_transaction_answers_the_commit_first)
{
	int begun = -1;

	create_scratch_table();

	/* the commit is answered and done when the call returns; the rest belongs to the next
	 * transaction, whose answer the next call reads */
	DBbegin();
	DBexecute("insert into scratch (id) values (1)");
	ASSERT_EQ(VRL_DB_OK, DBcommit_begin_send("insert into scratch (id) values (2);\n"
			"insert into scratch (id) values (3);\n", &begun));
	EXPECT_EQ(1, begun);
	EXPECT_EQ(FAIL, DBcommit_unanswered());
	EXPECT_EQ("1", vrl_dbtest_value("select count(*) from scratch", dbname));
	EXPECT_EQ(SUCCEED, DBtxn_ongoing());
	EXPECT_EQ("3", select_value("select count(*) from scratch"));
	EXPECT_EQ(0, DBcommit());
	EXPECT_EQ("3", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* a failure in the rest fails the next transaction only */
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		DBbegin();
		DBexecute("insert into scratch (id) values (4)");
		ASSERT_EQ(VRL_DB_OK, DBcommit_begin_send("insert into scratch (id) values (5);\n"
				"insert into scratch (id) values (1);\n", &begun));
		EXPECT_EQ(1, begun);
		EXPECT_EQ(FAIL, DBtxn_status());
		DBcommit();
		EXPECT_THAT(log.text(), HasSubstr("[1062] Duplicate entry '1' for key 'PRIMARY'"));
	}
	EXPECT_EQ("4", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* a failed transaction is rolled back and nothing of the next one runs */
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		DBbegin();
		DBexecute("insert into scratch (id) values (6)");
		DBexecute("insert into scratch (id) values (1)");
		DBcommit_begin_send("insert into scratch (id) values (7);\n", &begun);
		EXPECT_EQ(0, begun);
		EXPECT_EQ(FAIL, DBtxn_ongoing());
	}
	EXPECT_EQ("4", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* a connection lost under the commit: its fate is unknown to this side, nothing of the
	 * next transaction runs, and the old one ends as a rollback on the new connection */
	unsigned long first = vrl_db_connection_id();

	DBbegin();
	DBexecute("insert into scratch (id) values (8)");
	ASSERT_TRUE(vrl_dbtest_sql("kill " + std::to_string(first), ""));
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		DBcommit_begin_send("insert into scratch (id) values (9);\n", &begun);
		EXPECT_EQ(0, begun);
	}
	EXPECT_EQ(SUCCEED, DBcommit_unanswered());
	EXPECT_NE(first, vrl_db_connection_id());
	EXPECT_EQ(FAIL, DBtxn_ongoing());
	EXPECT_EQ("0", vrl_dbtest_value("select count(*) from scratch where id in (8,9)", dbname));

	/* the new connection goes on as usual */
	DBbegin();
	DBexecute("insert into scratch (id) values (10)");
	EXPECT_EQ(0, DBcommit());
	EXPECT_EQ("5", vrl_dbtest_value("select count(*) from scratch", dbname));
}

/*
 * A rollback that the server answers with an error still ends the transaction: the next
 * one begins clean and commits, instead of running into a failed-transaction mark left
 * behind; a rollback answered "not ready" (a cluster node outside its primary component)
 * is down, tried again after the pause on a new connection.
 */
TEST_F(db_statement, a_refused_rollback_leaves_no_failed_transaction_behind)
{
	struct
	{
		int code;
		const char *error;
	}
	cases[] = {
		{1064, "You have an error in your SQL syntax"},
		{1047, "WSREP has not yet prepared node for application use"},
	};
	int id = 0;

	create_scratch_table();

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.error);
		vrl_test_db_relay relay(false, true, "rollback;", c.code, c.error);
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		DBbegin();
		EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into nosuch values (1)"));
		relay.arm();
		DBcommit();
		EXPECT_TRUE(relay.cut());
		EXPECT_EQ(FAIL, DBtxn_ongoing());
		EXPECT_EQ(0, vrl_db_txn_error());

		DBbegin();
		EXPECT_EQ(1, DBexecute("insert into scratch (id) values (%d)", ++id));
		EXPECT_EQ(0, DBcommit());
		EXPECT_EQ(std::to_string(id), select_value("select count(*) from scratch"));

		std::string text = log.text();

		EXPECT_THAT(text, HasSubstr("[" + std::to_string(c.code) + "] " + c.error));
		EXPECT_EQ(1047 == c.code ? 1 : 0, vrl_dbtest_count(text, "database is down: retrying in 1 seconds"));
	}
}

TEST_F(db_statement, transaction_misuse_stops_the_process)
{
	EXPECT_DEATH(vrl_db_commit(), "ERROR: commit without transaction. Please report it to Vorlan Team.");
	EXPECT_DEATH(vrl_db_rollback(), "ERROR: rollback without transaction. Please report it to Vorlan Team.");
	DBclose();
	EXPECT_DEATH({
		DBconnect(VRL_DB_CONNECT_ONCE);
		DBbegin();
		DBbegin();
	}, "ERROR: nested transaction detected. Please report it to Vorlan Team.");
}

TEST_F(db_statement, slow_queries_and_limits)
{
	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	CONFIG_LOG_SLOW_QUERIES = 1;
	DBfree_result(DBselect("select sleep(0.01)"));
	DBexecute("do sleep(0.01)");
	CONFIG_LOG_SLOW_QUERIES = 0;
	DBfree_result(DBselect("select sleep(0.01)"));

	std::string text = log.text();

	EXPECT_EQ(1, vrl_dbtest_count(text, "sec, \"select sleep(0.01)\""));
	EXPECT_EQ(1, vrl_dbtest_count(text, "sec, \"do sleep(0.01)\""));
	EXPECT_THAT(text, testing::MatchesRegex("(.|\n)*slow query: [0-9]+\\.[0-9]{6} sec(.|\n)*"));

	vrl_db_result_t result = DBselectN("select userid from users union all select userid from users", 1);
	int rows = 0;

	while (nullptr != DBfetch(result))
		rows++;

	DBfree_result(result);
	EXPECT_EQ(1, rows);

	EXPECT_EQ(nullptr, DBfetch(nullptr));
	EXPECT_EQ(nullptr, DBfetch(VRL_DB_RESULT_DOWN));
	EXPECT_EQ(SUCCEED, DBis_null(nullptr));
	EXPECT_EQ(FAIL, DBis_null(""));
}

TEST_F(db_statement, existence_checks_and_id_lists)
{
	EXPECT_EQ(SUCCEED, DBtable_exists("dbversion"));
	EXPECT_EQ(SUCCEED, DBtable_exists("dbversio_")) << "\"_\" matches any one character";
	EXPECT_EQ(FAIL, DBtable_exists("dbversions"));
	EXPECT_EQ(FAIL, DBtable_exists("x' or '1'='1"));
	EXPECT_EQ(SUCCEED, DBfield_exists("items", "key_"));
	EXPECT_EQ(FAIL, DBfield_exists("items", "nosuch"));
	EXPECT_EQ(FAIL, DBfield_exists("nosuch", "key_"));
	EXPECT_EQ(FAIL, DBfield_exists("items where 1=1;", "key_"));

	create_scratch_table();
	ASSERT_EQ(4, DBexecute("insert into scratch (id) values (40),(3),(18446744073709551615),(7)"));

	vrl_vector_uint64_t ids;

	vrl_vector_uint64_create(&ids);
	DBselect_uint64("select id from scratch order by id desc", &ids);
	ASSERT_EQ(4, ids.values_num);
	EXPECT_EQ(3u, ids.values[0]);
	EXPECT_EQ(7u, ids.values[1]);
	EXPECT_EQ(40u, ids.values[2]);
	EXPECT_EQ(18446744073709551615u, ids.values[3]);
	vrl_vector_uint64_destroy(&ids);
}

TEST_F(db_statement, overflowed_sql_flushes_past_the_limit)
{
	const char *head = "insert into big (id,v) values ";
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;
	int id = 1;

	ASSERT_LE(0, DBexecute("drop table if exists big"));
	ASSERT_LE(0, DBexecute("create table big (id int not null primary key, v text not null) engine=innodb"));

	/* below the limit nothing is sent */
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, head);
	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "(%d,'x'),", id++);
	EXPECT_EQ(SUCCEED, DBexecute_overflowed_sql(&sql, &sql_alloc, &sql_offset));
	EXPECT_EQ(strlen(head) + 8, sql_offset);

	/* tuples up to 262145 bytes exactly, the last one ending in "," */
	while (VRL_DB_MAX_SQL_SIZE + 1 - sql_offset > 2000)
	{
		vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "(%d,'%s'),", id++, std::string(1000, 'a').c_str());
		ASSERT_EQ(SUCCEED, DBexecute_overflowed_sql(&sql, &sql_alloc, &sql_offset));
	}

	std::string tuple_head = "(" + std::to_string(id++) + ",'";
	size_t pad = VRL_DB_MAX_SQL_SIZE + 1 - sql_offset - tuple_head.size() - 3;

	vrl_snprintf_alloc(&sql, &sql_alloc, &sql_offset, "%s%s'),", tuple_head.c_str(), std::string(pad, 'z').c_str());
	ASSERT_EQ((size_t)VRL_DB_MAX_SQL_SIZE + 1, sql_offset);

	/* sent with the final "," turned into ";\n": otherwise the statement would not parse */
	EXPECT_EQ(SUCCEED, DBexecute_overflowed_sql(&sql, &sql_alloc, &sql_offset));
	EXPECT_EQ(0u, sql_offset);
	EXPECT_EQ(std::to_string(id - 1), vrl_dbtest_value("select count(*) from big", dbname));
	EXPECT_EQ(std::to_string(pad), vrl_dbtest_value("select length(v) from big where id=" + std::to_string(id - 1),
			dbname));

	/* a failing flush reports it and still starts over */
	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "insert into nosuch values ");
	while (sql_offset <= VRL_DB_MAX_SQL_SIZE)
		vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "(1),");
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		EXPECT_EQ(FAIL, DBexecute_overflowed_sql(&sql, &sql_alloc, &sql_offset));
	}
	EXPECT_EQ(0u, sql_offset);

	vrl_free(sql);
}

/* ---- a connection killed from a second session ----------------------------------------- */

using db_killed = vrl_db_fixture;

TEST_F(db_killed, inside_a_transaction_the_transaction_fails)
{
	create_scratch_table();

	unsigned long first = vrl_db_connection_id();
	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	DBbegin();
	ASSERT_EQ(1, DBexecute("insert into scratch (id) values (1)"));
	ASSERT_TRUE(vrl_dbtest_sql("kill " + std::to_string(first), ""));

	/* the driver sees the lost connection, the API reconnects and fails the transaction */
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into scratch (id) values (2)"));
	EXPECT_NE(first, vrl_db_connection_id());
	EXPECT_EQ(SUCCEED, DBtxn_ongoing());
	EXPECT_EQ(FAIL, DBtxn_status());
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into scratch (id) values (3)"));
	EXPECT_EQ(0, DBcommit()) << "the commit becomes a rollback on the new connection";
	EXPECT_EQ(FAIL, DBtxn_ongoing());

	std::string text = log.text();

	EXPECT_THAT(text, HasSubstr("commit called on failed transaction, doing a rollback instead"));
	EXPECT_THAT(text, testing::ContainsRegex("query failed: \\[(2013|2006)\\]"));
	EXPECT_EQ(0, vrl_dbtest_count(text, "[commit;]"));
	EXPECT_EQ("0", vrl_dbtest_value("select count(*) from scratch", dbname));

	/* the new connection works and speaks utf8mb4 */
	EXPECT_EQ(1, DBexecute("insert into scratch (id) values (4)"));
	EXPECT_EQ("utf8mb4", select_value("select @@character_set_connection"));
}

TEST_F(db_killed, driver_reports_down_without_failing_the_transaction)
{
	ASSERT_EQ(VRL_DB_OK, vrl_db_begin());
	ASSERT_TRUE(vrl_dbtest_sql("kill " + std::to_string(vrl_db_connection_id()), ""));

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_ERR);

		EXPECT_EQ(VRL_DB_DOWN, vrl_db_execute("select 1"));
		EXPECT_EQ(VRL_DB_RESULT_DOWN, vrl_db_select("select 1"));
	}

	EXPECT_EQ(0, vrl_db_txn_error());
	EXPECT_EQ(1, vrl_db_txn_level());
	EXPECT_EQ(VRL_DB_DOWN, vrl_db_commit()) << "state kept for the retry";
	EXPECT_EQ(1, vrl_db_txn_level());

	/* reconnecting in the middle of the transaction leaves it failed */
	DBclose();
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
	EXPECT_EQ(1, vrl_db_txn_error());
	EXPECT_EQ(1, vrl_db_txn_level());
	EXPECT_EQ(0, vrl_db_commit());
	EXPECT_EQ(0, vrl_db_txn_level());
	EXPECT_EQ(0, vrl_db_txn_error());
}

TEST_F(db_killed, outside_a_transaction_the_statement_is_repeated)
{
	create_scratch_table();
	ASSERT_TRUE(vrl_dbtest_sql("kill " + std::to_string(vrl_db_connection_id()), ""));
	EXPECT_EQ(1, DBexecute("insert into scratch (id) values (1)"));

	ASSERT_TRUE(vrl_dbtest_sql("kill " + std::to_string(vrl_db_connection_id()), ""));
	EXPECT_EQ("1", select_value("select count(*) from scratch"));
}

/* ---- the server stopped and started again ---------------------------------------------- */

class db_restart : public testing::Test
{
protected:
	vrl_dbtest_server server;

	void SetUp() override
	{
		ASSERT_TRUE(server.start());
		ASSERT_TRUE(server.sql("create database vrl_restart character set utf8mb4 collate utf8mb4_bin;"
				"create table vrl_restart.t (id int not null primary key) engine=innodb;"
				"insert into vrl_restart.t values (1),(2);"
				"create user if not exists 'vorlan'@'localhost' identified by 'vorlan';"
				"grant all on *.* to 'vorlan'@'localhost';"));
		server.configure("vrl_restart");
		DBset_retry_delay(1);
		ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
	}

	void TearDown() override
	{
		if (SUCCEED == DBtxn_ongoing())
			DBrollback();
		DBclose();
	}

	/* starts the server again after a while, from a child process */
	pid_t restart_later(int seconds)
	{
		pid_t pid = fork();

		if (0 == pid)
		{
			sleep((unsigned int)seconds);
			_exit(server.start() ? 0 : 1);
		}

		return pid;
	}

	void wait_restarted(pid_t pid)
	{
		int status = -1;

		waitpid(pid, &status, 0);
		ASSERT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));
	}
};

TEST_F(db_restart, select_outside_a_transaction_waits_and_answers)
{
	ASSERT_TRUE(server.stop());

	pid_t pid = restart_later(3);

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		/* the open connection is lost: the select waits for the server and then answers */
		EXPECT_EQ("2", select_value("select count(*) from t"));

		std::string text = log.text();

		wait_restarted(pid);
		EXPECT_LE(1, vrl_dbtest_count(text, "database is down: reconnecting in 1 seconds"));
		EXPECT_EQ(1, vrl_dbtest_count(text, "database connection re-established"));
		EXPECT_THAT(text, testing::ContainsRegex("query failed: \\[20(06|13)\\]"));
		EXPECT_THAT(text, HasSubstr("failed: [2002] Can't connect to local server through socket"));
	}

	/* one attempt in mode 2 against the stopped server */
	DBclose();
	ASSERT_TRUE(server.stop());

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		EXPECT_EQ(VRL_DB_DOWN, DBconnect(VRL_DB_CONNECT_ONCE));
		EXPECT_EQ(nullptr, DBselect_once("select 1"));
		EXPECT_THAT(log.text(), testing::Not(HasSubstr("database is down")));
	}

	ASSERT_TRUE(server.start());
	EXPECT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}

TEST_F(db_restart, transaction_fails_and_commit_rolls_back)
{
	DBbegin();
	ASSERT_EQ(1, DBexecute("insert into t values (3)"));
	ASSERT_TRUE(server.stop());

	pid_t pid = restart_later(2);
	vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into t values (4)"));
	EXPECT_EQ(FAIL, DBtxn_status());
	EXPECT_EQ(VRL_DB_FAIL, DBexecute("insert into t values (5)"));
	DBcommit();

	std::string text = log.text();

	wait_restarted(pid);
	EXPECT_THAT(text, HasSubstr("database connection re-established"));
	EXPECT_THAT(text, HasSubstr("query [txnlev:1] [rollback;]"));
	EXPECT_EQ("2", select_value("select count(*) from t"));
}

TEST_F(db_restart, backslash_escapes_are_forced_on)
{
	DBclose();
	ASSERT_TRUE(server.sql("set global sql_mode='STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES,"
			"NO_ENGINE_SUBSTITUTION'"));
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

	EXPECT_EQ("STRICT_TRANS_TABLES,NO_ENGINE_SUBSTITUTION", select_value("select @@session.sql_mode"));

	ASSERT_LE(0, DBexecute("create table s (v varchar(64) not null) engine=innodb"));

	char *esc = DBdyn_escape_string("x\\' or '1'='1");

	EXPECT_EQ(1, DBexecute("insert into s values ('%s')", esc));
	vrl_free(esc);
	EXPECT_EQ("x\\' or '1'='1", select_value("select v from s"));
}

/* ---- a working server that refuses for now ---------------------------------------------- */

/*
 * A server of the suite's own, whose settings the tests change, and users with rights on
 * its database only, as in production: such a user gets no reserved connection once the
 * server is full, and read-only mode applies to it.
 */
class db_refusal : public testing::Test
{
protected:
	static vrl_dbtest_server *server;

	static void SetUpTestSuite()
	{
		server = new vrl_dbtest_server;

		if (!server->start() || !server->sql("create database vrl_refusal character set utf8mb4 collate utf8mb4_bin;"
				"create table vrl_refusal.t (id int not null primary key) engine=innodb;"
				"create user 'vrl_limited'@'localhost' identified by 'vrl';"
				"create user 'vrl_hourly'@'localhost' identified by 'vrl' with max_connections_per_hour 1;"
				"create user 'vrl_norights'@'localhost' identified by 'vrl';"
				"grant all on vrl_refusal.* to 'vrl_limited'@'localhost';"
				"grant all on vrl_refusal.* to 'vrl_hourly'@'localhost';"))
		{
			delete server;
			server = nullptr;
		}
	}

	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
	}

	void SetUp() override
	{
		ASSERT_NE(nullptr, server) << "the suite's MariaDB did not start";
		server->configure("vrl_refusal");
		use_user("vrl_limited");
		DBset_retry_delay(1);
	}

	void TearDown() override
	{
		if (SUCCEED == DBtxn_ongoing())
			DBrollback();
		DBclose();
		close_held();
		reset();
		server->sql("delete from vrl_refusal.t");
	}

	/* the server takes work again (the sessions just closed may still hold their slots for
	 * a moment) */
	static bool reset()
	{
		for (int i = 0; i < 50; i++, usleep(100000))
		{
			if (server->sql("set global read_only=0; set global max_connections=500; flush user_resources"))
				return true;
		}

		return false;
	}

	static void use_user(const char *user)
	{
		vrl_free(CONFIG_DBUSER);
		CONFIG_DBUSER = vrl_strdup(nullptr, user);
		vrl_free(CONFIG_DBPASSWORD);
		CONFIG_DBPASSWORD = vrl_strdup(nullptr, "vrl");
	}

	/* a connection of the user held open by the test (not by the database layer) */
	bool hold(const char *user)
	{
		MYSQL *c = mysql_init(nullptr);

		if (nullptr == mysql_real_connect(c, "localhost", user, "vrl", "vrl_refusal", 0, server->socket.c_str(), 0))
		{
			mysql_close(c);
			return false;
		}

		held.push_back(c);

		return true;
	}

	/* connections of the limited user until the server is full */
	void fill()
	{
		ASSERT_TRUE(server->sql("set global max_connections=10"));

		while (held.size() < 20 && hold("vrl_limited"))
			;

		ASSERT_GT(20u, held.size()) << "the server took every connection";
	}

	void close_held()
	{
		for (MYSQL *c : held)
			mysql_close(c);

		held.clear();
	}

	std::vector<MYSQL *> held;
};

vrl_dbtest_server *db_refusal::server = nullptr;

TEST_F(db_refusal, refusals_of_a_working_server_are_down)
{
	struct
	{
		const char *name;
		unsigned int code;
		bool statement; /* refused at a statement, not at the connect */
	}
	cases[] = {
		{"too many connections", 1040, false},
		{"no rights on the database, as while they are changed", 1044, false},
		{"the user's connections per hour", 1226, false},
		{"read-only, as during a fail-over", 1290, true},
	};

	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);
		const char *user = "vrl_limited";
		int rc;

		switch (c.code)
		{
			case 1040:
				fill();
				break;
			case 1044:
				user = "vrl_norights";
				break;
			case 1226:
				user = "vrl_hourly";
				ASSERT_TRUE(hold(user));
				break;
			case 1290:
				ASSERT_TRUE(server->sql("set global read_only=1"));
				break;
		}

		use_user(user);

		if (c.statement)
		{
			ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
			ASSERT_EQ(VRL_DB_OK, vrl_db_begin());
			rc = vrl_db_execute("insert into t values (1)");
			/* down never fails the transaction: the statement did not run */
			EXPECT_EQ(0, vrl_db_txn_error());
			EXPECT_EQ(1, vrl_db_txn_level());
			EXPECT_EQ(0, vrl_db_rollback());
		}
		else
			rc = vrl_db_connect("localhost", user, "vrl", "vrl_refusal", nullptr, server->socket.c_str(), 0);

		const char *error;

		EXPECT_EQ(VRL_DB_DOWN, rc);
		EXPECT_EQ(c.code, vrl_db_last_error(&error)) << error;
		EXPECT_EQ(1, vrl_db_last_refused());
		EXPECT_THAT(log.text(), HasSubstr("[" + std::to_string(c.code) + "]"));

		DBclose();
		close_held();
		ASSERT_TRUE(reset());
		use_user("vrl_limited");
	}

	/* a connection lost is down too, but no refusal */
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
	ASSERT_TRUE(server->sql("kill " + std::to_string(vrl_db_connection_id())));
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		EXPECT_EQ(VRL_DB_DOWN, vrl_db_execute("select 1"));
	}
	EXPECT_EQ(0, vrl_db_last_refused());
}

/*
 * The database layer waits out such a server as one that is down, in its steps, and the
 * work goes on once the server takes it: a connect while the other sessions of the user
 * hold every connection, a statement while the server is read-only.  A refused statement
 * is not tried again at once, which would only meet the same refusal.
 */
TEST_F(db_refusal, the_api_waits_until_the_server_takes_the_work)
{
	/* the connections are held by a child for 3 seconds */
	int ready[2];

	ASSERT_EQ(0, pipe(ready));

	pid_t filler = fork();

	if (0 == filler)
	{
		char c = 1;

		close(ready[0]);
		fill();
		if (1 != write(ready[1], &c, 1))
			_exit(2);
		sleep(3);
		close_held();
		_exit(HasFailure() ? 1 : 0);
	}

	close(ready[1]);

	char c;

	ASSERT_EQ(1, read(ready[0], &c, 1));
	close(ready[0]);

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		EXPECT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_NORMAL));

		std::string text = log.text();

		EXPECT_THAT(text, HasSubstr("failed: [1040] Too many connections"));
		EXPECT_LE(1, vrl_dbtest_count(text, "database is down: reconnecting in 1 seconds"));
		EXPECT_EQ(1, vrl_dbtest_count(text, "database connection re-established"));
	}

	int status;

	ASSERT_EQ(filler, waitpid(filler, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));

	/* read-only for 3 seconds */
	ASSERT_TRUE(server->sql("set global read_only=1"));

	pid_t writer = fork();

	if (0 == writer)
	{
		sleep(3);
		_exit(server->sql("set global read_only=0") ? 0 : 1);
	}

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		EXPECT_EQ(1, DBexecute("insert into t values (2)"));

		std::string text = log.text();
		int tries = vrl_dbtest_count(text, "[1290]");

		EXPECT_LE(2, tries) << text;
		EXPECT_GE(5, tries) << "a refusal is tried again only after its pause:\n" << text;
		EXPECT_LE(2, vrl_dbtest_count(text, "database is down: retrying in 1 seconds"));
	}

	ASSERT_EQ(writer, waitpid(writer, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && 0 == WEXITSTATUS(status));
	std::string out;

	EXPECT_TRUE(server->sql("select count(*) from vrl_refusal.t where id=2", &out));
	EXPECT_EQ("1\n", out);
}
