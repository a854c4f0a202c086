// The bound of discovery on the configuration cache: a value of more rows than a small
// cache holds makes the items, triggers, graphs and hosts that fit below the fill and
// leaves the rule an error naming CacheSize; what exists keeps being discovered; values
// of two rules before a synchronisation share one room; and the synchronisation that
// loads what they made stays below the fill.
#include "template_test_util.h"

#include "common/settings.h"
#include "common/strpool.h"
#include "lld/lld.h"

#include <string>
#include <vector>

#define TEMPLATE_OS 10050

class LLDBoundTest : public TemplateTest
{
protected:
	void seed() override
	{
		fs_item_prototype();
		trigger_prototype(201, "Low on {#FSNAME}", "{301}<1", {{301, 101, "last", "0"}});
		graph_prototype(401, "Free on {#FSNAME}", {{501, 101, "00AA00"}});

		/* a second rule of the host with its own prototype */
		exec("insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,lifetime)"
				" values (110,10001,2,'net','lld.net',4,0,1,'30')");
		item_prototype(111, "In on {#IF}", "net.if.in[{#IF}]", 110);

		/* the cache of a small server */
		free_configuration_cache();
		CONFIG_CONF_CACHE_SIZE = VRL_MEBIBYTE;
		init_configuration_cache();
	}

	static std::vector<std::string> many(const std::string &prefix, int num)
	{
		std::vector<std::string> values;

		for (int i = 0; i < num; i++)
			values.push_back(prefix + std::to_string(i));

		return values;
	}

	/* what a value of the rule 110 makes, without the synchronisation that process() runs */
	void process_unsynced(const std::string &value)
	{
		std::vector<char> text(value.begin(), value.end());
		vrl_timespec_t ts = {(int)time(nullptr), 0};

		text.push_back('\0');
		lld_process_discovery_rule(110, text.data(), &ts);
	}

	/* the per cent of the fuller segment in use */
	static double fill()
	{
		const vrl_mem_info_t *pool = vrl_strpool_info()->mem_info;

		return 100.0 * std::max(1.0 - (double)config_mem->free_size / (double)config_mem->orig_size,
				1.0 - (double)pool->free_size / (double)pool->orig_size);
	}

	static bool names_cache(const std::string &error)
	{
		return 0 == error.find("Cannot create ") && std::string::npos != error.find("configuration cache") &&
				std::string::npos != error.find("CacheSize");
	}
};

TEST_F(LLDBoundTest, ValueOfMoreRowsThanTheCacheHoldsMakesWhatFits)
{
	const int rows_num = 5000;

	process(names("{#FSNAME}", many("/mnt/disk", rows_num)));

	int items = count("select count(*) from items where flags=4 and hostid=10001");
	int triggers = count("select count(*) from triggers where flags=4");
	int graphs = count("select count(*) from graphs where flags=4");
	std::string error = rule_error();

	EXPECT_LT(0, items);
	EXPECT_GT(rows_num, items);
	/* a trigger and a graph for each item that was made, as far as they fit */
	EXPECT_GE(items, triggers);
	EXPECT_GE(triggers, graphs);
	EXPECT_TRUE(names_cache(error)) << error;
	EXPECT_NE(std::string::npos, error.find(std::to_string(rows_num - items) + " items")) << error;

	/* loaded, they leave the cache below the fill */
	DCsync_configuration();
	EXPECT_EQ(items + 2, config_cache->items.num_data) << "the items and the two rules";
	EXPECT_GT(VRL_DC_DISCOVERY_FILL, fill());

	/* the same value again: what exists stays discovered, and only what the room the
	 * estimates left holds is made; loaded, it too stays below the fill */
	process(names("{#FSNAME}", many("/mnt/disk", rows_num)));
	EXPECT_LE(items, count("select count(*) from items where flags=4 and hostid=10001"));
	EXPECT_EQ(0, count("select count(*) from item_discovery where ts_delete<>0"));
	EXPECT_TRUE(names_cache(rule_error())) << rule_error();

	DCsync_configuration();
	EXPECT_EQ(count("select count(*) from items where flags=4 and hostid=10001") + 2, config_cache->items.num_data);
	EXPECT_GT(VRL_DC_DISCOVERY_FILL, fill());
}

TEST_F(LLDBoundTest, ValuesBeforeASynchronisationShareTheRoom)
{
	/* the first value takes the room; what it made is not in the cache yet */
	process(names("{#FSNAME}", many("/mnt/disk", 5000)));
	ASSERT_TRUE(names_cache(rule_error()));

	/* a value of another rule before the synchronisation finds no room left */
	process_unsynced(names("{#IF}", many("eth", 2000)));
	EXPECT_EQ(0, count("select count(*) from items i,item_discovery d where i.itemid=d.itemid and"
			" d.parent_itemid=111"));
	EXPECT_TRUE(names_cache(rule_error(110))) << rule_error(110);
	EXPECT_NE(std::string::npos, rule_error(110).find("Cannot create 2000 items")) << rule_error(110);

	/* the synchronisation loads what the first made and stays below the fill */
	DCsync_configuration();
	EXPECT_GT(VRL_DC_DISCOVERY_FILL, fill());
}

TEST_F(LLDBoundTest, HostsCountWhatTheirTemplatesBring)
{
	exec("insert into hosts (hostid,host,name,status,flags) values (10002,'{#FSNAME}-host','{#FSNAME} host',0,2);\n"
			"insert into host_discovery (hostid,parent_itemid) values (10002,100);\n"
			"insert into group_prototype (group_prototypeid,hostid,name,groupid) values (1,10002,'',1)");
	tmpl(TEMPLATE_OS, "Template OS");

	for (int i = 0; i < 40; i++)
		item(3000 + (uint64_t)i, TEMPLATE_OS, "system.run[check" + std::to_string(i) + "]");

	exec("insert into hosts_templates (hosttemplateid,hostid,templateid) values (1,10002,10050);\n"
			"delete from graphs_items;\ndelete from graphs;\ndelete from functions;\ndelete from triggers");

	process(names("{#FSNAME}", many("fs", 300)));

	int hosts = count("select count(*) from hosts where flags=4");

	EXPECT_LT(0, hosts);
	EXPECT_GT(300, hosts);
	EXPECT_NE(std::string::npos, rule_error().find(std::to_string(300 - hosts) + " hosts")) << rule_error();
	/* every host that was made has its template's items */
	EXPECT_EQ(40 * hosts, count("select count(*) from items i,hosts h where i.hostid=h.hostid and h.flags=4"));

	DCsync_configuration();
	EXPECT_GT(VRL_DC_DISCOVERY_FILL, fill());
}
