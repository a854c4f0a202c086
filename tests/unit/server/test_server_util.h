// A database connection that goes away in the middle of a worker's step, at a chosen
// statement: another session locks a row the step is going to write, and once the
// step's connection waits for that lock a third session kills the connection.  Used by
// the timer, housekeeper and escalator tests; the sessions are mariadb clients in child
// processes.
#pragma once

#include "common/common.h"
#include "common/shm_test.h"
#include "db/db.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

class vrl_test_connection_killer
{
public:
	/*
	 * Locks the rows "select 1 from <table> where <where> for update" selects for
	 * hold_seconds and kills the connection of the calling process once one of its
	 * statements has run for 0.3 seconds: the one waiting for the lock.  Returns once the lock is held; the step runs after that.
	 */
	vrl_test_connection_killer(const std::string &db, const std::string &table, const std::string &where,
			int hold_seconds = 3)
	{
		std::string connection = std::to_string(vrl_db_connection_id());
		const char *tmpdir = getenv("TMPDIR");

		marker = std::string(nullptr != tmpdir ? tmpdir : "/tmp") + "/vrl-lock-" + std::to_string(getpid()) + "-" +
				std::to_string(counter++);
		unlink(marker.c_str());

		fflush(stdout);
		fflush(stderr);

		if (0 == (locker = fork()))
		{
			vrl_test_run_sql("begin;select 1 from " + table + " where " + where + " for update;system touch '" +
					marker + "';do sleep(" + std::to_string(hold_seconds) + ");rollback;", db);
			_exit(0);
		}

		if (0 == (killer = fork()))
		{
			std::string out;

			for (int i = 0; i < 400; i++)
			{
				/* the step's only statement that takes that long is the one waiting for the lock */
				if (vrl_test_run_sql("select count(*) from information_schema.processlist where id=" + connection +
						" and command='Query' and time_ms>300;", "", &out) && "1\n" == out)
				{
					vrl_test_run_sql("kill " + connection + ";", "");
					_exit(0);
				}

				usleep(20000);
			}

			_exit(1);
		}

		for (int i = 0; i < 1000 && !locked(); i++)
			usleep(20000);

		EXPECT_TRUE(locked()) << "the row lock was not taken";
	}

	/* true when the connection was killed while it waited */
	bool killed()
	{
		if (-1 != killer)
		{
			killed_status = shm_test::wait_child(killer);
			killer = -1;
		}

		return 0 == killed_status;
	}

	~vrl_test_connection_killer()
	{
		killed();

		if (-1 != locker)
			shm_test::wait_child(locker);

		unlink(marker.c_str());
	}

private:
	bool locked() const
	{
		struct stat st;

		return 0 == stat(marker.c_str(), &st);
	}

	static inline int counter = 0;
	std::string marker;
	pid_t locker = -1, killer = -1;
	int killed_status = -1;
};
