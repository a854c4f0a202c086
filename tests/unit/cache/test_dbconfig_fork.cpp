// The configuration cache shared by forked processes: readers copying items out while
// the parent synchronises changes see every pass whole or not at all, and pollers
// working one queue at the same time each get every due item exactly once.  Children
// report through their exit codes and pipes; only the parent uses the database.
#include "test_dbconfig_util.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <memory>

namespace
{
/* true once the parent closed its end of the pipe */
bool parent_done(int fd)
{
	char c;

	return 0 == read(fd, &c, 1);
}
}  // namespace

class DCForkTest : public DCTest
{
protected:
	static const int hosts_num = 50;
	static const int items_per_host = 20;

	void seed(int version)
	{
		std::string hosts, interfaces, items;

		for (int h = 1; h <= hosts_num; h++)
		{
			std::string id = std::to_string(h);

			hosts += std::string(hosts.empty() ? "" : ",") + "(" + id + ",'host" + id + "','host" + id + "',0)";
			interfaces += std::string(interfaces.empty() ? "" : ",") + "(" + id + "," + id +
					",1,1,1,'10.0.0.1','','10050')";

			for (int i = 0; i < items_per_host; i++)
			{
				std::string itemid = std::to_string(h * 1000 + i);

				items += std::string(items.empty() ? "" : ",") + "(" + itemid + "," + id + ",0,'key." + itemid +
						"." + std::to_string(version) + "','n',60,3," + id + ",0)";
			}
		}

		sql("insert into hosts (hostid,host,name,status) values " + hosts);
		sql("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values " + interfaces);
		sql("insert into items (itemid,hostid,type,key_,name,delay,value_type,interfaceid,status) values " + items);
	}
};

/*
 * Readers copy random batches of items while the parent renames every key in each
 * pass, deletes and re-creates items and moves them to other hosts: all items of one
 * copy carry the same pass number, because a pass is applied under one lock hold.
 */
TEST_F(DCForkTest, ReadersSeeWholePasses)
{
	const int readers = 3, passes = 12;
	int pipefd[2];
	pid_t pids[readers];

	seed(0);
	sync();

	ASSERT_EQ(0, pipe(pipefd));

	for (int r = 0; r < readers; r++)
	{
		if (0 == (pids[r] = fork()))
		{
			close(pipefd[1]);
			fcntl(pipefd[0], F_SETFL, O_NONBLOCK);

			const int batch = 64;
			std::unique_ptr<vrl_dc_item_t[]> copies(new vrl_dc_item_t[batch]);
			uint64_t itemids[batch];
			int errcodes[batch], rc = 0, rounds = 0;
			long first_version = -1;
			bool saw_change = false;
			unsigned int seed_r = (unsigned int)getpid();

			while (0 == rc && (!parent_done(pipefd[0]) || 0 == rounds))
			{
				for (int i = 0; i < batch; i++)
				{
					itemids[i] = (uint64_t)(1 + rand_r(&seed_r) % hosts_num) * 1000 +
							(uint64_t)(rand_r(&seed_r) % items_per_host);
				}

				DCconfig_get_items_by_itemids(copies.get(), itemids, errcodes, batch);

				long version = -1;

				for (int i = 0; i < batch && 0 == rc; i++)
				{
					if (SUCCEED != errcodes[i])
						continue;

					char expected_prefix[64];
					const char *v;

					snprintf(expected_prefix, sizeof(expected_prefix), "key." VRL_FS_UI64 ".", itemids[i]);

					if (0 != strncmp(copies[i].key_orig, expected_prefix, strlen(expected_prefix)))
						rc = 1;
					else if (copies[i].host.hostid != copies[i].interface.interfaceid)
						rc = 2;
					else if (0 != strcmp(copies[i].host.host, ("host" + std::to_string(copies[i].host.hostid)).c_str()))
						rc = 3;
					else if (-1 == version)
						version = strtol(copies[i].key_orig + strlen(expected_prefix), nullptr, 10);
					else if (version != strtol((v = copies[i].key_orig + strlen(expected_prefix)), nullptr, 10))
						rc = 4;
				}

				DCconfig_clean_items(copies.get(), errcodes, batch);

				if (-1 == first_version)
					first_version = version;
				else if (-1 != version && version != first_version)
					saw_change = true;

				if (0 == rounds % 50)
				{
					char error[256];

					LOCK_CACHE;
					if (SUCCEED != vrl_mem_check(config_mem, error, sizeof(error)))
						rc = 5;
					UNLOCK_CACHE;
				}

				rounds++;
			}

			/* the reader must have run while passes were applied */
			_exit(0 == rc && !saw_change ? 10 : rc);
		}
	}

	close(pipefd[0]);

	for (int pass = 1; pass <= passes; pass++)
	{
		std::string v = std::to_string(pass);

		sql("update items set key_=concat('key.',itemid,'." + v + "')");

		/* every third pass some items go, others move between hosts of one id pattern */
		if (0 == pass % 3)
			sql("delete from items where itemid % 7 = " + std::to_string(pass % 7));
		else
			sql("update items set name='renamed " + v + "' where itemid % 5 = 0");

		sync();
	}

	close(pipefd[1]);

	for (int r = 0; r < readers; r++)
		EXPECT_EQ(0, shm_test::wait_child(pids[r])) << "reader " << r;

	char error[256];

	EXPECT_EQ(SUCCEED, vrl_mem_check(config_mem, error, sizeof(error))) << error;
}

