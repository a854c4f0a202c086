// The database watchdog's checks over a real database and a real alert script: the
// notice goes once to each active medium of the alert group when the database cannot be
// reached (a wrong password counts), not again within 900 seconds of the watchdog's
// clock; the recipient log lines; nothing is sent when the database is down from the
// first check on.
#include "common/common.h"
#include "common/selfmon.h"
#include "db/db.h"
#include "server/server.h"
#include "server/watchdog.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
time_t wd_now;

time_t wd_clock(void)
{
	return wd_now;
}

const char *NOTICE = "Vorlan database is down.";
} // namespace

class WDTest : public vrl_test_db_fixture
{
protected:
	std::string dir, out;
	char *saved_password = nullptr, *saved_scripts = nullptr;
	int saved_frequency = 0;

	void SetUp() override
	{
		vrl_test_db_fixture::SetUp();

		if (HasFatalFailure())
			return;

		const char *tmpdir = getenv("TMPDIR");
		std::string tmpl = std::string(nullptr != tmpdir ? tmpdir : "/tmp") + "/vrl-watchdog-XXXXXX";
		std::vector<char> buf(tmpl.begin(), tmpl.end());

		buf.push_back('\0');
		ASSERT_NE(nullptr, mkdtemp(buf.data()));
		dir = buf.data();
		out = dir + "/sent";

		/* the alert script writes its three arguments as one line */
		std::ofstream script(dir + "/notify.sh");
		script << "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" >> '" << out << "'\n";
		script.close();
		ASSERT_EQ(0, chmod((dir + "/notify.sh").c_str(), 0755));

		saved_scripts = CONFIG_ALERT_SCRIPTS_PATH;
		CONFIG_ALERT_SCRIPTS_PATH = (char *)dir.c_str();
		saved_password = vrl_strdup(nullptr, CONFIG_DBPASSWORD);
		saved_frequency = CONFIG_CONFSYNCER_FREQUENCY;
		CONFIG_CONFSYNCER_FREQUENCY = 60;

		/* the alert group (1) has users 1 and 2; user 3 is in another group */
		sql("delete from media;delete from media_type;delete from users_groups where id>1;"
				"delete from users where userid>1;delete from usrgrp where usrgrpid>1;"
				"insert into usrgrp (usrgrpid,name) values (2,'others');"
				"insert into users (userid,alias,passwd) values (2,'ops',''),(3,'guest','');"
				"insert into users_groups (id,usrgrpid,userid) values (2,1,2),(3,2,3)");
		sql("insert into media_type (mediatypeid,type,description,exec_path,exec_params,status) values"
				" (1,1,'script','notify.sh','{ALERT.SENDTO}\\n{ALERT.SUBJECT}\\n{ALERT.MESSAGE}\\n',0),"
				" (2,1,'disabled','notify.sh','{ALERT.SENDTO}\\n',1)");
		sql("insert into media (mediaid,userid,mediatypeid,sendto,active) values (1,1,1,'admin@example.com',0),"
				"(2,2,1,'ops@example.com',0),(3,1,1,'inactive@example.com',1),(4,1,2,'disabled@example.com',0),"
				"(5,3,1,'guest@example.com',0)");

		process_type = VRL_PROCESS_TYPE_WATCHDOG;
		wd_now = time(nullptr);
		vrl_watchdog_time_hook = wd_clock;
		vrl_watchdog_reset();
	}

	void TearDown() override
	{
		vrl_watchdog_reset();
		vrl_watchdog_time_hook = nullptr;
		database_up();
		CONFIG_ALERT_SCRIPTS_PATH = saved_scripts;
		vrl_free(saved_password);
		CONFIG_CONFSYNCER_FREQUENCY = saved_frequency;

		if (!dir.empty())
		{
			unlink(out.c_str());
			unlink((dir + "/notify.sh").c_str());
			rmdir(dir.c_str());
		}

		vrl_test_db_fixture::TearDown();
	}

