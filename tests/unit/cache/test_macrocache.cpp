// The user-macro cache against a configuration cache loaded from the test database:
// registration of the macros of expressions, host ids, resolution through hosts, their
// templates level by level and the global macros, defaults of macros without context,
// and lookups of values.
#include "cache/macrocache.h"
#include "cache/test_dbconfig_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
class umc : public DCTest
{
protected:
	vrl_hashset_t cache;

	void SetUp() override
	{
		DCTest::SetUp();
		vrl_umc_init(&cache);
	}

	void TearDown() override
	{
		vrl_umc_destroy(&cache);
		DCTest::TearDown();
	}

	/* the registered macros of an object as "name" or "name:context" */
	std::vector<std::string> macros_of(uint64_t objectid)
	{
		std::vector<std::string> out;
		const vrl_umc_object_t *object = (const vrl_umc_object_t *)vrl_hashset_search(&cache, &objectid);

		if (nullptr == object)
			return out;

		for (int i = 0; i < object->macros.values_num; i++)
		{
			const vrl_umc_macro_t *m = (const vrl_umc_macro_t *)object->macros.values[i];

			out.push_back(std::string(m->macro) + (nullptr != m->context ? std::string(":") + m->context : ""));
		}

		return out;
	}

	std::string value_of(uint64_t objectid, const char *macro)
	{
		const char *value = vrl_umc_get_macro_value(&cache, objectid, macro);

		return nullptr != value ? value : "(none)";
	}
};
}  // namespace

/* each macro once per object, a context making another macro; a quoted context is the
 * same context; scanning stops at a reference that does not parse */
TEST_F(umc, expressions_register_their_macros)
{
	vrl_umc_add_expression(&cache, 1, "{1}>{$A} and {2}<{$A:x} or {3}={$A} or {4}={$A:\"x\"} or {5}={$B:\"q r\"}");
	EXPECT_EQ((std::vector<std::string>{"{$A}", "{$A}:x", "{$B}:q r"}), macros_of(1));

	vrl_umc_add_expression(&cache, 1, "{6}>{$C}+{$A}");
	EXPECT_EQ((std::vector<std::string>{"{$A}", "{$A}:x", "{$B}:q r", "{$C}"}), macros_of(1));

	vrl_umc_add_expression(&cache, 2, "{1}>{$A} and {$broken} or {2}>{$C}");
	EXPECT_EQ((std::vector<std::string>{"{$A}"}), macros_of(2));

	/* no macro: no object */
	uint64_t objectid = 3;

	vrl_umc_add_expression(&cache, objectid, "{1}>0 and {$");
	EXPECT_EQ(nullptr, vrl_hashset_search(&cache, &objectid));
	EXPECT_EQ(2, cache.num_data);

	/* host ids sorted and distinct, also for an object without macros */
	const uint64_t first[] = {3, 1, 3}, second[] = {2, 1};

	vrl_umc_add_hostids(&cache, 4, first, 3);
	vrl_umc_add_hostids(&cache, 4, second, 2);

	objectid = 4;
	const vrl_umc_object_t *object = (const vrl_umc_object_t *)vrl_hashset_search(&cache, &objectid);

	ASSERT_NE(nullptr, object);
	ASSERT_EQ(3, object->hostids.values_num);
	EXPECT_EQ(1u, object->hostids.values[0]);
	EXPECT_EQ(2u, object->hostids.values[1]);
	EXPECT_EQ(3u, object->hostids.values[2]);
	EXPECT_EQ(0, object->macros.values_num);
}

/* the host's own macros, then its templates level by level, then the global ones; a
 * macro without context answers for a context when nothing matches exactly, and an
 * exact global macro beats such a default of a host */
TEST_F(umc, resolution_order)
{
	add_host(1, "alpha");
	add_host(2, "beta");
	add_host(11, "Template one", 3);
	add_host(12, "Template two", 3);
	sql("insert into hosts_templates (hosttemplateid,hostid,templateid) values (1,1,11),(2,11,12),(3,2,12);"
			"insert into hostmacro (hostmacroid,hostid,macro,value) values"
			" (1,1,'{$A}','host'),(2,11,'{$A}','tmpl'),(3,11,'{$B}','tmplB'),(4,12,'{$C}','deep'),"
			" (5,1,'{$G}','hostG'),(6,1,'{$H}','hostH'),(7,12,'{$B}','deepB');"
			"insert into globalmacro (globalmacroid,macro,value) values"
			" (1,'{$A}','glob'),(2,'{$B}','globB'),(3,'{$D}','globD'),(4,'{$E:x}','globEx'),(5,'{$F}','globF'),"
			" (6,'{$H:x}','globHx'),(7,'{$C}','globC')");
	sync();

	const uint64_t alpha[] = {1}, beta[] = {2};

	vrl_umc_add_expression(&cache, 100, "{$A}+{$B}+{$C}+{$D}+{$E:x}+{$G:x}+{$F:ctx}+{$H:x}+{$Z}");
	vrl_umc_add_hostids(&cache, 100, alpha, 1);
	vrl_umc_add_expression(&cache, 200, "{$A}+{$B}+{$C}");
	vrl_umc_add_hostids(&cache, 200, beta, 1);
	vrl_umc_add_expression(&cache, 300, "{$A}+{$E:y}");

	std::string log_text;
	{
		vrl_test_log_capture log(VRL_LOG_LEVEL_DEBUG);

		vrl_umc_resolve(&cache);
		log_text = log.text();
	}

	EXPECT_NE(std::string::npos, log_text.find("End of vrl_umc_resolve(): resolved 12/14 user macro(s)"));

	struct
	{
		uint64_t objectid;
		const char *macro;
		const char *value;
	} cases[] = {
		{100, "{$A}", "host"},
		{100, "{$B}", "tmplB"},
		{100, "{$C}", "deep"},
		{100, "{$D}", "globD"},
		{100, "{$E:x}", "globEx"},
		{100, "{$E:\"x\"}", "globEx"},
		{100, "{$G:x}", "hostG"},
		{100, "{$F:ctx}", "globF"},
		{100, "{$H:x}", "globHx"},
		{100, "{$Z}", "(none)"},
		{100, "{$Q}", "(none)"},
		{100, "not a macro", "(none)"},
		{200, "{$A}", "glob"},
		{200, "{$B}", "deepB"},
		{200, "{$C}", "deep"},
		{300, "{$A}", "glob"},
		{300, "{$E:y}", "(none)"},
		{400, "{$A}", "(none)"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.value, value_of(c.objectid, c.macro)) << c.objectid << " " << c.macro;
}