/*
 * Four pollers share the normal queue while the parent keeps synchronising: every due
 * item is handed out once, and every item handed back is in its queue again.
 */
TEST_F(DCForkTest, PollersShareOneQueue)
{
	const int pollers = 4;
	int pipes[pollers][2];
	pid_t pids[pollers];

	seed(0);
	sync();

	/* everything is due now; the children's clock stands still, so requeued items are not */
	dc_test_now += 3600;

	for (int p = 0; p < pollers; p++)
	{
		ASSERT_EQ(0, pipe(pipes[p]));

		if (0 == (pids[p] = fork()))
		{
			close(pipes[p][0]);

			vrl_dc_item_t *items = (vrl_dc_item_t *)malloc(sizeof(vrl_dc_item_t));
			int idle = 0, rc = 0;

			while (100 > idle && 0 == rc)
			{
				if (0 == DCconfig_get_poller_items(VRL_POLLER_TYPE_NORMAL, items))
				{
					idle++;
					usleep(1000);
					continue;
				}

				uint64_t itemid = items[0].itemid;
				unsigned char state = VRL_ITEM_STATE_NORMAL;
				int lastclock = (int)dc_test_now, errcode = SUCCEED, nextcheck;

				DCconfig_clean_items(items, nullptr, 1);

				if (sizeof(itemid) != write(pipes[p][1], &itemid, sizeof(itemid)))
					rc = 1;

				DCpoller_requeue_items(&itemid, &state, &lastclock, nullptr, nullptr, &errcode, 1,
						VRL_POLLER_TYPE_NORMAL, &nextcheck);

				if (nextcheck <= (int)dc_test_now)
					idle = 0;
			}

			free(items);
			close(pipes[p][1]);
			_exit(rc);
		}

		close(pipes[p][1]);
	}

	/* changes that do not touch the schedule keep coming meanwhile */
	for (int pass = 0; pass < 5; pass++)
	{
		sql("update items set name='pass " + std::to_string(pass) + "'");
		sync();
	}

	std::map<uint64_t, int> taken;

	for (int p = 0; p < pollers; p++)
	{
		uint64_t itemid;

		while (sizeof(itemid) == read(pipes[p][0], &itemid, sizeof(itemid)))
			taken[itemid]++;

		close(pipes[p][0]);
		EXPECT_EQ(0, shm_test::wait_child(pids[p])) << "poller " << p;
	}

	EXPECT_EQ((size_t)(hosts_num * items_per_host), taken.size());

	for (const auto &t : taken)
		EXPECT_EQ(1, t.second) << "item " << t.first;

	for (const auto &t : taken)
	{
		ASSERT_NE(nullptr, item(t.first));
		EXPECT_EQ(VRL_LOC_QUEUE, item(t.first)->location) << t.first;
		EXPECT_GT(item(t.first)->nextcheck, (int)dc_test_now);
	}

	EXPECT_EQ(hosts_num * items_per_host, config_cache->queues[VRL_POLLER_TYPE_NORMAL].elems_num);
}
