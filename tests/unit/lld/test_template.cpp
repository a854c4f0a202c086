// Template linking and unlinking: every element of a template gets its copy on the host
// (or an equal host element is taken over), the checks refuse a link with their reason
// and leave nothing behind, a link that fails part way goes back whole, and unlinking
// removes what the host inherited while sparing what still belongs elsewhere.
#include "template_test_util.h"

#include <string>
#include <vector>

// The SQL strings below spell these host ids out as 10050 and 10051, so changing a macro means
// changing the literals too.
#define TEMPLATE_A 10050
#define TEMPLATE_VM 10051

/* a template with an element of every kind */
class TemplateLinkTest : public TemplateTest
{
protected:
	// Ids are tied across the calls: items 300 to 305 belong to template A, and the conditions,
	// functions, graph items and web scenario rows that follow refer to them by number. The tests
	// then look for the same numbers in templateid columns, so renumbering an element here breaks
	// the expectations on its copy.
	void seed() override
	{
		tmpl(TEMPLATE_A, "Template A");
		tmpl(TEMPLATE_VM, "Template VM");

		item(300, TEMPLATE_A, "agent.ping", VRL_ITEM_TYPE_AGENT);
		item(301, TEMPLATE_A, "trap");
		item(302, TEMPLATE_A, "net.tcp.service[ssh]", VRL_ITEM_TYPE_SIMPLE);
		// The two trailing strings extend the column list and the value list, which is why both
		// start with a comma and must stay the same length. Flags 1 marks the rule, and the
		// formula names conditions 10, 11 and 12 inserted below.
		item(303, TEMPLATE_A, "lld.t", VRL_ITEM_TYPE_TRAPPER, ",flags,evaltype,formula",
				",1,3,'({10} and {11}) or {12}'");
		// Flags 2 makes this a prototype. What ties it to rule 303 is the item_discovery row
		// inserted below, not anything in this call.
		item(304, TEMPLATE_A, "proto[{#A}]", VRL_ITEM_TYPE_TRAPPER, ",flags", ",2");
		item(305, TEMPLATE_A, "web.test.in[Web,,bps]", VRL_ITEM_TYPE_HTTPTEST);

		// Conditions 10 and 11 differ only in value and 12 also in operator, so a copy with its
		// conditions mixed up is noticed. Application 30 holds item 300, while application
		// prototype 40 hangs on rule 303 and is joined to item prototype 304.
		exec("insert into item_condition (item_conditionid,itemid,operator,macro,value) values"
				" (10,303,8,'{#A}','a'),(11,303,8,'{#A}','b'),(12,303,9,'{#A}','c');\n"
				"insert into item_discovery (itemdiscoveryid,itemid,parent_itemid) values (1,304,303);\n"
				"insert into applications (applicationid,hostid,name) values (30,10050,'General');\n"
				"insert into items_applications (itemappid,applicationid,itemid) values (1,30,300);\n"
				"insert into application_prototype (application_prototypeid,itemid,name) values (40,303,'AP {#A}');\n"
				"insert into item_application_prototype (item_application_prototypeid,application_prototypeid,itemid)"
					" values (41,40,304)");

		// The number in braces is a function id and must match the first field of the function
		// entry: {30000} is last(0) on item 300.
		trigger(3000, "Agent down", "{30000}=0", {{30000, 300, "last", "0"}});
		trigger(3001, "Proto {#A}", "{30001}>1", {{30001, 304, "last", "0"}}, VRL_FLAG_DISCOVERY_PROTOTYPE);

		graph(2000, "Ping", {{20000, 300, "FF0000"}});
		graph(2001, "GP {#A}", {{20001, 304, "00FF00"}}, VRL_FLAG_DISCOVERY_PROTOTYPE);

		httptest(500, TEMPLATE_A, "Web", {{501, "s1"}});
		// Item 305 becomes the scenario's item through the httptestitem row. Host prototype 10060
		// hangs on rule 303, is linked to the second template and has two group prototypes, one
		// with a group id and one with a name, so both forms are copied.
		exec("insert into httptestitem (httptestitemid,httptestid,itemid,type) values (600,500,305,2);\n"
				"insert into hosts (hostid,host,name,status,flags) values (10060,'{#A}-vm','{#A} vm',0,2);\n"
				"insert into host_discovery (hostid,parent_itemid) values (10060,303);\n"
				"insert into group_prototype (group_prototypeid,hostid,name,groupid) values (70,10060,'',1),"
					"(71,10060,'G {#A}',null);\n"
				"insert into hosts_templates (hosttemplateid,hostid,templateid) values (80,10060,10051)");
	}

	/* the host's copy of a template item */
	std::string copy_of(uint64_t templateid)
	{
		// A copy is recognised by its templateid, which holds the id of the template item it came
		// from. The lookup works only after a link, because the copy's own id is not known before.
		return sql_value("select itemid from items where hostid=10001 and templateid=" + std::to_string(templateid));
	}
};

