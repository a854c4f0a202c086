// The statement that writes a host-availability change set: which members of which
// interface kinds it names, in what order and with what prefix, and the cut error text.
#include "testutil.h"
#include "cache/dbcache.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
std::string availability_sql(const vrl_host_availability_t &ha, int *ret)
{
	char *sql = nullptr;
	size_t sql_alloc = 0, sql_offset = 0;

	vrl_strcpy_alloc(&sql, &sql_alloc, &sql_offset, "");
	*ret = vrl_sql_add_host_availability(&sql, &sql_alloc, &sql_offset, &ha);

	std::string text(sql, sql_offset);

	vrl_free(sql);

	return text;
}

void set_agent(vrl_host_availability_t *ha, int kind, unsigned char flags, unsigned char available,
		const char *error, int errors_from, int disable_until)
{
	vrl_agent_availability_t *a = &ha->agents[kind];

	a->flags = flags;
	a->available = available;
	a->error = vrl_strdup(a->error, error);
	a->errors_from = errors_from;
	a->disable_until = disable_until;
}
}  // namespace

TEST(db_availability, statement_shapes)
{
	vrl_host_availability_t ha;
	int ret;

	vrl_host_availability_init(&ha, 7);
	EXPECT_EQ("", availability_sql(ha, &ret));
	EXPECT_EQ(FAIL, ret);

	set_agent(&ha, VRL_AVAILABILITY_SNMP, VRL_AVAILABILITY_SET_ERROR, 2, "it's down", 0, 0);
	EXPECT_EQ("update hosts set snmp_error='it\\'s down' where hostid=7\n;", availability_sql(ha, &ret));
	EXPECT_EQ(SUCCEED, ret);

	set_agent(&ha, VRL_AVAILABILITY_AGENT, VRL_AVAILABILITY_SET_ALL, 1, "x", 5, 9);
	set_agent(&ha, VRL_AVAILABILITY_SNMP, 0, 0, "", 0, 0);
	EXPECT_EQ("update hosts set available=1,error='x',errors_from=5,disable_until=9 where hostid=7\n;",
			availability_sql(ha, &ret));

	/* the kinds in order, each with its prefix, only the flagged members */
	set_agent(&ha, VRL_AVAILABILITY_AGENT, VRL_AVAILABILITY_SET_DISABLE_UNTIL, 1, "x", 5, 9);
	set_agent(&ha, VRL_AVAILABILITY_IPMI, VRL_AVAILABILITY_SET_AVAILABLE | VRL_AVAILABILITY_SET_ERRORS_FROM, 2, "",
			11, 0);
	set_agent(&ha, VRL_AVAILABILITY_JMX, VRL_AVAILABILITY_SET_ERROR, 0, "", 0, 0);
	EXPECT_EQ("update hosts set disable_until=9,ipmi_available=2,ipmi_errors_from=11,jmx_error='' where hostid=7\n;",
			availability_sql(ha, &ret));

	/* the error is cut to 2048 characters */
	std::string long_error;

	for (int i = 0; i < 3000; i++)
		long_error += "\xc3\xa9";

	vrl_host_availability_clean(&ha);
	vrl_host_availability_init(&ha, 8);
	set_agent(&ha, VRL_AVAILABILITY_AGENT, VRL_AVAILABILITY_SET_ERROR, 0, long_error.c_str(), 0, 0);
	EXPECT_EQ("update hosts set error='" + long_error.substr(0, 4096) + "' where hostid=8\n;",
			availability_sql(ha, &ret));
	vrl_host_availability_clean(&ha);
}
