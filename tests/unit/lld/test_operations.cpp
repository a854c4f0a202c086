// The host operations of discovery and auto-registration actions with the template
// library's part registered, as the server registers it: hosts found or made from
// discovered services and registrations, their interfaces and groups, status, inventory
// mode and templates, and the refusals that leave everything as it was.
#include "template_test_util.h"

#include "events/events.h"
#include "events/operations.h"

#include <string>
#include <vector>

// The tests call the op_* functions directly and judge them by the rows they leave and the
// warnings they log. A test writes discovered services or a registration, builds an event in
// memory whose objectid names that row, and passes it to an operation through run(), which opens
// and commits a transaction around it. The text run() returns is part of the result: empty means
// that nothing was warned about, and refusals are searched for in it. The ids below are shared
// with the SQL of seed(), so the two must change together.
#define DISCOVERY_GROUP 1
#define OTHER_GROUP 8
#define TEMPLATE_OS 10050
#define TEMPLATE_OS_TWIN 10051
#define PROXY 10090

class OperationsTest : public TemplateTest
{
protected:
	void seed() override
	{
		vrl_register_lld_host_operations();

		// Rule 1 has no proxy and rule 2 goes through host 10090, and checks 1 and 3 are alike
		// except for their rule, so one address can be discovered both ways. The inventory mode 1
		// set here is the value a new host's host_inventory row is later expected to have.
		exec("insert into groups (groupid,name) values (8,'Other');\n"
				"update config set default_inventory_mode=1;\n"
				"insert into hosts (hostid,host,name,status) values (10090,'proxy','proxy',5);\n"
				"insert into drules (druleid,name,iprange) values (1,'local','127.0.0.1-9'),"
					"(2,'via proxy','127.0.0.1-9');\n"
				"update drules set proxy_hostid=10090 where druleid=2;\n"
				"insert into dchecks (dcheckid,druleid,type,ports) values (1,1,9,'10050'),(2,1,11,'161'),"
					"(3,2,9,'10050')");

		// Both templates have an item with the key os.name. Either one links alone, but the two
		// together conflict on a host.
		tmpl(TEMPLATE_OS, "Template OS");
		item(300, TEMPLATE_OS, "os.name");
		tmpl(TEMPLATE_OS_TWIN, "Template OS twin");
		item(301, TEMPLATE_OS_TWIN, "os.name");
	}

	/* a discovered host of the rule with services (dserviceid, dcheckid, type, port, ip, dns) */
	struct service_t
	{
		uint64_t dserviceid;
		uint64_t dcheckid;
		int type;
		int port;
		std::string ip;
		std::string dns;
	};

	// The dhosts row comes first because the services refer to it. Each service brings its own
	// leading separator, so an empty list still leaves one valid statement and two services give
	// three. Only dns is escaped, so ip must be a plain address.
	void dhost(uint64_t dhostid, uint64_t druleid, const std::vector<service_t> &services)
	{
		std::string sql = "insert into dhosts (dhostid,druleid) values (" + std::to_string(dhostid) + "," +
				std::to_string(druleid) + ")";

		for (const service_t &s : services)
		{
			sql += ";\ninsert into dservices (dserviceid,dhostid,dcheckid,type,port,ip,dns) values (" +
					std::to_string(s.dserviceid) + "," + std::to_string(dhostid) + "," +
					std::to_string(s.dcheckid) + "," + std::to_string(s.type) + "," + std::to_string(s.port) +
					",'" + s.ip + "','" + escaped(s.dns) + "')";
		}

		exec(sql);
	}

	static std::string escaped(const std::string &text)
	{
		char *text_esc = DBdyn_escape_string(text.c_str());
		// The escaped text is a separate allocation, so it is copied before it is freed.
		std::string out(text_esc);

		vrl_free(text_esc);

		return out;
	}