// Copies get new ids, so the test walks from a template id to the host's copy and checks that
// references between the copies point at other host rows and not back into the template.
TEST_F(TemplateLinkTest, EveryElementIsCopied)
{
	link_result_t r = link({TEMPLATE_A});

	// Stops the test on a failed link, since the queries below build SQL out of ids that would
	// then not exist.
	ASSERT_EQ(SUCCEED, r.ret) << r.log;
	EXPECT_EQ("", r.log);
	EXPECT_EQ(std::vector<std::string>{"10001|10050"}, rows("select hostid,templateid from hosts_templates where"
			" hostid=10001"));

	/* items bound to the interface their type needs */
	EXPECT_EQ((std::vector<std::string>{"agent.ping|300|1|0", "lld.t|303|NULL|1", "net.tcp.service[ssh]|302|1|0",
			"proto[{#A}]|304|NULL|2", "trap|301|NULL|0", "web.test.in[Web,,bps]|305|NULL|0"}),
			rows("select key_,templateid,interfaceid,flags from items where hostid=10001 and itemid<>100 order by"
			" key_"));

	/* the rule's conditions and its formula on the new condition ids */
	std::string rule = copy_of(303);
	// Ordering by id gives the copies in the order of the template's conditions, so position 0
	// stands for 10, 1 for 11 and 2 for 12.
	std::vector<std::string> conditions = rows("select item_conditionid,operator,value from item_condition where"
			" itemid=" + rule + " order by item_conditionid");

	ASSERT_EQ(3u, conditions.size());

	// rows() joins the columns with a bar, so the text before the first bar is the condition id.
	// The size check above must come first because the index is not checked here.
	auto id = [&conditions](int i) { return conditions[(size_t)i].substr(0, conditions[(size_t)i].find('|')); };

	// If the new conditions were 13, 14 and 15, the formula would have to read ({13} and {14}) or
	// {15}. A formula copied word for word would still name the template's conditions.
	EXPECT_EQ("(" + std::string("{") + id(0) + "} and {" + id(1) + "}) or {" + id(2) + "}",
			sql_value("select formula from items where itemid=" + rule));
	EXPECT_EQ("8|a", conditions[0].substr(conditions[0].find('|') + 1));
	EXPECT_EQ("9|c", conditions[2].substr(conditions[2].find('|') + 1));

	/* the prototype under the host's rule, the application and the application prototype */
	EXPECT_EQ(rule, sql_value("select parent_itemid from item_discovery where itemid=" + copy_of(304)));
	// An application's link to its template is kept in application_template rather than in a
	// templateid column, hence the join: the host's "General" points to 30.
	EXPECT_EQ(std::vector<std::string>{"General|30"}, rows("select a.name,t.templateid from applications a,"
			"application_template t where a.applicationid=t.applicationid and a.hostid=10001"));
	EXPECT_EQ(std::vector<std::string>{"General"}, rows("select a.name from applications a,items_applications ia"
			" where a.applicationid=ia.applicationid and ia.itemid=" + copy_of(300)));
	// Both ends must be on the host: the prototype belongs to the host's rule and its item is the
	// copy of 304, while templateid 40 records where it came from.
	EXPECT_EQ(std::vector<std::string>{"AP {#A}|40|" + copy_of(304)}, rows("select ap.name,ap.templateid,"
			"iap.itemid from application_prototype ap,item_application_prototype iap where"
			" ap.application_prototypeid=iap.application_prototypeid and ap.itemid=" + rule));

	/* triggers on the host's items, graphs and the web scenario */
	std::string functionid = sql_value("select functionid from functions where itemid=" + copy_of(300));

	// Just one trigger uses item 300, so its copy has a single function, and the expression must
	// have {30000} replaced by that function's new id.
	EXPECT_EQ(std::vector<std::string>{"Agent down|{" + functionid + "}=0|3000|0|0|0"}, rows("select t.description,"
			"t.expression,t.templateid,t.value,t.state,t.flags from triggers t,functions f where"
			" t.triggerid=f.triggerid and f.itemid=" + copy_of(300)));
	EXPECT_EQ(std::vector<std::string>{"Proto {#A}|3001|2"}, rows("select t.description,t.templateid,t.flags from"
			" triggers t,functions f where t.triggerid=f.triggerid and f.itemid=" + copy_of(304)));
	// The graphs are found through their items, which carry the host id. The join therefore also
	// proves that the graph items were moved to the host's items.
	EXPECT_EQ((std::vector<std::string>{"GP {#A}|2001|2|00FF00", "Ping|2000|0|FF0000"}), rows("select g.name,"
			"g.templateid,g.flags,gi.color from graphs g,graphs_items gi,items i where g.graphid=gi.graphid and"
			" gi.itemid=i.itemid and i.hostid=10001 order by g.name"));
	EXPECT_EQ(std::vector<std::string>{"Web|500|s1|" + copy_of(305)}, rows("select t.name,t.templateid,s.name,"
			"ti.itemid from httptest t,httpstep s,httptestitem ti where t.httptestid=s.httptestid and"
			" t.httptestid=ti.httptestid and t.hostid=10001"));

	/* the host prototype under the host's rule with its templates and group prototypes */
	std::string prototype = sql_value("select hostid from host_discovery where parent_itemid=" + rule);

	// The macros in host and name are copied unresolved, and flags 2 keeps the copy a prototype.
	// Its id is found through host_discovery under the host's own rule.
	EXPECT_EQ("{#A}-vm|{#A} vm|2|10060", sql_value("select concat(host,'|',name,'|',flags,'|',templateid) from hosts"
			" where hostid=" + prototype));
	// The link to the second template is repeated with the same template id, as the prototype's
	// copy refers to the template itself.
	EXPECT_EQ(std::vector<std::string>{"10051"}, rows("select templateid from hosts_templates where hostid=" +
			prototype));
	EXPECT_EQ((std::vector<std::string>{"|1|70", "G {#A}|NULL|71"}), rows("select name,groupid,templateid from"
			" group_prototype where hostid=" + prototype + " order by templateid"));
}

// The id list passed in is also a result: templates the host already has are taken out of it, and
// r.ids shows what is left after the call.
TEST_F(TemplateLinkTest, LinkedTemplatesAreLeftOutOfTheRequest)
{
	tmpl(10052, "Template B");
	item(310, 10052, "b.item");

	ASSERT_EQ(SUCCEED, link({TEMPLATE_A}).ret);

	// Counted after the first link, so the repeated link must add nothing to it.
	int items = host_rows("items");
	link_result_t r = link({TEMPLATE_A});

	// A request with nothing left to link is a success, not a failure.
	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_TRUE(r.ids.empty());
	EXPECT_EQ(items, host_rows("items"));

	r = link({TEMPLATE_A, 10052});

	EXPECT_EQ(SUCCEED, r.ret) << r.log;
	// Of the two requested templates only 10052 is new, so it alone stays in the list and adds its
	// single item.
	EXPECT_EQ(std::vector<uint64_t>{10052}, r.ids);
	EXPECT_EQ(items + 1, host_rows("items"));
	EXPECT_EQ(2, host_rows("hosts_templates"));
}

