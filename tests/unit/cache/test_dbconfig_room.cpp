// The configuration cache's room for what peers make: the estimates discovery makes of
// new items, triggers and hosts cover what the synchronisation then takes, reservations
// never together pass the fill, what discovery made stays counted until a
// synchronisation has loaded it, and a synchronisation with more rows than the cache
// holds skips the new records past its reserve, with a warning, instead of ending.
#include "test_dbconfig_util.h"

#include "common/settings.h"
#include "common/strpool.h"
#include "common/values.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{
/* the bytes in use of the cache's segment and of the string pool */
vrl_dc_size_t used_now(void)
{
	const vrl_mem_info_t *pool = vrl_strpool_info()->mem_info;

	return {config_mem->orig_size - config_mem->free_size, pool->orig_size - pool->free_size};
}

/* one multi-row insert of rows made by row(i), i from first to first + num - 1 */
template <typename Row> std::string insert_rows(const std::string &head, uint64_t first, int num, Row row)
{
	std::string sql = head;

	for (int i = 0; i < num; i++)
		sql += std::string(0 == i ? "" : ",") + "(" + row(first + (uint64_t)i) + ")";

	return sql;
}

std::string str(uint64_t n)
{
	return std::to_string(n);
}
} // namespace

class DCRoomTest : public DCTest
{
protected:
	/* a cache of another size, made afresh */
	void resize(uint64_t size)
	{
		free_configuration_cache();
		CONFIG_CONF_CACHE_SIZE = size;
		init_configuration_cache();
	}
};

/*
 * What discovery reckons new objects take is at least what the synchronisation takes for
 * them, and not so much more that discovery stops far too early.  Each case loads its
 * objects into a fresh cache and compares the growth of both segments with the estimate
 * that discovery's stages add up for them.
 */