	// A proxy_hostid of 0 is written as SQL null, meaning no proxy. The listen port 10055 differs
	// from the 10050 of the discovery checks, so an interface with 10055 must have got it from the
	// registration.
	void autoreg_host(uint64_t autoreg_hostid, const std::string &host, uint64_t proxy_hostid = 0)
	{
		exec("insert into autoreg_host (autoreg_hostid,proxy_hostid,host,listen_ip,listen_dns,listen_port,"
				"host_metadata) values (" + std::to_string(autoreg_hostid) + "," +
				(0 == proxy_hostid ? std::string("null") : std::to_string(proxy_hostid)) + ",'" + escaped(host) +
				"','127.0.0.5','agent.local',10055,'Linux')");
	}

	static vrl_db_event_t event(int source, int object, uint64_t objectid)
	{
		// Fields not set below stay zero. No event row is written: the operations get the event by
		// pointer only.
		vrl_db_event_t e = {};

		e.eventid = 1;
		e.source = source;
		e.object = object;
		e.objectid = objectid;

		return e;
	}

	static vrl_db_event_t dhost_event(uint64_t dhostid)
	{
		return event(VRL_EVENT_SOURCE_DISCOVERY, VRL_EVENT_OBJECT_DHOST, dhostid);
	}

	static vrl_db_event_t autoreg_event(uint64_t autoreg_hostid)
	{
		return event(VRL_EVENT_SOURCE_AUTOREGISTRATION, VRL_EVENT_OBJECT_AUTOREG_HOST, autoreg_hostid);
	}

	/* runs the operation in a transaction of its own as the process raising the event
	 * does; the warnings it logged */
	template <typename F> std::string run(F operation)
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		// The cache is brought up to date before the transaction, so that the operation sees the
		// configuration the test has just written with SQL.
		DCsync_configuration();
		DBbegin();
		operation();
		// An EXPECT does not leave the function, so the commit below is reached even when this
		// check fails. A refused operation must also pass it: refusing is a warning, not a broken
		// transaction.
		EXPECT_EQ(SUCCEED, DBtxn_status());
		DBcommit();

		return log.text();
	}

	std::string one(void (*operation)(const vrl_db_event_t *), const vrl_db_event_t &e)
	{
		return run([&]() { operation(&e); });
	}

	std::string add(const vrl_db_event_t &e)
	{
		return one(op_host_add, e);
	}

	// Only looks the host up, outside run() and without a transaction of its own; 0 means that no
	// host was found.
	static uint64_t selected(const vrl_db_event_t &e)
	{
		return select_discovered_host(&e);
	}

	std::string with_ids(void (*operation)(const vrl_db_event_t *, vrl_vector_uint64_t *), const vrl_db_event_t &e,
			const std::vector<uint64_t> &ids)
	{
		return run([&]()
		{
			vrl_vector_uint64_t v;

			vrl_vector_uint64_create(&v);

			for (uint64_t id : ids)
				vrl_vector_uint64_append(&v, id);

			// The ids reach the operation in the order given, unsorted. The vector stays the
			// caller's and is destroyed here after the call.
			operation(&e, &v);
			vrl_vector_uint64_destroy(&v);
		});
	}

	// Gives an empty string when no host has the name, which the tests use both to require a host
	// and to prove its absence.
	std::string hostid(const std::string &host)
	{
		return sql_value("select hostid from hosts where host='" + escaped(host) + "'");
	}

	/* "type|main|useip|ip|dns|port" of the host's interfaces */
	std::vector<std::string> interfaces(const std::string &id)
	{
		// The order by type and then by id keeps the expected lists stable. The id is pasted in as
		// it is, and an empty one would leave invalid SQL, so check that the host exists first.
		return rows("select type,main,useip,ip,dns,port from interface where hostid=" + id + " order by type,"
				"interfaceid");
	}

	std::vector<std::string> groups(const std::string &id)
	{
		return rows("select groupid from hosts_groups where hostid=" + id + " order by groupid");
	}
};