// The host starts with rows that match the template's by key, name or content, and the link must
// set their templateid instead of inserting a second row. For item 400 the status column goes from
// 1 to 0 and the history column from 7 to 90, as in the template's item.
TEST_F(TemplateLinkTest, HostElementsAreTakenOver)
{
	/* a host item of the key with other settings, a trigger that equals the template's
	 * but for its function ids, one with another threshold, a graph of the same items and
	 * a web scenario with the same steps */
	item(400, LLD_HOSTID, "agent.ping", VRL_ITEM_TYPE_TRAPPER, ",status,history", ",1,7");
	exec("insert into applications (applicationid,hostid,name) values (31,10001,'General')");
	// {40000} and the template's {30000} both stand for last(0) on agent.ping, so the two
	// expressions are equal once the function ids are resolved. Trigger 4001 compares with 1
	// instead of 0 and is a different trigger despite the same name.
	trigger(4000, "Agent down", "{40000}=0", {{40000, 400, "last", "0"}});
	trigger(4001, "Agent down", "{40001}=1", {{40001, 400, "last", "0"}});
	graph(2100, "Ping", {{21000, 400, "000000"}});
	httptest(510, LLD_HOSTID, "Web", {{511, "s1"}});

	link_result_t r = link({TEMPLATE_A});

	ASSERT_EQ(SUCCEED, r.ret) << r.log;

	/* the item keeps its id, key and history but takes the template's settings */
	EXPECT_EQ("agent.ping|300|0|0|90|1", sql_value("select concat(key_,'|',templateid,'|',type,'|',status,'|',"
			"history,'|',interfaceid) from items where itemid=400"));
	// A second row would mean that the item was copied beside the existing one.
	EXPECT_EQ(1, count("select count(*) from items where hostid=10001 and key_='agent.ping'"));

	/* the trigger with another threshold stays as it is */
	EXPECT_EQ("3000", sql_value("select templateid from triggers where triggerid=4000"));
	EXPECT_EQ("NULL|{40001}=1", rows("select templateid,expression from triggers where triggerid=4001")[0]);
	// The two are 4000 and 4001. A third would be a copy made although 4000 already matched.
	EXPECT_EQ(2, count("select count(distinct t.triggerid) from triggers t,functions f where"
			" t.triggerid=f.triggerid and f.itemid=400"));

	// Graph 2100 keeps its id but its colour changes from 000000 to the template's FF0000.
	EXPECT_EQ("2000|FF0000", sql_value("select concat(g.templateid,'|',gi.color) from graphs g,graphs_items gi"
			" where g.graphid=gi.graphid and g.graphid=2100"));
	EXPECT_EQ(1, count("select count(*) from graphs g,graphs_items gi where g.graphid=gi.graphid and g.name='Ping'"
			" and gi.itemid=400"));

	EXPECT_EQ("500", sql_value("select templateid from httptest where httptestid=510"));
	EXPECT_EQ(1, host_rows("httptest"));

	// The host's application 31 is linked to the template's 30, and the count after it shows that
	// no second "General" was added.
	EXPECT_EQ(std::vector<std::string>{"31|30"}, rows("select applicationid,templateid from application_template"));
	EXPECT_EQ(1, host_rows("applications"));
}

/* ---- the checks: each refusal with its reason, and nothing written ----------------------- */

struct refusal_case_t
{
	// Becomes part of the test's name, so googletest needs it to be unique and made of letters,
	// digits or underscores.
	const char *name;
	const char *seed; /* statements separated by ";\n" */
	// The templates asked for in the link. A case may leave out the template at fault when that
	// one is already on the host.
	std::vector<uint64_t> templateids;
	// Compared whole with the returned reason, and expected in the log right after the host's
	// name.
	const char *reason;
};

// Runs one link per table row on a common base: templates T1, T2 and T3 and an ordinary host h2.
// The case's own statements are added on top of the fixture's rows.
class TemplateRefusalTest : public TemplateTest, public testing::WithParamInterface<refusal_case_t>
{
protected:
	// T2 gets no item here, so the cases that need one insert it as 310. The ids used here must
	// not be reused in a case's statements.
	void seed() override
	{
		tmpl(10050, "T1");
		tmpl(10052, "T2");
		tmpl(10053, "T3");
		exec("insert into hosts (hostid,host,name,status) values (10002,'h2','h2',0)");
		item(300, 10050, "t1.item");
		item(320, 10053, "t3.item");
		item(330, 10002, "h2.item");
	}
};

// A refused link has to report the same reason twice, to the caller and in the log, and leave the
// counted tables as they were.
TEST_P(TemplateRefusalTest, RefusedWithItsReasonAndNothingWritten)
{
	const refusal_case_t &c = GetParam();

	exec(c.seed);

	// Taken after the case's statements and before the link, so rows the case itself inserted,
	// such as link 90, are part of the expected counts.
	int items = host_rows("items"), links = host_rows("hosts_templates"), applications = host_rows("applications");
	link_result_t r = link(c.templateids);

	EXPECT_EQ(FAIL, r.ret);
	EXPECT_EQ(c.reason, r.reason);
	EXPECT_NE(std::string::npos, r.log.find("cannot link template(s) ")) << r.log;
	EXPECT_NE(std::string::npos, r.log.find(std::string(" to host \"h1\": ") + c.reason)) << r.log;
	EXPECT_EQ(items, host_rows("items"));
	EXPECT_EQ(links, host_rows("hosts_templates"));
	EXPECT_EQ(applications, host_rows("applications"));
}

