// The macro engine in the contexts that resolve from the configuration cache: scanning
// rules (unclosed braces, indexed forms, unknown macros, values not rescanned), user
// macros of a host or the globals, host and interface macros of item copies, the
// numeric check of formulas, and interface addresses that the configuration
// synchronisation expands through this library's hook.
#include "test_dbconfig_util.h"

#include "events/macros.h"

#include <memory>

class DCMacroEngineTest : public DCTest
{
protected:
	void SetUp() override
	{
		DCTest::SetUp();
		add_host(1, "alpha");
		add_item(1, 1, VRL_ITEM_TYPE_AGENT, "agent.ping");
		add_item(2, 1, VRL_ITEM_TYPE_TRAPPER, "trap", 0);
		sql("update items set interfaceid=null where itemid=2;"
				"insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$PORT}','10051'),"
				"(2,1,'{$NESTED}','{$PORT}'),(3,1,'{$LIMIT}','5m'),(4,1,'{$WORD}','abc');"
				"insert into globalmacro (globalmacroid,macro,value) values (1,'{$PORT}','1'),(2,'{$G}','global')");
		sync();

		uint64_t itemids[2] = {1, 2};
		int errcodes[2];

		DCconfig_get_items_by_itemids(items.get(), itemids, errcodes, 2);
	}

	void TearDown() override
	{
		DCconfig_clean_items(items.get(), nullptr, 2);
		DCTest::TearDown();
	}

	std::string expand(const std::string &text, int context, const uint64_t *hostid = nullptr,
			const vrl_dc_item_t *item = nullptr, int *ret = nullptr, char *error = nullptr)
	{
		char *data = vrl_strdup(nullptr, text.c_str());
		int rc = substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, hostid,
				nullptr != item ? &item->host : nullptr, item, nullptr, nullptr, &data, context, error, 128);
		std::string out = data;

		if (nullptr != ret)
			*ret = rc;

		vrl_free(data);

		return out;
	}

	std::unique_ptr<vrl_dc_item_t[]> items{new vrl_dc_item_t[2]};
};

TEST_F(DCMacroEngineTest, CommonTextsTakeUserMacrosOnly)
{
	uint64_t hostid = 1;

	EXPECT_EQ("port 10051 and global", expand("port {$PORT} and {$G}", VRL_MACRO_CTX_COMMON, &hostid));
	EXPECT_EQ("port 1", expand("port {$PORT}", VRL_MACRO_CTX_COMMON));
	EXPECT_EQ("{HOST.HOST} {$NONE}", expand("{HOST.HOST} {$NONE}", VRL_MACRO_CTX_COMMON, &hostid));

	/* a value is inserted as it is and never expanded again */
	EXPECT_EQ("{$PORT}!", expand("{$NESTED}!", VRL_MACRO_CTX_SNMP_OID, &hostid));

	/* scanning rules */
	EXPECT_EQ("", expand("", VRL_MACRO_CTX_COMMON));
	EXPECT_EQ("{$PORT", expand("{$PORT", VRL_MACRO_CTX_COMMON, &hostid));
	EXPECT_EQ("{ {$ x}10051", expand("{ {$ x}{$PORT}", VRL_MACRO_CTX_COMMON, &hostid));
	EXPECT_EQ("10051 {no closing", expand("{$PORT} {no closing", VRL_MACRO_CTX_COMMON, &hostid));

	char *null_text = nullptr;

	EXPECT_EQ(SUCCEED, substitute_simple_macros(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
			nullptr, nullptr, &null_text, VRL_MACRO_CTX_COMMON, nullptr, 0));
}

TEST_F(DCMacroEngineTest, CredentialTextsAreMaskedInTheLog)
{
	uint64_t hostid = 1;
	std::string text;

	sql("insert into hostmacro (hostmacroid,hostid,macro,value) values (9,1,'{$PASSWORD}','s3cr3t')");
	sync();

	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

		EXPECT_EQ("s3cr3t", expand("{$PASSWORD}", VRL_MACRO_CTX_COMMON, &hostid));
		text = log.text();
	}

	EXPECT_EQ(std::string::npos, text.find("s3cr3t")) << text;
	EXPECT_NE(std::string::npos, text.find("data:'******'")) << text;
}

TEST_F(DCMacroEngineTest, ItemParametersFromTheItemCopy)
{
	const vrl_dc_item_t *agent = &items[0], *trap = &items[1];

	EXPECT_EQ("alpha|alpha|alpha visible|10.0.0.1|alpha.example|10.0.0.1|10051",
			expand("{HOST.HOST}|{HOSTNAME}|{HOST.NAME}|{HOST.IP}|{HOST.DNS}|{HOST.CONN}|{$PORT}",
			VRL_MACRO_CTX_ITEM_PARAMS, nullptr, agent));
	EXPECT_EQ("10.0.0.1", expand("{IPADDRESS}", VRL_MACRO_CTX_ITEM_KEY, nullptr, agent));

	/* an item without interface cannot give interface macros */
	EXPECT_EQ("*UNKNOWN* alpha", expand("{HOST.IP} {HOST.HOST}", VRL_MACRO_CTX_ITEM_PARAMS, nullptr, trap));

	/* an index is honoured only where a trigger expression gives it meaning */
	EXPECT_EQ("{HOST.IP2} {HOST.HOST1} {ITEM.VALUE0} {HOST.FOO}",
			expand("{HOST.IP2} {HOST.HOST1} {ITEM.VALUE0} {HOST.FOO}", VRL_MACRO_CTX_ITEM_PARAMS, nullptr, agent));
}