TEST_F(OperationsTest, DiscoveredHostGetsOneInterfacePerServiceAndIsFoundAgain)
{
	std::string dns(64, 'd');

	dhost(1, 1, {{1, 1, 9, 10050, "127.0.0.2", dns}, {2, 2, 11, 161, "127.0.0.2", dns}});

	EXPECT_EQ("", add(dhost_event(1)));

	std::string id = hostid(dns);

	ASSERT_NE("", id);
	// The 64 characters of the DNS name must arrive uncut in both host and name. The coalesce is
	// needed because concat() gives NULL as soon as one argument is NULL, and this host has no
	// proxy.
	EXPECT_EQ(dns + "|" + dns + "|0|NULL", sql_value("select concat(host,'|',name,'|',status,'|',coalesce("
			"proxy_hostid,'NULL')) from hosts where hostid=" + id));
	// The check of type 9 gives an interface of type 1 and the check of type 11 one of type 2.
	// Both are main, since main is counted per interface type.
	EXPECT_EQ((std::vector<std::string>{"1|1|1|127.0.0.2|" + dns + "|10050", "2|1|1|127.0.0.2|" + dns + "|161"}),
			interfaces(id));
	EXPECT_EQ(std::vector<std::string>{"1"}, groups(id));
	EXPECT_EQ("1", sql_value("select inventory_mode from host_inventory where hostid=" + id));

	/* the same address again, also through one of its services: nothing more */
	add(dhost_event(1));
	// Service 2 belongs to discovered host 1, so an event about the service must lead to the same
	// host as the event about the host.
	add(event(VRL_EVENT_SOURCE_DISCOVERY, VRL_EVENT_OBJECT_DSERVICE, 2));
	// Status 0 leaves out the proxy, which has status 5, and 10001 is the host that was there
	// before the test.
	EXPECT_EQ(1, count("select count(*) from hosts where status=0 and hostid<>10001"));
	EXPECT_EQ(2u, interfaces(id).size());
	EXPECT_EQ(1u, groups(id).size());
	EXPECT_EQ(id, std::to_string(selected(dhost_event(1))));
}

TEST_F(OperationsTest, DiscoveredNamesAreMadeLegalAndUnique)
{
	/* no DNS name: the address, with a suffix when another host has that name */
	exec("insert into hosts (hostid,host,name,status) values (10010,'127.0.0.3','127.0.0.3',0);\n"
			"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port)"
				" values (10,10010,1,1,1,'127.0.0.9','','10050')");
	dhost(1, 1, {{1, 1, 9, 10050, "127.0.0.3", ""}});
	// The quote, the semicolon and each bracket turn into an underscore while the dots stay, which
	// gives web_01__x_.local.
	dhost(2, 1, {{2, 1, 4, 80, "127.0.0.4", "web'01;(x).local"}});

	add(dhost_event(1));
	add(dhost_event(2));

	EXPECT_EQ((std::vector<std::string>{"1|1|1|127.0.0.3||10050"}), interfaces(hostid("127.0.0.3_2")));
	EXPECT_EQ(1u, interfaces("10010").size());

	/* a service that is no agent gives an agent interface on the agent port */
	std::string id = hostid("web_01__x_.local");

	ASSERT_NE("", id) << testing::PrintToString(rows("select host from hosts"));
	// Only the host name is made legal: the interface keeps the DNS name as it was discovered. The
	// service's port 80 is not used.
	EXPECT_EQ((std::vector<std::string>{"1|1|1|127.0.0.4|web'01;(x).local|10050"}), interfaces(id));
}

TEST_F(OperationsTest, HostOfAnotherProxyIsNotFound)
{
	dhost(1, 1, {{1, 1, 9, 10050, "127.0.0.2", ""}});
	// The same address as above, but through check 3 of rule 2 and so through the proxy. It must
	// become a second host with a suffixed name instead of matching the first.
	dhost(2, 2, {{2, 3, 9, 10050, "127.0.0.2", ""}});

	add(dhost_event(1));
	add(dhost_event(2));

	EXPECT_EQ((std::vector<std::string>{"127.0.0.2|NULL", "127.0.0.2_2|10090"}), rows("select host,coalesce("
			"proxy_hostid,'NULL') from hosts where status=0 and hostid<>10001 order by host"));
	// No registration was written in this test, so there is nothing for the event to find.
	EXPECT_EQ(0u, selected(autoreg_event(1)));
}