// A single reason is compared, so a case's statements should run into just the check it is named
// after. The checks cover more than the requested templates: in
// TriggerOfALinkedTemplateWithItemsOfAnother only T2 is requested, yet the link is refused for
// trigger X of T1, which the host already has. In ConflictingKeysWithLinked the clash is likewise
// between the requested T2 and the linked T1. GraphWithOtherItems has equal graph names, but
// t1.item on one side and h1.item on the other.
static const refusal_case_t refusal_cases[] = {
	{"ConflictingKeys",
		"insert into items (itemid,hostid,type,name,key_,value_type,delay) values (310,10052,2,'k','t1.item',3,30)",
		{10050, 10052}, "conflicting item key \"t1.item\" found"},
	{"ConflictingKeysWithLinked",
		"insert into items (itemid,hostid,type,name,key_,value_type,delay) values (310,10052,2,'k','t1.item',3,30);\n"
		"insert into hosts_templates (hosttemplateid,hostid,templateid) values (90,10001,10050);\n"
		"insert into items (itemid,hostid,type,name,key_,value_type,delay,templateid)"
			" values (410,10001,2,'k','t1.item',3,30,300)",
		{10052}, "conflicting item key \"t1.item\" found"},
	{"TriggerWithItemsOfAnotherTemplate",
		"insert into triggers (triggerid,description,expression) values (3000,'X','{1}+{2}>0');\n"
		"insert into functions (functionid,itemid,triggerid,function,parameter) values (1,300,3000,'last','0'),"
			"(2,320,3000,'last','0')",
		{10050}, "trigger \"X\" has items from template \"T3\""},
	{"TriggerWithItemsOfAnOrdinaryHost",
		"insert into triggers (triggerid,description,expression) values (3000,'X','{1}+{2}>0');\n"
		"insert into functions (functionid,itemid,triggerid,function,parameter) values (1,300,3000,'last','0'),"
			"(2,330,3000,'last','0')",
		{10050}, "trigger \"X\" has items from host \"h2\""},
	{"TriggerOfALinkedTemplateWithItemsOfAnother",
		"insert into hosts_templates (hosttemplateid,hostid,templateid) values (90,10001,10050);\n"
		"insert into triggers (triggerid,description,expression) values (3000,'X','{1}+{2}>0');\n"
		"insert into functions (functionid,itemid,triggerid,function,parameter) values (1,300,3000,'last','0'),"
			"(2,320,3000,'last','0')",
		{10052}, "trigger \"X\" has items from template \"T3\""},
	{"DependencyOnAnotherTemplate",
		"insert into triggers (triggerid,description,expression) values (3000,'X','{1}>0'),(3001,'Y','{2}>0');\n"
		"insert into functions (functionid,itemid,triggerid,function,parameter) values (1,300,3000,'last','0'),"
			"(2,320,3001,'last','0');\n"
		"insert into trigger_depends (triggerdepid,triggerid_down,triggerid_up) values (1,3000,3001)",
		{10050}, "trigger \"X\" in template \"T1\" has dependency from trigger \"Y\" in template \"T3\""},
	{"GraphNames",
		"insert into items (itemid,hostid,type,name,key_,value_type,delay) values (310,10052,2,'k','t2.item',3,30);\n"
		"insert into graphs (graphid,name) values (2000,'G'),(2001,'G');\n"
		"insert into graphs_items (gitemid,graphid,itemid) values (1,2000,300),(2,2001,310)",
		{10050, 10052}, "template with graph \"G\" already linked to the host"},
	{"WebScenarioNames",
		"insert into httptest (httptestid,hostid,name) values (500,10050,'W'),(501,10052,'W')",
		{10050, 10052}, "template with web scenario \"W\" already linked to the host"},
	{"InventoryFieldTwice",
		"insert into items (itemid,hostid,type,name,key_,value_type,delay,inventory_link)"
			" values (301,10050,2,'k','t1.second',3,30,5);\n"
		"update items set inventory_link=5 where itemid=300",
		{10050}, "two items cannot populate one host inventory field"},
	{"InventoryFieldOfAHostItem",
		"insert into items (itemid,hostid,type,name,key_,value_type,delay,inventory_link)"
			" values (410,10001,2,'k','h1.item',3,30,5);\n"
		"update items set inventory_link=5 where itemid=300",
		{10050}, "two items cannot populate one host inventory field"},
	{"WebScenarioSteps",
		"insert into httptest (httptestid,hostid,name) values (500,10050,'W'),(510,10001,'W');\n"
		"insert into httpstep (httpstepid,httptestid,name,no,url) values (1,500,'a',1,'u'),(2,510,'b',1,'u')",
		{10050}, "web scenario \"W\" already exists on the host (steps are not identical)"},
	{"GraphPrototypeAndGraph",
		"insert into items (itemid,hostid,type,name,key_,value_type,delay) values (410,10001,2,'k','h1.item',3,30);\n"
		"insert into graphs (graphid,name,flags) values (2000,'G',2),(2100,'G',0);\n"
		"insert into graphs_items (gitemid,graphid,itemid) values (1,2000,300),(2,2100,410)",
		{10050}, "graph prototype and real graph \"G\" have the same name"},
	{"GraphWithOtherItems",
		"insert into items (itemid,hostid,type,name,key_,value_type,delay) values (410,10001,2,'k','h1.item',3,30);\n"
		"insert into graphs (graphid,name) values (2000,'G'),(2100,'G');\n"
		"insert into graphs_items (gitemid,graphid,itemid) values (1,2000,300),(2,2100,410)",
		{10050}, "graph \"G\" already exists on the host (items are not identical)"},
	{"ItemPrototypeAndItem",
		"insert into items (itemid,hostid,type,name,key_,value_type,delay,flags)"
			" values (410,10001,2,'k','t1.item',3,30,2)",
		{10050}, "item prototype and real item \"t1.item\" have the same key"},
	{"NoSnmpInterface",
		"insert into items (itemid,hostid,type,name,key_,value_type,delay) values (301,10050,4,'k','snmp.item',3,30)",
		{10050}, "cannot find \"SNMP\" host interface"},
	{"NoInterfaceAtAll",
		"delete from interface where hostid=10001;\n"
		"insert into items (itemid,hostid,type,name,key_,value_type,delay) values (301,10050,3,'k','icmpping',3,30)",
		{10050}, "cannot find any interfaces on host"},
};

// The generator names the tests after the name field, so a failure shows the case and not its
// index in the table.
INSTANTIATE_TEST_SUITE_P(Checks, TemplateRefusalTest, testing::ValuesIn(refusal_cases),
		[](const testing::TestParamInfo<refusal_case_t> &info) { return std::string(info.param.name); });

/* ---- interfaces, conditions, dependencies ------------------------------------------------- */

