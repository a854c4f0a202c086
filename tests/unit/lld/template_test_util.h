// Fixture of the template tests: templates, their items, triggers and graphs made by SQL
// on top of the discovery fixture (host 10001 "h1" with agent interface 1), and the link
// and unlink operations run in a transaction of their own with the warnings they log.
#pragma once

#include "lld_test_util.h"

#include "db/db.h"
#include "lld/host.h"

#include <string>
#include <vector>

class TemplateTest : public LLDTest
{
protected:
	/* a template host (status 3) */
	void tmpl(uint64_t hostid, const std::string &name)
	{
		exec("insert into hosts (hostid,host,name,status) values (" + std::to_string(hostid) + ",'" + name + "','" +
				name + "',3)");
	}

	/* an item: type, value type 3, delay 30; more columns and values start with "," */
	void item(uint64_t itemid, uint64_t hostid, const std::string &key, int type = 2, const std::string &more_columns = "",
			const std::string &more_values = "")
	{
		char *key_esc = DBdyn_escape_string(key.c_str());

		exec("insert into items (itemid,hostid,type,name,key_,value_type,delay" + more_columns + ") values (" +
				std::to_string(itemid) + "," + std::to_string(hostid) + "," + std::to_string(type) + ",'" +
				key_esc + "','" + key_esc + "',3,30" + more_values + ")");

		vrl_free(key_esc);
	}

	/* a trigger over functions (functionid, itemid, function, parameter) */
	void trigger(uint64_t triggerid, const std::string &description, const std::string &expression,
			const std::vector<function_t> &functions, int flags = 0)
	{
		std::string sql = "insert into triggers (triggerid,description,expression,priority,flags) values (" +
				std::to_string(triggerid) + ",'" + description + "','" + expression + "',3," +
				std::to_string(flags) + ")";

		for (const function_t &f : functions)
		{
			sql += ";\ninsert into functions (functionid,itemid,triggerid,function,parameter) values (" +
					std::to_string(f.functionid) + "," + std::to_string(f.itemid) + "," + std::to_string(triggerid) +
					",'" + f.function + "','" + f.parameter + "')";
		}

		exec(sql);
	}

	/* a graph over graph items (gitemid, itemid, color) */
	void graph(uint64_t graphid, const std::string &name, const std::vector<gitem_t> &gitems, int flags = 0)
	{
		std::string sql = "insert into graphs (graphid,name,width,height,flags) values (" + std::to_string(graphid) +
				",'" + name + "',900,200," + std::to_string(flags) + ")";

		for (const gitem_t &g : gitems)
		{
			sql += ";\ninsert into graphs_items (gitemid,graphid,itemid,color) values (" + std::to_string(g.gitemid) +
					"," + std::to_string(graphid) + "," + std::to_string(g.itemid) + ",'" + g.color + "')";
		}

		exec(sql);
	}

	/* a web scenario with steps (httpstepid, no, name) */
	void httptest(uint64_t httptestid, uint64_t hostid, const std::string &name,
			const std::vector<std::pair<uint64_t, std::string>> &steps)
	{
		std::string sql = "insert into httptest (httptestid,hostid,name) values (" + std::to_string(httptestid) + "," +
				std::to_string(hostid) + ",'" + name + "')";
		int no = 1;

		for (const auto &step : steps)
		{
			sql += ";\ninsert into httpstep (httpstepid,httptestid,name,no,url) values (" +
					std::to_string(step.first) + "," + std::to_string(httptestid) + ",'" + step.second + "'," +
					std::to_string(no++) + ",'http://localhost/')";
		}

		exec(sql);
	}

	struct link_result_t
	{
		int ret;
		std::vector<uint64_t> ids; /* the vector as the operation left it */
		std::string log;
		std::string reason;
	};

	/* links (or unlinks) the templates to the host in a transaction of its own */
	link_result_t link(const std::vector<uint64_t> &templateids, uint64_t hostid = LLD_HOSTID, bool unlink = false)
	{
		link_result_t out;
		vrl_vector_uint64_t ids;
		char *reason = nullptr;

		vrl_vector_uint64_create(&ids);

		for (uint64_t id : templateids)
			vrl_vector_uint64_append(&ids, id);

		DCsync_configuration();

		{
			vrl_test_log_capture log(VRL_LOG_LEVEL_WARNING);

			DBbegin();
			out.ret = unlink ? DBdelete_template_elements(hostid, &ids, &reason) :
					DBcopy_template_elements(hostid, &ids, &reason);
			EXPECT_EQ(SUCCEED, DBtxn_status());
			DBcommit();

			out.log = log.text();
		}

		out.ids.assign(ids.values, ids.values + ids.values_num);
		out.reason = VRL_NULL2EMPTY_STR(reason);

		vrl_free(reason);
		vrl_vector_uint64_destroy(&ids);

		return out;
	}

	link_result_t unlink(const std::vector<uint64_t> &templateids, uint64_t hostid = LLD_HOSTID)
	{
		return link(templateids, hostid, true);
	}

	/* the count of the host's rows in a table with a hostid column */
	int host_rows(const std::string &table, uint64_t hostid = LLD_HOSTID)
	{
		return count("select count(*) from " + table + " where hostid=" + std::to_string(hostid));
	}
};