TEST_F(OperationsTest, NothingWithoutAGroupForDiscoveredHosts)
{
	// Group 0 does not exist, so the foreign key would reject the update; the checks are off for
	// this one statement only.
	exec("set foreign_key_checks=0;\nupdate config set discovery_groupid=0;\nset foreign_key_checks=1");
	dhost(1, 1, {{1, 1, 9, 10050, "127.0.0.2", ""}});
	autoreg_host(1, "agent1");

	// Three operations each warn once, hence the count of 3 below. Linking a template is among
	// them because it would otherwise make the host itself.
	std::string log = add(dhost_event(1)) + add(autoreg_event(1)) +
			with_ids(op_template_add, autoreg_event(1), {TEMPLATE_OS});

	EXPECT_EQ(3, occurrences(log, "cannot add discovered host: group for discovered hosts is not defined")) << log;
	EXPECT_EQ(0, count("select count(*) from hosts where status=0 and hostid<>10001"));
}

TEST_F(OperationsTest, AutoRegisteredHostWithItsListenAddressGroupAndTemplate)
{
	/* texts a registering agent may send: quotes, brackets and the full width of the column, kept as given */
	std::string name = "db's [main] " + std::string(52, 'n');

	// The name is 12 characters and 52 more, 64 in all. Unlike a discovered DNS name, it keeps its
	// quote, brackets and spaces.
	autoreg_host(1, name);

	EXPECT_EQ("", add(autoreg_event(1)));
	EXPECT_EQ("", with_ids(op_template_add, autoreg_event(1), {TEMPLATE_OS}));

	std::string id = hostid(name);

	ASSERT_NE("", id);
	EXPECT_EQ(name, sql_value("select name from hosts where hostid=" + id));
	EXPECT_EQ((std::vector<std::string>{"1|1|1|127.0.0.5|agent.local|10055"}), interfaces(id));
	EXPECT_EQ(std::vector<std::string>{"1"}, groups(id));
	// A templateid of 300 shows that the host's item was made from the item of TEMPLATE_OS.
	EXPECT_EQ("300", sql_value("select templateid from items where hostid=" + id + " and key_='os.name'"));

	/* the next registration of the name finds the host, moves it to the registration's
	 * proxy and adds no interface it has */
	exec("update autoreg_host set proxy_hostid=10090 where autoreg_hostid=1");
	add(autoreg_event(1));
	EXPECT_EQ("10090", sql_value("select proxy_hostid from hosts where hostid=" + id));
	EXPECT_EQ(1u, interfaces(id).size());
	EXPECT_EQ(1, count("select count(*) from hosts where status=0 and hostid<>10001"));
}

TEST_F(OperationsTest, RegistrationOfATemplatesNameMakesNothing)
{
	autoreg_host(1, "Template OS");

	std::string log = add(autoreg_event(1));

	EXPECT_NE(std::string::npos, log.find("cannot add discovered host \"Template OS\": template with the same name"
			" already exists")) << log;
	EXPECT_EQ(0, count("select count(*) from hosts where status=0 and hostid<>10001"));
}

TEST_F(OperationsTest, ConflictingTemplatesAreRefusedWhole)
{
	autoreg_host(1, "agent1");

	// No op_host_add comes first: linking makes the host by itself, and that host remains although
	// the link is refused.
	std::string log = with_ids(op_template_add, autoreg_event(1), {TEMPLATE_OS, TEMPLATE_OS_TWIN});
	std::string id = hostid("agent1");

	/* the host stays, with no template and no item */
	ASSERT_NE("", id);
	EXPECT_NE(std::string::npos, log.find("agent1")) << log;
	// Not even the first template of the list may be linked, although it would be fine alone.
	EXPECT_EQ(0, host_rows("hosts_templates", std::stoull(id)));
	EXPECT_EQ(0, host_rows("items", std::stoull(id)));
}