class TemplateDetailTest : public TemplateTest
{
protected:
	// Only the template is common; a test adds the items and host rows it needs before it links.
	void seed() override
	{
		tmpl(TEMPLATE_A, "Template A");
	}
};

// Host 10001 has interface 1 from the fixture and gets an SNMP one, while host 10002 has only a
// JMX and an IPMI one. A simple check can use several kinds of interface, so the test shows which
// is preferred, and a trapper item gets none.
TEST_F(TemplateDetailTest, ItemsTakeTheInterfaceTheirTypeNeeds)
{
	exec("insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values"
			" (2,10001,1,2,1,'127.0.0.1','','161');\n"
			"insert into hosts (hostid,host,name,status) values (10002,'h2','h2',0);\n"
			"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port) values"
			" (3,10002,1,4,1,'127.0.0.1','','12345'),(4,10002,1,3,1,'127.0.0.1','','623')");
	item(300, TEMPLATE_A, "simple", VRL_ITEM_TYPE_SIMPLE);
	item(301, TEMPLATE_A, "snmp", VRL_ITEM_TYPE_SNMPV2C);
	item(302, TEMPLATE_A, "trap", VRL_ITEM_TYPE_TRAPPER);
	tmpl(10052, "Template JMX");
	item(303, 10052, "jmx", VRL_ITEM_TYPE_JMX);
	item(304, 10052, "simple2", VRL_ITEM_TYPE_SIMPLE);

	ASSERT_EQ(SUCCEED, link({TEMPLATE_A}).ret);
	// The templateid filter leaves out the item the host had before the link.
	EXPECT_EQ((std::vector<std::string>{"simple|1", "snmp|2", "trap|NULL"}), rows("select key_,interfaceid from items"
			" where hostid=10001 and templateid is not null order by key_"));

	/* with only JMX and IPMI main interfaces a simple check takes the JMX one */
	ASSERT_EQ(SUCCEED, link({10052}, 10002).ret);
	// Interface 4 is a main interface as well, so simple2 on 3 shows that JMX comes before IPMI.
	// No templateid filter is needed because this host had no items.
	EXPECT_EQ((std::vector<std::string>{"jmx|3", "simple2|3"}), rows("select key_,interfaceid from items where"
			" hostid=10002 order by key_"));
}

// Conditions are paired by position, not by content: 10 is written over 50, 11 over 51, and 12
// finds no partner and is inserted. The formula must follow the same pairing. The doubled quote
// stores c'q, a value that has to be escaped again when it is written to the host.
TEST_F(TemplateDetailTest, TakenOverRuleKeepsItsConditionsByPosition)
{
	item(303, TEMPLATE_A, "lld.t", VRL_ITEM_TYPE_TRAPPER, ",flags,evaltype,formula", ",1,3,'({10} and {11}) or {12}'");
	exec("insert into item_condition (item_conditionid,itemid,operator,macro,value) values"
			" (10,303,8,'{#A}','a'),(11,303,8,'{#B}','b'),(12,303,8,'{#C}','c''q');\n"
			"insert into items (itemid,hostid,type,name,key_,value_type,delay,flags,evaltype,formula)"
				" values (400,10001,2,'r','lld.t',4,30,1,3,'{50} or {51}');\n"
			"insert into item_condition (item_conditionid,itemid,operator,macro,value) values"
			" (50,400,8,'{#X}','x'),(51,400,8,'{#Y}','y')");

	ASSERT_EQ(SUCCEED, link({TEMPLATE_A}).ret);

	std::vector<std::string> conditions = rows("select item_conditionid,macro,value from item_condition where"
			" itemid=400 order by item_conditionid");

	ASSERT_EQ(3u, conditions.size());
	EXPECT_EQ("50|{#A}|a", conditions[0]);
	EXPECT_EQ("51|{#B}|b", conditions[1]);

	// The id of the added condition is not known in advance, so it is read from the result and
	// used in the expected formula.
	std::string n = conditions[2].substr(0, conditions[2].find('|'));

	EXPECT_EQ(n + "|{#C}|c'q", conditions[2]);
	EXPECT_EQ("({50} and {51}) or {" + n + "}", sql_value("select formula from items where itemid=400"));
}

// The reverse case, three template conditions against five on the host: 50, 51 and 52 are
// overwritten, 53 and 54 are deleted. The five host conditions are identical, so only their order
// can decide which ones stay.
TEST_F(TemplateDetailTest, TakenOverRuleLosesSurplusConditions)
{
	item(303, TEMPLATE_A, "lld.t", VRL_ITEM_TYPE_TRAPPER, ",flags,evaltype,formula", ",1,3,'({10} and {11}) or {12}'");
	exec("insert into item_condition (item_conditionid,itemid,operator,macro,value) values"
			" (10,303,8,'{#A}','a'),(11,303,8,'{#B}','b'),(12,303,8,'{#C}','c');\n"
			"insert into items (itemid,hostid,type,name,key_,value_type,delay,flags) values (400,10001,2,'r','lld.t',4,30,1);\n"
			"insert into item_condition (item_conditionid,itemid,operator,macro,value) values"
			" (50,400,8,'{#X}','x'),(51,400,8,'{#X}','x'),(52,400,8,'{#X}','x'),(53,400,8,'{#X}','x'),"
			"(54,400,8,'{#X}','x')");

	ASSERT_EQ(SUCCEED, link({TEMPLATE_A}).ret);
	EXPECT_EQ((std::vector<std::string>{"50|{#A}", "51|{#B}", "52|{#C}"}), rows("select item_conditionid,macro from"
			" item_condition where itemid=400 order by item_conditionid"));
	// The host's rule was inserted without a formula, so this one can only come from the template,
	// with 10, 11 and 12 turned into 50, 51 and 52.
	EXPECT_EQ("({50} and {51}) or {52}", sql_value("select formula from items where itemid=400"));
}