TEST_F(DCRoomTest, EstimatesCoverWhatTheSynchronisationTakes)
{
	const int num = 3000;

	struct
	{
		const char *name;
		std::string seed;
		std::function<void(vrl_dc_size_t *, const std::string &)> estimate; /* of one object */
	} cases[] = {
		{"trapper items with keys of 30 bytes",
			insert_rows("insert into items (itemid,hostid,type,key_,name,delay,value_type,flags,units) values ",
					10000, num, [](uint64_t id) {
						return str(id) + ",1,2,'vfs.fs.size[/mnt/disk" + str(id) + ",free]','n',0,3,4,'B'";
					}),
			[](vrl_dc_size_t *size, const std::string &n) {
				std::string key = "vfs.fs.size[/mnt/disk" + n + ",free]";

				DCconfig_size_add_item(size, VRL_ITEM_TYPE_TRAPPER, VRL_VALUE_TYPE_UINT, 0, "", key.c_str());
				DCconfig_size_add_text(size, key.size());
			}},
		{"agent items, in the poller queue",
			insert_rows("insert into items (itemid,hostid,type,key_,name,delay,value_type,flags,interfaceid,"
					"delta) values ", 20000, num, [](uint64_t id) {
						return str(id) + ",1,0,'net.if.in[eth" + str(id) + "]','n',60,0,4,1,1";
					}),
			[](vrl_dc_size_t *size, const std::string &n) {
				std::string key = "net.if.in[eth" + n + "]";

				DCconfig_size_add_item(size, VRL_ITEM_TYPE_AGENT, VRL_VALUE_TYPE_FLOAT, 1, "", key.c_str());
				DCconfig_size_add_text(size, key.size());
			}},
		{"SNMP items with an OID each",
			"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values"
					" (2,1,1,2,1,'127.0.0.1','','161');" +
			insert_rows("insert into items (itemid,hostid,type,key_,name,delay,value_type,flags,interfaceid,"
					"snmp_oid,snmp_community) values ", 30000, num, [](uint64_t id) {
						return str(id) + ",1,4,'ifInOctets[" + str(id) + "]','n',60,3,4,2,"
								"'1.3.6.1.2.1.2.2.1.10." + str(id) + "','public'";
					}),
			[](vrl_dc_size_t *size, const std::string &n) {
				std::string key = "ifInOctets[" + n + "]";

				DCconfig_size_add_item(size, VRL_ITEM_TYPE_SNMPV2C, VRL_VALUE_TYPE_UINT, 0, "", key.c_str());
				DCconfig_size_add_text(size, key.size());
				DCconfig_size_add_text(size, strlen("1.3.6.1.2.1.2.2.1.10.") + n.size());
			}},
		{"triggers of two functions",
			insert_rows("insert into items (itemid,hostid,type,key_,name,delay,value_type,flags) values ",
					40000, 2, [](uint64_t id) { return str(id) + ",1,2,'k" + str(id) + "','n',0,3,0"; }) + ";" +
			insert_rows("insert into triggers (triggerid,description,expression,priority,flags) values ",
					1000000, num, [](uint64_t id) {
						return str(id) + ",'Free space on disk " + str(id) + " is low','{" + str(2 * id) + "}<10 or {" +
								str(2 * id + 1) + "}>5',3,4";
					}) + ";" +
			insert_rows("insert into functions (functionid,itemid,triggerid,function,parameter) values ",
					0, 2 * num, [](uint64_t i) {
						return str(2000000 + i) + "," + str(40000 + i % 2) + "," + str(1000000 + i / 2) +
								",'last','#" + str(i) + "'";
					}),
			[](vrl_dc_size_t *size, const std::string &n) {
				DCconfig_size_add(size, VRL_DC_SIZE_TRIGGER, 1);
				DCconfig_size_add(size, VRL_DC_SIZE_FUNCTION, 2);
				DCconfig_size_add_text(size, strlen("Free space on disk  is low") + n.size());
				/* the normalised expression, with room for the ids of its functions */
				DCconfig_size_add_text(size, strlen("{1}<10 or {2}>5") + 2 * VRL_MAX_UINT64_LEN);
				DCconfig_size_add_text(size, n.size() + 1);
				DCconfig_size_add_text(size, n.size() + 1);
			}},
		{"hosts with an interface and two macros",
			insert_rows("insert into hosts (hostid,host,name,status,flags) values ", 50000, num,
					[](uint64_t id) { return str(id) + ",'host-" + str(id) + "','Host " + str(id) + "',0,4"; }) + ";" +
			insert_rows("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values ",
					50000, num, [](uint64_t id) { return str(id) + "," + str(id) + ",1,1,1,'127.0.0.1','','10050'"; }) +
					";" +
			insert_rows("insert into hostmacro (hostmacroid,hostid,macro,value) values ", 0, 2 * num,
					[](uint64_t i) {
						return str(60000 + i) + "," + str(50000 + i / 2) + ",'{$M" + str(i % 2) + "}','v'";
					}),
			[](vrl_dc_size_t *size, const std::string &n) {
				DCconfig_size_add(size, VRL_DC_SIZE_HOST, 1);
				DCconfig_size_add(size, VRL_DC_SIZE_INTERFACE, 1);
				DCconfig_size_add(size, VRL_DC_SIZE_HOSTMACRO, 2);
				DCconfig_size_add_text(size, strlen("host-") + n.size());
				DCconfig_size_add_text(size, strlen("Host ") + n.size());
			}},
	};

	add_host(1, "h1");

	for (auto &c : cases)
	{
		vrl_dc_size_t estimate = {}, before, after;

		for (int i = 0; i < num; i++)
			c.estimate(&estimate, str(50000 + (uint64_t)i));

		sql("delete from functions;delete from triggers;delete from items;delete from hostmacro;"
				"delete from interface where hostid<>1 or interfaceid<>1;delete from hosts where hostid<>1");
		resize(32 * VRL_MEBIBYTE);
		sync();
		before = used_now();

		sql(c.seed);
		sync();
		after = used_now();

		uint64_t records = after.records - before.records, texts = after.texts - before.texts;

		/* enough, and at most twice as much */
		EXPECT_LE(records, estimate.records) << c.name;
		EXPECT_LE(texts, estimate.texts) << c.name;
		EXPECT_LE(estimate.records, 2 * records) << c.name;
		EXPECT_LE(estimate.texts, 2 * texts) << c.name;
	}
}

/* Reservations of discovery runs share the room below the fill: together they never pass
 * it, what is given back returns to the room, and what was made stays counted until a
 * synchronisation that began after it has loaded it. */
TEST_F(DCRoomTest, ReservationsShareTheRoomBelowTheFill)
{
	const vrl_dc_size_t all = {UINT64_MAX / 4, UINT64_MAX / 4}, none = {};
	vrl_dc_size_t room, first, second, again, used;

	resize(2 * VRL_MEBIBYTE);
	sync();
	used = used_now();

	/* the room is what is left below 90 % of each segment */
	DCconfig_room_reserve(&all, &room);
	EXPECT_EQ(config_mem->orig_size / 100 * VRL_DC_DISCOVERY_FILL - used.records, room.records);
	EXPECT_EQ(vrl_strpool_info()->mem_info->orig_size / 100 * VRL_DC_DISCOVERY_FILL - used.texts, room.texts);

	/* nothing is left for a second run while the first holds it all */
	DCconfig_room_reserve(&all, &second);
	EXPECT_EQ(0u, second.records);
	EXPECT_EQ(0u, second.texts);

	/* given back, unused: all of it is there again */
	DCconfig_room_release(&room, &none);
	DCconfig_room_reserve(&all, &again);
	EXPECT_EQ(room.records, again.records);
	EXPECT_EQ(room.texts, again.texts);
	DCconfig_room_release(&again, &none);

	/* a run that made a third of the room: the rest is left for the next run, also after a
	 * synchronisation that has not loaded anything new */
	const vrl_dc_size_t third = {room.records / 3, room.texts / 3};

	DCconfig_room_reserve(&third, &first);
	DCconfig_room_release(&first, &third);
	DCconfig_room_reserve(&all, &second);
	EXPECT_EQ(room.records - third.records, second.records);
	DCconfig_room_release(&second, &none);

	/* the synchronisation that began after it has loaded what it made: its own figures
	 * count it from then on */
	sync();
	DCconfig_room_reserve(&all, &again);
	EXPECT_EQ(room.records, again.records);
	EXPECT_EQ(room.texts, again.texts);
	DCconfig_room_release(&again, &none);
}