TEST_F(OperationsTest, StatusInventoryModeAndRemoval)
{
	dhost(1, 1, {{1, 1, 9, 10050, "127.0.0.2", ""}});

	// Disabling an address that is not known yet makes the host, already with status 1.
	one(op_host_disable, dhost_event(1));

	std::string id = hostid("127.0.0.2");

	ASSERT_NE("", id);
	EXPECT_EQ("1", sql_value("select status from hosts where hostid=" + id));

	one(op_host_enable, dhost_event(1));
	EXPECT_EQ("0", sql_value("select status from hosts where hostid=" + id));

	// This operation takes a second argument, which one() cannot pass on, so run() is called
	// directly. The expected 0 replaces the default mode 1 from the configuration.
	run([]() { vrl_db_event_t e = dhost_event(1); op_host_inventory_mode(&e, HOST_INVENTORY_MANUAL); });
	EXPECT_EQ("0", sql_value("select inventory_mode from host_inventory where hostid=" + id));

	/* enabling and removing are not taken from auto-registration */
	autoreg_host(1, "agent1");
	one(op_host_enable, autoreg_event(1));
	EXPECT_EQ("", hostid("agent1"));

	// Disabling, unlike enabling, does work for a registration and makes the host, so the removal
	// below has a host it must leave alone.
	one(op_host_disable, autoreg_event(1));
	EXPECT_EQ("1", sql_value("select status from hosts where host='agent1'"));
	one(op_host_del, autoreg_event(1));
	EXPECT_NE("", hostid("agent1"));

	one(op_host_del, dhost_event(1));
	EXPECT_EQ("", hostid("127.0.0.2"));
	EXPECT_EQ(0, count("select count(*) from interface where hostid=" + id));
}

TEST_F(OperationsTest, GroupsAddedOnceAndNeverTheLastRemoved)
{
	dhost(1, 1, {{1, 1, 9, 10050, "127.0.0.2", ""}});
	add(dhost_event(1));

	std::string id = hostid("127.0.0.2");

	// The host is already in group 1 from its creation, so only group 8 may be added.
	with_ids(op_groups_add, dhost_event(1), {DISCOVERY_GROUP, OTHER_GROUP});
	EXPECT_EQ((std::vector<std::string>{"1", "8"}), groups(id));

	// The list covers every group the host has. The request is refused as a whole, so both groups
	// stay instead of one being kept.
	std::string log = with_ids(op_groups_del, dhost_event(1), {DISCOVERY_GROUP, OTHER_GROUP});

	EXPECT_NE(std::string::npos, log.find("cannot remove host \"127.0.0.2\" from all host groups: it must belong to"
			" at least one")) << log;
	EXPECT_EQ((std::vector<std::string>{"1", "8"}), groups(id));

	EXPECT_EQ("", with_ids(op_groups_del, dhost_event(1), {DISCOVERY_GROUP}));
	EXPECT_EQ(std::vector<std::string>{"8"}, groups(id));
}

TEST_F(OperationsTest, TemplatesLinkedAndUnlinkedOnDiscoveredHosts)
{
	dhost(1, 1, {{1, 1, 9, 10050, "127.0.0.2", ""}});

	/* linking makes the host first */
	with_ids(op_template_add, dhost_event(1), {TEMPLATE_OS});

	std::string id = hostid("127.0.0.2");

	ASSERT_NE("", id);
	EXPECT_EQ(1, host_rows("items", std::stoull(id)));

	with_ids(op_template_del, dhost_event(1), {TEMPLATE_OS});
	// Unlinking takes away the items that came from the template as well as the link itself.
	EXPECT_EQ(0, host_rows("hosts_templates", std::stoull(id)));
	EXPECT_EQ(0, host_rows("items", std::stoull(id)));
}