	/* a connection that fails for any reason: here the password is wrong */
	void database_down()
	{
		vrl_free(CONFIG_DBPASSWORD);
		CONFIG_DBPASSWORD = vrl_strdup(nullptr, "not the password");
	}

	void database_up()
	{
		vrl_free(CONFIG_DBPASSWORD);
		CONFIG_DBPASSWORD = vrl_strdup(nullptr, saved_password);
	}

	/* one check at the watchdog's time t; the test's connection is open again after it */
	std::string check(time_t t)
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		wd_now = t;
		vrl_watchdog_check();

		std::string text = log.text();

		database_up();
		EXPECT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));

		return text;
	}

	std::vector<std::string> sent()
	{
		std::ifstream f(out);
		std::vector<std::string> lines;
		std::string line;

		while (std::getline(f, line))
			lines.push_back(line);

		return lines;
	}

	static int count(const std::string &text, const std::string &needle)
	{
		int n = 0;

		for (size_t pos = text.find(needle); std::string::npos != pos; pos = text.find(needle, pos + 1))
			n++;

		return n;
	}
};

TEST_F(WDTest, notice_once_per_recipient_then_not_again_within_900_seconds)
{
	time_t t0 = wd_now;
	std::string notice = std::string("|") + NOTICE + "|" + NOTICE;

	/* the database answers: only the active media of active types of the alert group */
	EXPECT_EQ("", check(t0));
	EXPECT_EQ(2, vrl_watchdog_recipients_num());
	EXPECT_TRUE(sent().empty());

	database_down();
	EXPECT_EQ(1, count(check(t0 + 60), "watchdog: database is down"));
	EXPECT_EQ(std::vector<std::string>({"admin@example.com" + notice, "ops@example.com" + notice}), sent());

	/* checks every minute for 15 minutes send nothing more */
	for (int minute = 2; minute <= 15; minute++)
	{
		database_down();
		check(t0 + minute * 60);
	}

	database_down();
	check(t0 + 60 + 900);
	EXPECT_EQ(2u, sent().size());

	/* the first check more than 900 seconds after the last notice sends again */
	database_down();
	check(t0 + 60 + 901);
	EXPECT_EQ(4u, sent().size());

	/* the database back: the list is read again, nothing is sent */
	EXPECT_EQ("", check(t0 + 60 + 961));
	EXPECT_EQ(4u, sent().size());
}

TEST_F(WDTest, recipient_log_lines)
{
	time_t t0 = wd_now;

	EXPECT_EQ("", check(t0));

	sql("update media set active=1 where userid in (1,2)");
	EXPECT_EQ(1, count(check(t0 + 60), "watchdog: no recipients found for database down messages"));
	EXPECT_EQ(0, vrl_watchdog_recipients_num());
	EXPECT_EQ(0, count(check(t0 + 120), "recipient"));

	sql("update media set active=0 where mediaid=2");
	EXPECT_EQ(1, count(check(t0 + 180), "watchdog: 1 recipient(s) found for database down messages"));
	EXPECT_EQ(1, vrl_watchdog_recipients_num());
	EXPECT_EQ(0, count(check(t0 + 240), "recipient"));

	/* with "CacheUpdateFrequency" 3600 the list is read once an hour */
	CONFIG_CONFSYNCER_FREQUENCY = 3600;
	check(t0 + 300);
	sql("update media set active=0 where mediaid=1");
	check(t0 + 360);
	EXPECT_EQ(1, vrl_watchdog_recipients_num());
	check(t0 + 300 + 3600);
	EXPECT_EQ(2, vrl_watchdog_recipients_num());
}

TEST_F(WDTest, nothing_is_sent_when_the_database_is_down_from_the_start)
{
	database_down();
	EXPECT_EQ(1, count(check(wd_now), "watchdog: database is down"));

	database_down();
	EXPECT_EQ(1, count(check(wd_now + 1000), "watchdog: database is down"));

	EXPECT_EQ(0, vrl_watchdog_recipients_num());
	EXPECT_TRUE(sent().empty());
}
