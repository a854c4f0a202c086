// Allocation wrappers, time stamps, program names and the display strings of the
// shared enumerations.
#include "common/common.h"

#include <gtest/gtest.h>

/* the wrappers handle a refused allocation themselves: let the sanitizer return null */
extern "C" const char *__asan_default_options()
{
	return "allocator_may_return_null=1";
}

TEST(misc, allocation_edges)
{
	// A zero size still has to give a non-null block with room for at least one byte, because p[0]
	// is written just below.
	char *p = (char *)vrl_malloc(nullptr, 0);
	ASSERT_NE(nullptr, p);
	p[0] = 'x';
	p = (char *)vrl_realloc(p, 0);
	ASSERT_NE(nullptr, p);
	// vrl_free also sets the variable passed to it to null, which the next line checks.
	vrl_free(p);
	EXPECT_EQ(nullptr, p);

	int *z = (int *)vrl_calloc(nullptr, 0, 0);
	ASSERT_NE(nullptr, z);
	vrl_free(z);

	char *s = vrl_strdup(nullptr, "abc");
	s = vrl_strdup(s, "def"); /* the old copy is freed */
	EXPECT_STREQ("def", s);
	vrl_free(s);

	// The statement runs in a child process, so the raised log level and the exit do not reach the
	// later tests. The request is 2 to the power 62, which is the byte count in the expected
	// message.
	EXPECT_EXIT(
			{
				vrl_log_level = VRL_LOG_LEVEL_WARNING;
				vrl_malloc(nullptr, (size_t)1 << 62);
			},
			::testing::ExitedWithCode(1), "vrl_malloc: out of memory. Requested 4611686018427387904 bytes.");
}

TEST(misc, timespec_never_repeats)
{
	vrl_timespec_t prev, ts;

	vrl_timespec(&prev);
	for (int i = 0; i < 100000; i++)
	{
		vrl_timespec(&ts);
		// With equal seconds, anything but the same ns passes: after 5 s 900 ns, 5 s 400 ns is
		// accepted, while 5 s 900 ns again or 4 s fails.
		ASSERT_TRUE(ts.sec > prev.sec || (ts.sec == prev.sec && ts.ns > prev.ns) ||
				/* a correction may run ahead of the next raw reading */
				(ts.sec == prev.sec && ts.ns != prev.ns));
		ASSERT_GE(ts.ns, 0);
		ASSERT_LT(ts.ns, 1000000000);
		prev = ts;
	}

	double t = vrl_time();
	// The two clocks differ by a fixed offset; the tolerance of one second covers the time between
	// the two calls.
	EXPECT_NEAR(t + 2208988800.0, vrl_current_time(), 1.0);
}

TEST(misc, program_name_and_memset)
{
	EXPECT_STREQ("vorlan_server", get_program_name("/usr/sbin/vorlan_server"));
	EXPECT_STREQ("prog.exe", get_program_name("C:\\bin\\prog.exe"));
	EXPECT_STREQ("bare", get_program_name("bare"));
	// Nothing follows the last separator, so the result is an empty string and not null.
	EXPECT_STREQ("", get_program_name("/usr/sbin/"));
	EXPECT_EQ(nullptr, get_program_name(nullptr));

	char key[16];
	// Filling with a nonzero byte first means the zeros found below can only come from
	// vrl_guaranteed_memset.
	memset(key, 'k', sizeof(key));
	EXPECT_EQ((void *)key, vrl_guaranteed_memset(key, 0, sizeof(key)));
	for (char c : key)
		EXPECT_EQ(0, c);
}

TEST(misc, enumeration_strings)
{
	EXPECT_STREQ("SUCCEED", vrl_result_string(SUCCEED));
	EXPECT_STREQ("CONFIG_ERROR", vrl_result_string(CONFIG_ERROR));
	EXPECT_STREQ("unknown", vrl_result_string(-8));
	EXPECT_STREQ("unknown", vrl_result_string(1));
	EXPECT_STREQ("unknown", vrl_permission_string(1));
	EXPECT_STREQ("rw", vrl_permission_string(3));
	// The first argument selects the wording: status 1 reads "executed" with 1 and "sent" with 0.
	EXPECT_STREQ("executed", vrl_alert_status_string(1, 1));
	EXPECT_STREQ("sent", vrl_alert_status_string(0, 1));
	EXPECT_STREQ("failed", vrl_alert_status_string(0, 2));
	EXPECT_STREQ("in progress", vrl_alert_status_string(1, 0));
	EXPECT_STREQ("unknown", vrl_event_value_string(3, 2, 0));
	EXPECT_STREQ("Not supported", vrl_event_value_string(3, 5, 1));
	// The comparison is case-sensitive: "Unknown" here and "unknown" for (3, 2, 0) are different
	// answers.
	EXPECT_STREQ("Unknown", vrl_event_value_string(3, 0, 1));
	EXPECT_STREQ("PROBLEM", vrl_event_value_string(0, 0, 1));
	EXPECT_STREQ("unknown", vrl_event_value_string(1, 1, 1));
	/* low byte comparison: 256 + 1 reads as 1 */
	EXPECT_STREQ("PROBLEM", vrl_trigger_value_string(257));
	EXPECT_EQ(0, get_interface_type_by_item_type(18));
	EXPECT_EQ(2, get_interface_type_by_item_type(VRL_ITEM_TYPE_SNMPTRAP));
	EXPECT_EQ(255, get_interface_type_by_item_type(VRL_ITEM_TYPE_SSH));
	EXPECT_EQ(SUCCEED, is_snmp_type(VRL_ITEM_TYPE_SNMPV3));
	// A trap item has interface type 2 above, yet is_snmp_type rejects it, so neither function can
	// stand in for the other.
	EXPECT_EQ(FAIL, is_snmp_type(VRL_ITEM_TYPE_SNMPTRAP));
	EXPECT_STREQ("Telnet", vrl_dservice_type_string(15));
	// A service type added as 16 would break this expectation.
	EXPECT_STREQ("unknown", vrl_dservice_type_string(16));
	EXPECT_STREQ("Numeric (unsigned)", vrl_item_value_type_string(VRL_VALUE_TYPE_UINT));
	EXPECT_STREQ("Hexadecimal", vrl_item_data_type_string(2));
	EXPECT_STREQ("server", get_program_type_string(VRL_PROGRAM_TYPE_SERVER));
	EXPECT_STREQ("Vorlan agent", vrl_agent_type_string(0));
	EXPECT_STREQ("generic", vrl_agent_type_string(VRL_ITEM_TYPE_SNMPTRAP));
	EXPECT_STREQ("completed", vrl_escalation_status_string(3));
	EXPECT_STREQ("Failure Audit", vrl_item_logtype_string(7));
	EXPECT_STREQ("script", vrl_alert_type_string(1));
}