TEST_F(DCMacroEngineTest, FormulaValuesMustBeNumeric)
{
	const vrl_dc_item_t *agent = &items[0];
	char error[128] = "";
	int ret;

	EXPECT_EQ("last(x,5m)>10051", expand("last(x,{$LIMIT})>{$PORT}", VRL_MACRO_CTX_ITEM_FORMULA, nullptr, agent,
			&ret, error));
	EXPECT_EQ(SUCCEED, ret);

	EXPECT_EQ("5m+{$WORD}+{$PORT}", expand("{$LIMIT}+{$WORD}+{$PORT}", VRL_MACRO_CTX_ITEM_FORMULA, nullptr, agent,
			&ret, error));
	EXPECT_EQ(FAIL, ret);
	EXPECT_STREQ("Macro '{$WORD}' value is not numeric", error);
}

TEST_F(DCMacroEngineTest, ContextsNotResolvedHereLeaveTheText)
{
	const vrl_dc_item_t *agent = &items[0];

	EXPECT_EQ("{HOST.NAME} {$PORT} {EVENT.ID}", expand("{HOST.NAME} {$PORT} {EVENT.ID}", VRL_MACRO_CTX_MESSAGE,
			nullptr, agent));
	EXPECT_STREQ("os_full", vrl_macro_inventory_field("{INVENTORY.OS.FULL}"));
	EXPECT_STREQ("poc_2_phone_a", vrl_macro_inventory_field("{INVENTORY.POC.SECONDARY.PHONE.A}"));
	EXPECT_STREQ("date_hw_expiry", vrl_macro_inventory_field("{INVENTORY.HW.DATE.EXPIRY}"));
	EXPECT_STREQ("serialno_a", vrl_macro_inventory_field("{PROFILE.SERIALNO}"));
	EXPECT_EQ(nullptr, vrl_macro_inventory_field("{INVENTORY.FOO}"));
	EXPECT_EQ(SUCCEED, vrl_macro_is_indexed("{PROFILE.OS}", 12));
	EXPECT_EQ(FAIL, vrl_macro_is_indexed("{EVENT.ID}", 10));
}

/* ---- interface addresses of the configuration synchronisation ----------------------- */

TEST_F(DCTest, InterfaceAddressMacrosAreExpanded)
{
	add_host(1, "alpha");
	sql("update interface set ip='{$AGENT_IP}' where interfaceid=1;"
			"insert into hostmacro (hostmacroid,hostid,macro,value) values (1,1,'{$SNMP_DNS}','snmp.alpha');"
			"insert into globalmacro (globalmacroid,macro,value) values (1,'{$AGENT_IP}','192.0.2.1');"
			"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port,bulk) values"
			" (20,1,1,2,0,'{HOST.IP}','{$SNMP_DNS}','161',1),"
			" (21,1,1,4,1,'{HOST.CONN}-{HOST.HOST}-{HOST.NAME}','{HOST.DNS}-{$NONE}-{HOST.IP2}','12345',1)");
	sync();

	/* the main agent interface keeps its text; the others are expanded */
	EXPECT_STREQ("{$AGENT_IP}", interface(1)->ip);
	EXPECT_STREQ("{$AGENT_IP}", interface(20)->ip);
	EXPECT_STREQ("snmp.alpha", interface(20)->dns);
	EXPECT_STREQ("{$AGENT_IP}-alpha-alpha visible", interface(21)->ip);
	EXPECT_STREQ("alpha.example-{$NONE}-{HOST.IP2}", interface(21)->dns);

	/* the SNMP address index holds the expanded address */
	uint64_t *ids = nullptr;

	ASSERT_EQ(1, DCconfig_get_snmp_interfaceids_by_addr("snmp.alpha", &ids));
	EXPECT_EQ(20u, ids[0]);
	vrl_free(ids);

	/* an expanded address that did not change keeps the bulk statistics */
	DCconfig_update_interface_snmp_stats(20, 12, 40);
	sync();
	EXPECT_EQ(12, interface(20)->max_snmp_succeed);
	EXPECT_EQ(40, interface(20)->min_snmp_fail);

	/* the macro's value changes: the address changes, the statistics start again */
	sql("update hostmacro set value='snmp2.alpha' where hostmacroid=1");
	sync();
	EXPECT_STREQ("snmp2.alpha", interface(20)->dns);
	EXPECT_EQ(0, interface(20)->max_snmp_succeed);
	EXPECT_EQ(0, DCconfig_get_snmp_interfaceids_by_addr("snmp.alpha", &ids));
}

TEST_F(DCTest, InterfaceOfHostWithoutAgentInterface)
{
	sql("insert into hosts (hostid,host,name,status) values (1,'alpha','alpha',0);"
			"insert into interface (interfaceid,hostid,main,type,useip,ip,dns,port,bulk) values"
			" (20,1,1,2,1,'{HOST.IP}','x{HOST.HOST}','161',1)");
	sync();

	/* no main agent interface: the address macro cannot be resolved */
	EXPECT_STREQ("*UNKNOWN*", interface(20)->ip);
	EXPECT_STREQ("xalpha", interface(20)->dns);
}
