// Discovery under faults: two processes with values of the same rule at once make every
// object once, a stage whose host is gone writes nothing (in particular deletes and
// retires nothing), and a stage whose statements fail rolls back all of its rows while the
// other stages go on.
#include "lld_test_util.h"

#include "db/db.h"
#include "lld/lld.h"
#include "lld/lld_local.h"

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class LLDFaultTest : public LLDTest
{
protected:
	void seed() override
	{
		fs_item_prototype();
		exec("insert into application_prototype (application_prototypeid,itemid,name) values (1,100,'FS {#FSNAME}');\n"
				"insert into item_application_prototype (item_application_prototypeid,application_prototypeid,itemid)"
					" values (1,1,101)");
	}

	void trigger_and_graph_prototypes()
	{
		trigger_prototype(1000, "Low space on {#FSNAME}", "{5000}<10", {{5000, 101, "last", "0"}});
		trigger_prototype(1001, "No space on {#FSNAME}", "{5001}<1", {{5001, 101, "last", "0"}});
		dependency(1000, 1001);
		graph_prototype(2000, "FS {#FSNAME}", {{1, 101, "FF0000"}});
	}

	void TearDown() override
	{
		DBexecute("drop trigger if exists vrl_test_fail");
		LLDTest::TearDown();
	}

	static std::vector<std::string> many(int n)
	{
		std::vector<std::string> values;

		for (int i = 0; i < n; i++)
			values.push_back("/fs" + std::to_string(i));

		return values;
	}

	/* counts of the discovered items, applications, triggers, dependencies and graphs */
	std::string counts()
	{
		return sql_value("select concat_ws('|',(select count(*) from items where flags=4),"
				"(select count(*) from applications where flags=4),(select count(*) from triggers where flags=4),"
				"(select count(*) from trigger_depends td,triggers t where t.triggerid=td.triggerid_down and"
					" t.flags=4),(select count(*) from graphs where flags=4),"
				"(select count(*) from items_applications))");
	}

	/* a failure of every insert into the table, raised by the database itself */
	void fail_inserts(const std::string &table)
	{
		exec("create trigger vrl_test_fail before insert on " + table + " for each row"
				" signal sqlstate '45000' set message_text='injected failure'");
	}
};

/*
 * The items exist, the triggers and graphs not yet.  The test holds the host row while
 * two processes start the trigger and graph stages over the same rows; once both wait
 * for the row it lets go.  A process that read what exists before it waited would make
 * every trigger and graph a second time (neither has a unique key that would stop it).
 */
TEST_F(LLDFaultTest, TwoProcessesWithTheSameValueMakeEverythingOnce)
{
	std::string json = names("{#FSNAME}", many(300));
	int gate[2];
	pid_t pids[2];

	process(json);
	ASSERT_EQ("300|300|0|0|0|300", counts());
	trigger_and_graph_prototypes();

	/* the rows as the item stage leaves them: each with the item made for it */
	std::vector<std::string> itemids = rows("select i.itemid from items i where i.flags=4 order by"
			" cast(substring(i.key_,16) as unsigned)");
	vrl_json_parse_t jp, jp_data;
	vrl_vector_ptr_t lld_rows;
	const char *p = nullptr;

	ASSERT_EQ(SUCCEED, vrl_json_open(json.c_str(), &jp));
	ASSERT_EQ(SUCCEED, vrl_json_brackets_by_name(&jp, "data", &jp_data));
	vrl_vector_ptr_create(&lld_rows);

	for (size_t i = 0; nullptr != (p = vrl_json_next(&jp_data, p)); i++)
	{
		lld_row_t *lld_row = (lld_row_t *)vrl_malloc(nullptr, sizeof(lld_row_t));
		lld_item_link_t *link = (lld_item_link_t *)vrl_malloc(nullptr, sizeof(lld_item_link_t));

		ASSERT_EQ(SUCCEED, vrl_json_brackets_open(p, &lld_row->jp_row));
		vrl_vector_ptr_create(&lld_row->item_links);
		link->parent_itemid = 101;
		link->itemid = std::stoull(itemids.at(i));
		vrl_vector_ptr_append(&lld_row->item_links, link);
		vrl_vector_ptr_append(&lld_rows, lld_row);
	}

	/* the id counters exist, so that the two cannot meet on the first id of a table either */
	for (const char *table : {"triggers", "functions", "trigger_depends", "graphs", "graphs_items"})
		DBget_maxid_num(table, 1);

	ASSERT_EQ(0, pipe(gate));
	DBclose();

	for (pid_t &pid : pids)
	{
		if (0 == (pid = fork()))
		{
			char *error = nullptr, c;

			close(gate[1]);

			if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE) || 1 != read(gate[0], &c, 1))
				_exit(1);

			lld_update_triggers(LLD_HOSTID, LLD_RULEID, &lld_rows, &error);
			lld_update_graphs(LLD_HOSTID, LLD_RULEID, &lld_rows, &error);
			DBclose();
			_exit(nullptr == error ? 0 : 2);
		}

		ASSERT_NE(-1, pid);
	}

	close(gate[0]);
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
	DBbegin();
	ASSERT_EQ(SUCCEED, DBlock_hostid(LLD_HOSTID));
	ASSERT_EQ(2, write(gate[1], "gg", 2));
	close(gate[1]);

	int waiting = 0;

	for (int i = 0; i < 1000 && 2 > waiting; i++)
	{
		usleep(10000);
		waiting = count("select count(*) from information_schema.processlist where db=database() and"
				" info like 'select null from hosts where hostid=10001 for update'");
	}

	EXPECT_EQ(2, waiting);
	DBcommit();

	for (pid_t pid : pids)
		EXPECT_EQ(0, shm_test::wait_child(pid));

	EXPECT_EQ("300|300|600|300|300|300", counts());

	vrl_vector_ptr_clear_ext(&lld_rows, (vrl_ptr_free_func_t)lld_row_free);
	vrl_vector_ptr_destroy(&lld_rows);
}