/*
 * A synchronisation with more rows than the cache holds (discovered items and hosts that
 * filled the database) loads what fits above its reserve, skips the rest with one warning
 * naming CacheSize, and keeps going: the process does not end, and a later
 * synchronisation keeps what it loaded.
 */
TEST_F(DCRoomTest, SynchronisationSkipsNewRecordsPastItsReserve)
{
	const int hosts = 200, items = 20000;

	add_host(1, "h1");
	sql(insert_rows("insert into hosts (hostid,host,name,status,flags) values ", 100, hosts,
			[](uint64_t id) { return str(id) + ",'discovered-" + str(id) + "','Discovered " + str(id) + "',0,4"; }));
	sql(insert_rows("insert into items (itemid,hostid,type,key_,name,delay,value_type,flags) values ", 10000, items,
			[](uint64_t id) {
				return str(id) + "," + str(0 == id % 2 ? 1 : 100 + id % hosts) + ",2,'vfs.fs.size[/mnt/d" + str(id) +
						",free]','n',0,3,4";
			}));
	sql(insert_rows("insert into triggers (triggerid,description,expression,priority,flags) values ", 10000, items,
			[](uint64_t id) { return str(id) + ",'Low on " + str(id) + "','{" + str(id) + "}<1',3,4"; }));
	sql(insert_rows("insert into functions (functionid,itemid,triggerid,function,parameter) values ", 10000, items,
			[](uint64_t id) { return str(id) + "," + str(id) + "," + str(id) + ",'last','0'"; }));

	resize(1 * VRL_MEBIBYTE);

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	sync();

	std::string text = log.text();
	int loaded_items = config_cache->items.num_data, loaded_hosts = config_cache->hosts.num_data;
	char error[256];

	EXPECT_NE(std::string::npos, text.find("configuration cache is full")) << text;
	EXPECT_NE(std::string::npos, text.find("please increase CacheSize configuration parameter")) << text;
	EXPECT_LT(loaded_items, items);
	EXPECT_LT(0, loaded_items);
	EXPECT_NE(nullptr, host(1));
	EXPECT_LE(loaded_hosts, hosts + 1);

	/* the reserve is still free, and the heap is sound */
	EXPECT_LT(config_mem->orig_size / 40, config_mem->free_size);
	EXPECT_LT(vrl_strpool_info()->mem_info->orig_size / 40, vrl_strpool_info()->mem_info->free_size);
	EXPECT_EQ(SUCCEED, vrl_mem_check(config_mem, error, sizeof(error))) << error;

	/* the database holds more than the cache: discovery gets no room to make more */
	const vrl_dc_size_t all = {UINT64_MAX / 4, UINT64_MAX / 4}, none = {};
	vrl_dc_size_t granted;

	DCconfig_room_reserve(&all, &granted);
	EXPECT_EQ(0u, granted.records + granted.texts);
	DCconfig_room_release(&granted, &none);

	/* every function kept refers to a loaded item and trigger */
	vrl_hashset_iter_t iter;
	const vrl_cached_function_t *function;

	vrl_hashset_iter_reset(&config_cache->functions, &iter);

	while (nullptr != (function = (const vrl_cached_function_t *)vrl_hashset_iter_next(&iter)))
	{
		ASSERT_NE(nullptr, item(function->itemid));
		ASSERT_NE(nullptr, trigger(function->triggerid));
	}

	/* the next synchronisation keeps every item it had */
	std::vector<uint64_t> kept;
	const vrl_cached_item_t *cached;

	vrl_hashset_iter_reset(&config_cache->items, &iter);

	while (nullptr != (cached = (const vrl_cached_item_t *)vrl_hashset_iter_next(&iter)))
		kept.push_back(cached->itemid);

	sync();

	for (uint64_t itemid : kept)
		ASSERT_NE(nullptr, item(itemid)) << itemid;

	/* once the database fits again, discovery has its room back */
	sql("delete from functions;delete from triggers;delete from items where hostid<>1");
	sql("delete from items where itemid>12000");
	sync();
	DCconfig_room_reserve(&all, &granted);
	EXPECT_LT(0u, granted.records);
	EXPECT_LT(0u, granted.texts);
	DCconfig_room_release(&granted, &none);
}