// The first argument of dependency() is the trigger that depends, the second the one it depends
// on. The order of the two links matters: B1 depends on a trigger of template A, which has a copy
// on the host only once A is linked.
TEST_F(TemplateDetailTest, DependenciesJoinTheHostsCopies)
{
	tmpl(10052, "Template B");
	exec("insert into hosts (hostid,host,name,status) values (10002,'h2','h2',0)");
	item(300, TEMPLATE_A, "a");
	item(310, 10052, "b");
	item(330, 10002, "h2.item");
	trigger(3000, "A1", "{1}>0", {{1, 300, "last", "0"}});
	trigger(3001, "A2", "{2}>0", {{2, 300, "last", "0"}});
	trigger(3100, "B1", "{3}>0", {{3, 310, "last", "0"}});
	trigger(3300, "H2", "{4}>0", {{4, 330, "last", "0"}});
	dependency(3001, 3000);
	// Trigger 3300 is on an ordinary host and has no copy on the linked host, so the dependency
	// has to keep the id 3300.
	dependency(3001, 3300);
	dependency(3100, 3000);

	ASSERT_EQ(SUCCEED, link({TEMPLATE_A}).ret);

	// Searches by templateid without a host, which gives one row here because the templates are
	// linked to a single host.
	auto host_trigger = [this](uint64_t templateid)
	{
		return sql_value("select triggerid from triggers where templateid=" + std::to_string(templateid));
	};

	/* on a trigger of the same template: the two copies; on an ordinary host's trigger:
	 * that trigger */
	EXPECT_EQ((std::vector<std::string>{"3300", host_trigger(3000)}), rows("select triggerid_up from trigger_depends"
			" where triggerid_down=" + host_trigger(3001) + " order by triggerid_up"));

	/* a template linked later whose trigger depends on a trigger of the first: the copy
	 * depends on the host's copy of that trigger, not on the template's */
	ASSERT_EQ(SUCCEED, link({10052}).ret);
	EXPECT_EQ(std::vector<std::string>{host_trigger(3000)}, rows("select triggerid_up from trigger_depends where"
			" triggerid_down=" + host_trigger(3100)));
}

// The name, key and function are the same and only 5 against 6 differs, which is enough to make
// two triggers. The host's own trigger must stay without a templateid.
TEST_F(TemplateDetailTest, TriggerWithAnotherThresholdGetsACopyBesideIt)
{
	item(300, TEMPLATE_A, "a");
	trigger(3000, "T", "{1}>5", {{1, 300, "last", "0"}});
	item(400, LLD_HOSTID, "a");
	trigger(4000, "T", "{2}>6", {{2, 400, "last", "0"}});

	ASSERT_EQ(SUCCEED, link({TEMPLATE_A}).ret);

	std::string copy = sql_value("select triggerid from triggers where templateid=3000");

	EXPECT_NE("4000", copy);
	EXPECT_EQ("{" + sql_value("select functionid from functions where triggerid=" + copy) + "}>5",
			sql_value("select expression from triggers where triggerid=" + copy));
	EXPECT_EQ("NULL", rows("select templateid from triggers where triggerid=4000")[0]);
}

// Item 301 is not drawn in the graph and is named only in ymin_itemid. Translating the graph's
// items alone would therefore leave this column pointing at the template's item.
TEST_F(TemplateDetailTest, GraphMinimumItemIsTheHostsItem)
{
	item(300, TEMPLATE_A, "a");
	item(301, TEMPLATE_A, "min");
	exec("insert into graphs (graphid,name,ymin_type,ymin_itemid) values (2000,'G',2,301);\n"
			"insert into graphs_items (gitemid,graphid,itemid) values (1,2000,300)");

	ASSERT_EQ(SUCCEED, link({TEMPLATE_A}).ret);
	EXPECT_EQ(sql_value("select itemid from items where hostid=10001 and key_='min'"), sql_value("select ymin_itemid"
			" from graphs where templateid=2000"));
}

/* ---- a link that fails part way -------------------------------------------------------------- */

class TemplateFailureTest : public TemplateTest
{
protected:
	void seed() override
	{
		/* a trigger whose references outgrow the expression column on the host: the
		 * template's function id is short, the host's ones long */
		std::string expression;

		// With the one-digit id the expression has 500 references of 3 characters and 499 plus
		// signs, 1999 in all. With a 15-digit id a reference takes 17 characters, and the same
		// expression grows to 8999.
		for (int i = 0; i < 500; i++)
			expression += (0 == i ? "{1}" : "+{1}");

		tmpl(TEMPLATE_A, "Template A");
		item(300, TEMPLATE_A, "a");
		item(301, TEMPLATE_A, "b");
		// Together with the two items this gives the link other rows to write, whose absence is
		// checked after the failure.
		exec("insert into applications (applicationid,hostid,name) values (30,10050,'App')");
		trigger(3000, "Long", expression, {{1, 300, "last", "0"}});
		// Makes the highest function id 15 digits long, so the ids given to the host's functions
		// above it are as long. Without this row the copied expression would stay short and the
		// link would not fail.
		trigger(900000000000000, "Other", "{900000000000000}>0", {{900000000000000, 301, "last", "0"}});
	}
};

// Calls DBcopy_template_elements directly because the test needs a statement of its own in the
// same transaction, ahead of the link.
TEST_F(TemplateFailureTest, InsideTheCallersTransactionOnlyTheLinkGoesBack)
{
	vrl_vector_uint64_t ids;
	char *reason = nullptr;
	int ret;

	vrl_vector_uint64_create(&ids);
	vrl_vector_uint64_append(&ids, TEMPLATE_A);

	DCsync_configuration();

	vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

	DBbegin();
	// Written before the link, so it would be lost if the failure rolled back the whole
	// transaction instead of the link's part.
	exec("insert into hostmacro (hostmacroid,hostid,macro,value) values (1,10001,'{$KEPT}','1')");
	ret = DBcopy_template_elements(LLD_HOSTID, &ids, &reason);
	// Checked before the commit: a transaction marked as failed would not be able to keep the
	// macro.
	EXPECT_EQ(SUCCEED, DBtxn_status());
	DBcommit();

	std::string text = log.text();

	EXPECT_EQ(FAIL, ret);
	// The macro covers a reason that was left null, because a std::string must not be built from a
	// null pointer.
	EXPECT_EQ("the expression of trigger \"Long\" is too long on the host", std::string(VRL_NULL2EMPTY_STR(reason)));
	EXPECT_NE(std::string::npos, text.find("cannot link template(s) \"Template A\" to host \"h1\": the expression"))
			<< text;

	/* the rest of the caller's transaction stays; nothing of the link does */
	EXPECT_EQ(1, host_rows("hostmacro"));
	EXPECT_EQ(0, host_rows("hosts_templates"));
	// The one item is the host's own from the fixture.
	EXPECT_EQ(1, host_rows("items"));
	EXPECT_EQ(0, host_rows("applications"));
	EXPECT_EQ(0, count("select count(*) from triggers where templateid is not null"));

	// The reason is handed over to the caller, who has to free it.
	vrl_free(reason);
	vrl_vector_uint64_destroy(&ids);
}