TEST_F(OperationsTest, RegisteredHostDiscoversWithTheTemplatesRule)
{
	/* a trapper rule of the template with an item prototype */
	exec("insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,lifetime)"
			" values (302,10050,2,'fs','t.lld.fs',4,0,1,'30');\n"
			"insert into items (itemid,hostid,type,name,key_,value_type,delay,flags)"
				" values (303,10050,2,'Free on {#FSNAME}','t.free[{#FSNAME}]',3,30,2);\n"
			"insert into item_discovery (itemdiscoveryid,itemid,parent_itemid,key_) values (303,303,302,'')");
	autoreg_host(1, "agent1");

	add(autoreg_event(1));
	with_ids(op_template_add, autoreg_event(1), {TEMPLATE_OS});

	std::string id = hostid("agent1");
	// Linking gave the host its own copy of rule 302 under a new itemid. The value has to be
	// processed for that copy, not for the template's rule.
	std::string ruleid = sql_value("select itemid from items where hostid=" + id + " and key_='t.lld.fs'");

	ASSERT_NE("", ruleid);

	process(names("{#FSNAME}", {"/", "/home"}), std::stoull(ruleid));

	EXPECT_EQ("", rule_error(std::stoull(ruleid)));
	// Flags 4 picks the discovered items, leaving out the copied rule (1) and prototype (2).
	EXPECT_EQ((std::vector<std::string>{"t.free[/]|4", "t.free[/home]|4"}), rows("select key_,flags from items where"
			" hostid=" + id + " and flags=4 order by key_"));
}

/* the host and template operations of one event between op_host_lookup_begin() and
 * op_host_lookup_end(), in a transaction, as the actions run them */
static void add_and_link(const vrl_db_event_t *e, bool remove_between)
{
	vrl_vector_uint64_t templateids;

	vrl_vector_uint64_create(&templateids);
	vrl_vector_uint64_append(&templateids, TEMPLATE_OS);

	DCsync_configuration();
	DBbegin();
	// The lookup is opened after the transaction begins and closed before the commit, so what it
	// remembers about the host covers just these operations.
	op_host_lookup_begin(e);
	op_host_add(e);

	if (remove_between)
		op_host_del(e);

	op_template_add(e, &templateids);
	op_host_lookup_end();
	EXPECT_EQ(SUCCEED, DBtxn_status());
	DBcommit();

	vrl_vector_uint64_destroy(&templateids);
}

TEST_F(OperationsTest, OperationsOfOneEventFindItsHostOnce)
{
	autoreg_host(1, "agent1");

	/* the link finds the host the add made, without looking it up again */
	vrl_db_event_t e = autoreg_event(1);
	std::string text;

	{
		// The debug level is needed because the queries are counted in the log text. The inner
		// scope ends the capture before the checks.
		vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

		add_and_link(&e, false);
		text = log.text();
	}

	std::string id = hostid("agent1");

	ASSERT_NE("", id);
	// One occurrence means that the registration was read once, for the add, and that the link
	// reused the host found then.
	EXPECT_EQ(1, occurrences(text, "from autoreg_host a")) << text;
	EXPECT_EQ("300", sql_value("select templateid from items where hostid=" + id));
	EXPECT_EQ((std::vector<std::string>{"1|1|1|127.0.0.5|agent.local|10055"}), interfaces(id));

	/* a host removed by one of them is made anew by the next, which links it */
	dhost(1, 1, {{1, 1, 9, 10050, "127.0.0.2", ""}});

	vrl_db_event_t d = dhost_event(1);

	// The add makes the host and the removal deletes it, so the link must forget the remembered id
	// and make another host.
	add_and_link(&d, true);

	id = hostid("127.0.0.2");

	ASSERT_NE("", id);
	EXPECT_EQ(1, count("select count(*) from hosts where host like '127.0.0.2%'"));
	EXPECT_EQ(1, count("select count(*) from hosts_templates where hostid=" + id));
	// A link written with the id of the removed host would show up here as a row without a host.
	EXPECT_EQ(0, count("select count(*) from hosts_templates t left join hosts h on h.hostid=t.hostid"
			" where h.hostid is null"));
}