TEST_F(LLDFaultTest, HostThatIsGoneStopsEveryStage)
{
	vrl_vector_ptr_t lld_rows;
	char *error = vrl_strdup(nullptr, "");

	trigger_and_graph_prototypes();
	process(names("{#FSNAME}", {"/", "/boot"}));
	ASSERT_EQ("2|2|4|2|2|2", counts());

	/* with a lifetime of 0 an empty value would delete everything, if the stages ran */
	exec("update items set lifetime='0' where itemid=100;\n"
			"update item_discovery set lastcheck=lastcheck-1;\nupdate application_discovery set lastcheck=lastcheck-1");
	vrl_vector_ptr_create(&lld_rows);

	lld_update_items(99999, LLD_RULEID, &lld_rows, &error, 0, now);
	lld_update_triggers(99999, LLD_RULEID, &lld_rows, &error);
	lld_update_graphs(99999, LLD_RULEID, &lld_rows, &error);

	EXPECT_STREQ("", error);
	EXPECT_EQ("2|2|4|2|2|2", counts());
	EXPECT_EQ(0, count("select count(*) from housekeeper"));
	EXPECT_EQ(0, count("select count(*) from item_discovery where ts_delete<>0"));

	vrl_vector_ptr_destroy(&lld_rows);
	vrl_free(error);
}

TEST_F(LLDFaultTest, FailingStageRollsBackItsOwnRows)
{
	/* the trigger stage fails: no trigger, function or dependency; items and graphs stay */
	trigger_and_graph_prototypes();
	fail_inserts("functions");
	process(names("{#FSNAME}", {"/", "/boot"}));
	EXPECT_EQ("2|2|0|0|2|2", counts());
	EXPECT_EQ(0, count("select count(*) from functions f,triggers t where t.triggerid=f.triggerid and t.flags=4"));
	exec("drop trigger vrl_test_fail");

	process(names("{#FSNAME}", {"/", "/boot"}));
	EXPECT_EQ("2|2|4|2|2|2", counts());

	/* the item stage fails: nothing of it, and nothing made on items it did not make */
	fail_inserts("item_discovery");
	process(names("{#FSNAME}", {"/", "/boot", "/home"}));
	EXPECT_EQ("2|2|4|2|2|2", counts());
	EXPECT_EQ(0, count("select count(*) from items where key_='vfs.fs.size[/home,free]'"));
	EXPECT_EQ(0, count("select count(*) from applications where name='FS /home'"));
	EXPECT_EQ("0", sql_value("select max(ts_delete) from item_discovery"));
}