// With no DBbegin around it, the call must open a transaction and end it itself, also on failure.
// The reason argument is left out here.
TEST_F(TemplateFailureTest, WithoutATransactionTheLinkHasItsOwn)
{
	vrl_vector_uint64_t ids;

	vrl_vector_uint64_create(&ids);
	vrl_vector_uint64_append(&ids, TEMPLATE_A);

	DCsync_configuration();

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

		EXPECT_EQ(FAIL, DBcopy_template_elements(LLD_HOSTID, &ids));
	}

	// FAIL means that no transaction is open any more. One left behind would take in the
	// statements that follow.
	EXPECT_EQ(FAIL, DBtxn_ongoing());
	EXPECT_EQ(0, host_rows("hosts_templates"));
	EXPECT_EQ(1, host_rows("items"));

	vrl_vector_uint64_destroy(&ids);
}

/* ---- unlinking -------------------------------------------------------------------------------------- */

class TemplateUnlinkTest : public TemplateLinkTest
{
protected:
	// Builds on the link test's data, so the base seed has to run first: the names and ids here
	// are chosen to fit beside it. "B only" has no items, which later tests its removal.
	void seed() override
	{
		TemplateLinkTest::seed();

		/* a second template whose item shares the application "General" */
		tmpl(10052, "Template B");
		item(310, 10052, "b.item");
		exec("insert into applications (applicationid,hostid,name) values (32,10052,'General'),(33,10052,'B only');\n"
				"insert into items_applications (itemappid,applicationid,itemid) values (2,32,310)");
	}
};

// Both templates share the host's "General", so removing A must delete A's copies but only loosen
// A's hold on the application. Unlinking B afterwards takes away the last user.
TEST_F(TemplateUnlinkTest, InheritedElementsGoAndSharedOnesStay)
{
	ASSERT_EQ(SUCCEED, link({TEMPLATE_A, 10052}).ret);

	int items = host_rows("items");

	// Empties the table so that the count further down holds only what the unlink adds.
	exec("delete from housekeeper");

	link_result_t r = unlink({TEMPLATE_A});

	ASSERT_EQ(SUCCEED, r.ret) << r.log;
	EXPECT_EQ(std::vector<std::string>{"10052"}, rows("select templateid from hosts_templates where hostid=10001"));

	/* the items of A with their triggers, graphs, web scenario and host prototype go */
	EXPECT_EQ(items - 6, host_rows("items"));
	EXPECT_EQ(0, count("select count(*) from items where hostid=10001 and templateid between 300 and 305"));
	EXPECT_EQ(0, count("select count(*) from triggers where templateid in (3000,3001)"));
	EXPECT_EQ(0, count("select count(*) from graphs where templateid in (2000,2001)"));
	EXPECT_EQ(0, host_rows("httptest"));
	EXPECT_EQ(0, count("select count(*) from hosts where templateid=10060"));
	// Six items were removed and seven rows are expected for an item, 42 in all, so the other
	// deleted elements add no rows of their own.
	EXPECT_EQ(7 * 6, count("select count(*) from housekeeper"));

	/* "General" still holds the item of B; its link to A's application goes */
	EXPECT_EQ((std::vector<std::string>{"B only|33", "General|32"}), rows("select a.name,t.templateid from"
			" applications a,application_template t where a.applicationid=t.applicationid and a.hostid=10001"
			" order by a.name"));

	/* and B's application without items goes with B */
	r = unlink({10052});

	ASSERT_EQ(SUCCEED, r.ret);
	EXPECT_EQ(0, host_rows("applications"));
	// What remains is the item the host had before the links.
	EXPECT_EQ(1, host_rows("items"));
}

// Mirrors the link: a template the host does not have is dropped from the list, and a request that
// becomes empty succeeds without touching the other link.
TEST_F(TemplateUnlinkTest, TemplatesNotLinkedAreLeftOutOfTheRequest)
{
	ASSERT_EQ(SUCCEED, link({10052}).ret);

	link_result_t r = unlink({TEMPLATE_A});

	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_TRUE(r.ids.empty());
	EXPECT_EQ(1, host_rows("hosts_templates"));

	r = unlink({TEMPLATE_A, 10052});

	EXPECT_EQ(SUCCEED, r.ret);
	EXPECT_EQ(std::vector<uint64_t>{10052}, r.ids);
	EXPECT_EQ(0, host_rows("hosts_templates"));
}

// An application found by discovery lives as long as one application_discovery row still refers to
// it. Removing the inherited rule drops rows 1 and 3: "AP x" is left with row 2 from rule 100, and
// "AP y" has none.
TEST_F(TemplateUnlinkTest, ApplicationDiscoveredByAnotherRuleStays)
{
	ASSERT_EQ(SUCCEED, link({TEMPLATE_A}).ret);

	// The ids of the copied rule and its prototype are read while the link exists, because the
	// discovery rows below must refer to them.
	std::string rule = sql_value("select itemid from items where hostid=10001 and templateid=303");
	std::string prototype = sql_value("select application_prototypeid from application_prototype where itemid=" +
			rule);

	/* "AP x" discovered by the inherited rule and by the host's own rule 100; "AP y" by
	 * the inherited rule alone */
	exec("insert into application_prototype (application_prototypeid,itemid,name) values (45,100,'AP {#A}');\n"
			"insert into applications (applicationid,hostid,name,flags) values (50,10001,'AP x',4),(51,10001,'AP y',4);\n"
			"insert into application_discovery (application_discoveryid,applicationid,application_prototypeid,name)"
			" values (1,50," + prototype + ",'AP {#A}'),(2,50,45,'AP {#A}'),(3,51," + prototype + ",'AP {#A}')");

	ASSERT_EQ(SUCCEED, unlink({TEMPLATE_A}).ret);
	EXPECT_EQ(std::vector<std::string>{"AP x"}, rows("select name from applications where hostid=10001 and flags=4"));
}

// Unlinking also checks the templates that would remain. The links are inserted directly, since a
// link request for B and C would be refused for the shared key b.item.
TEST_F(TemplateUnlinkTest, RefusedWhenTheTemplatesThatStayConflict)
{
	/* links written past the checks: B and C share a key */
	tmpl(10053, "Template C");
	item(320, 10053, "b.item");
	exec("insert into hosts_templates (hosttemplateid,hostid,templateid) values (90,10001,10050),(91,10001,10052),"
			"(92,10001,10053)");

	link_result_t r = unlink({TEMPLATE_A});

	EXPECT_EQ(FAIL, r.ret);
	EXPECT_NE(std::string::npos, r.log.find("cannot unlink template: conflicting item key \"b.item\" found")) << r.log;
	// The refusal leaves A linked too, although the conflict is not about A.
	EXPECT_EQ(3, host_rows("hosts_templates"));
}

/* ---- interfaces and inventory rows ------------------------------------------------------------------ */

class HostInterfaceTest : public TemplateTest
{
protected:
	// Returns the id of the interface found or added. The cache is synchronised first so that rows
	// a test has just written, such as a user macro, are in it before the lookup. With useip 1 the
	// test passes an IP address, with 0 a DNS name.
	uint64_t add(unsigned char type, const char *ip, const char *dns, unsigned short port, unsigned char useip = 1)
	{
		uint64_t interfaceid;

		DCsync_configuration();
		DBbegin();
		interfaceid = DBadd_interface(LLD_HOSTID, type, useip, ip, dns, port);
		DBcommit();

		return interfaceid;
	}
};

// The type, address and port together identify an interface, so a different port gives a second
// one and a repeated call returns the first id.
TEST_F(HostInterfaceTest, FoundOrAddedOnce)
{
	// Removes the fixture's interface, so the first one added is also the first of its type.
	exec("delete from interface where hostid=10001");

	uint64_t first = add(VRL_INTERFACE_TYPE_AGENT, "127.0.0.2", "", 10050);
	uint64_t second = add(VRL_INTERFACE_TYPE_AGENT, "127.0.0.2", "", 10051);

	EXPECT_NE(first, second);
	EXPECT_EQ(first, add(VRL_INTERFACE_TYPE_AGENT, "127.0.0.2", "", 10050));
	// Only the first interface of a type becomes main; the second on port 10051 gets 0.
	EXPECT_EQ((std::vector<std::string>{"1|10050", "0|10051"}), rows("select main,port from interface where"
			" hostid=10001 order by interfaceid"));

	/* another type is main of its own */
	add(VRL_INTERFACE_TYPE_SNMP, "127.0.0.2", "", 161);
	EXPECT_EQ("1", sql_value("select main from interface where type=2"));
}

// The stored port is the text {$P}, which the host's macro turns into 10050. Compared as plain
// text it would not match, and a second interface would be added.
TEST_F(HostInterfaceTest, PortWrittenAsUserMacro)
{
	exec("update interface set port='{$P}' where interfaceid=1;\n"
			"insert into hostmacro (hostmacroid,hostid,macro,value) values (1,10001,'{$P}','10050')");

	EXPECT_EQ(1u, add(VRL_INTERFACE_TYPE_AGENT, "127.0.0.1", "", 10050));
	EXPECT_EQ(1, host_rows("interface"));
}

// The columns hold 64 characters, so the 70-character address and the 108-character name are cut
// when stored. The search must cut its input in the same way, or the repeated calls would not find
// their rows.
TEST_F(HostInterfaceTest, LongAddressesAreComparedAsStored)
{
	std::string ip(70, '1'), dns = std::string(100, 'd') + ".example";

	uint64_t by_ip = add(VRL_INTERFACE_TYPE_AGENT, ip.c_str(), "", 10050);

	EXPECT_EQ(std::string(64, '1'), sql_value("select ip from interface where interfaceid=" + std::to_string(by_ip)));
	EXPECT_EQ(by_ip, add(VRL_INTERFACE_TYPE_AGENT, ip.c_str(), "", 10050));

	uint64_t by_dns = add(VRL_INTERFACE_TYPE_AGENT, "", dns.c_str(), 10050, 0);

	EXPECT_EQ(dns.substr(0, 64), sql_value("select dns from interface where interfaceid=" + std::to_string(by_dns)));
	EXPECT_EQ(by_dns, add(VRL_INTERFACE_TYPE_AGENT, "", dns.c_str(), 10050, 0));
	// The fixture's interface and the two added here. Without matching on the cut values the
	// repeats would have made it five.
	EXPECT_EQ(3, host_rows("interface"));
}

TEST_F(HostInterfaceTest, InventoryRowIsAddedOrUpdated)
{
	// Debug level brings the SQL statements into the captured log, and the last checks depend on
	// seeing them there.
	auto set = [](int mode)
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

		DBbegin();
		DBset_host_inventory(LLD_HOSTID, mode);
		DBcommit();

		return log.text();
	};

	set(HOST_INVENTORY_AUTOMATIC);
	EXPECT_EQ("1", sql_value("select inventory_mode from host_inventory where hostid=10001"));

	set(HOST_INVENTORY_MANUAL);
	EXPECT_EQ("0", sql_value("select inventory_mode from host_inventory where hostid=10001"));

	// The mode is already manual, so the call should find nothing to change and send neither an
	// update nor an insert.
	std::string text = set(HOST_INVENTORY_MANUAL);

	EXPECT_EQ(std::string::npos, text.find("update host_inventory")) << text;
	EXPECT_EQ(std::string::npos, text.find("insert into host_inventory")) << text;
}
