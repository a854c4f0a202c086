// Host availability: the unreachable and unavailable timing of failures with a
// controlled clock, activation, the flags that name only real changes, proxy change
// sets, the reset of interface kinds that no item uses and the proxy-side hand-out.
#include "test_dbconfig_util.h"

#include "common/settings.h"

namespace
{
struct agent_record
{
	vrl_agent_availability_t a{};

	~agent_record()
	{
		vrl_free(a.error);
	}
};

vrl_timespec_t at(int sec)
{
	return {sec, 0};
}
}  // namespace

class DCAvailTest : public DCTest
{
protected:
	void SetUp() override
	{
		DCTest::SetUp();
		add_host(1, "alpha");
		add_item(1, 1, VRL_ITEM_TYPE_AGENT, "agent.ping");
		sync();
	}

	/* one failure as a poller reports it: its item copy's values in, the change out */
	int fail(int sec, agent_record &out)
	{
		agent_record in;
		vrl_timespec_t ts = at(sec);

		LOCK_CACHE;
		DChost_get_agent_availability(host(1), VRL_AVAILABILITY_AGENT, &in.a);
		UNLOCK_CACHE;

		return DChost_deactivate(1, VRL_AVAILABILITY_AGENT, &ts, &in.a, &out.a, "cannot connect");
	}
};

TEST_F(DCAvailTest, FailuresBecomeUnreachableThenUnavailable)
{
	vrl_cached_host_t *h = host(1);

	h->available = VRL_HOST_AVAILABILITY_AVAILABLE;

	/* 100: the first failure */
	{
		agent_record out;

		ASSERT_EQ(SUCCEED, fail(100, out));
		EXPECT_EQ(100, h->errors_from);
		EXPECT_EQ(115, h->disable_until);
		EXPECT_EQ(VRL_HOST_AVAILABILITY_AVAILABLE, h->available);
		EXPECT_EQ(VRL_AVAILABILITY_SET_ERRORS_FROM | VRL_AVAILABILITY_SET_DISABLE_UNTIL, out.a.flags);
		EXPECT_EQ(100, out.a.errors_from);
		EXPECT_EQ(115, out.a.disable_until);
	}

	/* 110: less than one delay after the first failure: nothing */
	{
		agent_record out;

		EXPECT_EQ(FAIL, fail(110, out));
		EXPECT_EQ(115, h->disable_until);
	}

	/* 120: unreachable, retried after UnreachableDelay */
	{
		agent_record out;

		ASSERT_EQ(SUCCEED, fail(120, out));
		EXPECT_EQ(135, h->disable_until);
		EXPECT_EQ(100, h->errors_from);
		EXPECT_EQ(VRL_AVAILABILITY_SET_DISABLE_UNTIL, out.a.flags);
	}

	/* 150: failing for UnreachablePeriod: unavailable with the error */
	{
		agent_record out;
		int ts_before = h->availability_ts;

		ASSERT_EQ(SUCCEED, fail(150, out));
		EXPECT_EQ(VRL_HOST_AVAILABILITY_UNAVAILABLE, h->available);
		EXPECT_EQ(210, h->disable_until);
		EXPECT_STREQ("cannot connect", h->error);
		EXPECT_EQ(VRL_AVAILABILITY_SET_AVAILABLE | VRL_AVAILABILITY_SET_ERROR | VRL_AVAILABILITY_SET_DISABLE_UNTIL,
				out.a.flags);
		EXPECT_NE(ts_before, h->availability_ts);
		EXPECT_EQ(150, h->availability_ts);
	}

	/* 220: still down, retried after UnavailableDelay */
	{
		agent_record out;

		ASSERT_EQ(SUCCEED, fail(220, out));
		EXPECT_EQ(280, h->disable_until);
		EXPECT_EQ(VRL_AVAILABILITY_SET_DISABLE_UNTIL, out.a.flags);
	}

	/* a success clears everything */
	{
		agent_record in, out;
		vrl_timespec_t ts = at(300);

		in.a.available = VRL_HOST_AVAILABILITY_UNAVAILABLE;
		in.a.errors_from = 100;
		ASSERT_EQ(SUCCEED, DChost_activate(1, VRL_AVAILABILITY_AGENT, &ts, &in.a, &out.a));
		EXPECT_EQ(VRL_HOST_AVAILABILITY_AVAILABLE, h->available);
		EXPECT_EQ(0, h->errors_from);
		EXPECT_EQ(0, h->disable_until);
		EXPECT_STREQ("", h->error);
		EXPECT_EQ(VRL_AVAILABILITY_SET_ALL, out.a.flags);
		/* "in" holds the values before */
		EXPECT_EQ(280, in.a.disable_until);
		EXPECT_STREQ("cannot connect", in.a.error);
		EXPECT_EQ(300, h->availability_ts);
	}
}

TEST_F(DCAvailTest, ActivationWithoutChangesAndForeignHosts)
{
	agent_record in, out;
	vrl_timespec_t ts = at(500);

	/* available without errors in the caller's copy: the cache is not even looked at */
	vrl_config_cache_t *saved = config_cache;

	in.a.available = VRL_HOST_AVAILABILITY_AVAILABLE;
	in.a.errors_from = 0;
	config_cache = nullptr;
	EXPECT_EQ(FAIL, DChost_activate(1, VRL_AVAILABILITY_AGENT, &ts, &in.a, &out.a));
	config_cache = saved;

	/* a copy that is out of date: the cached values decide */
	host(1)->available = VRL_HOST_AVAILABILITY_AVAILABLE;
	in.a.available = VRL_HOST_AVAILABILITY_UNKNOWN;
	EXPECT_EQ(FAIL, DChost_activate(1, VRL_AVAILABILITY_AGENT, &ts, &in.a, &out.a));
	EXPECT_EQ(0, out.a.flags);

	/* hosts behind a proxy, not monitored or not cached are left alone */
	sql("insert into hosts (hostid,host,name,status) values (10,'proxy1','proxy1',5)");
	add_host(2, "beta", 0, 10);
	add_host(3, "gamma", 1);
	sync();

	in.a.available = VRL_HOST_AVAILABILITY_UNKNOWN;

	for (uint64_t hostid : {2, 3, 99})
	{
		agent_record o;

		EXPECT_EQ(FAIL, DChost_activate(hostid, VRL_AVAILABILITY_SNMP, &ts, &in.a, &o.a)) << hostid;
		EXPECT_EQ(FAIL, DChost_deactivate(hostid, VRL_AVAILABILITY_SNMP, &ts, &in.a, &o.a, "x")) << hostid;
	}
}

static vrl_host_availability_t *change_set(uint64_t hostid, unsigned char agent, unsigned char flags,
		unsigned char available, const char *error = nullptr)
{
	vrl_host_availability_t *ha = (vrl_host_availability_t *)vrl_malloc(nullptr, sizeof(*ha));

	vrl_host_availability_init(ha, hostid);
	ha->agents[agent].flags = flags;
	ha->agents[agent].available = available;
	ha->agents[agent].error = (nullptr != error ? vrl_strdup(nullptr, error) : nullptr);

	return ha;
}

TEST_F(DCAvailTest, ProxyChangeSetsNameOnlyRealChanges)
{
	sql("insert into hosts (hostid,host,name,status) values (10,'proxy1','proxy1',5),(11,'proxy2','proxy2',5)");
	add_host(2, "beta", 1, 10);
	add_host(3, "gamma", 0, 10);
	add_host(4, "delta", 0, 11);
	sync();

	const unsigned char set_ae = VRL_AVAILABILITY_SET_AVAILABLE | VRL_AVAILABILITY_SET_ERROR;
	vrl_host_availability_t *known = change_set(3, VRL_AVAILABILITY_SNMP, set_ae, VRL_HOST_AVAILABILITY_UNAVAILABLE,
			"snmp down");
	vrl_host_availability_t *unknown = change_set(99, 0, VRL_AVAILABILITY_SET_AVAILABLE, 1);
	vrl_host_availability_t *disabled = change_set(2, 0, VRL_AVAILABILITY_SET_AVAILABLE, 1);
	vrl_host_availability_t *own = change_set(1, 0, VRL_AVAILABILITY_SET_AVAILABLE, 2);
	vrl_host_availability_t *other = change_set(4, 0, VRL_AVAILABILITY_SET_AVAILABLE, 2);
	vrl_vector_ptr_t sets;

	/* equal to the cached value: no change */
	known->agents[VRL_AVAILABILITY_JMX].flags = VRL_AVAILABILITY_SET_ERRORS_FROM;
	known->agents[VRL_AVAILABILITY_JMX].errors_from = 0;

	vrl_vector_ptr_create(&sets);
	vrl_vector_ptr_append(&sets, unknown);
	vrl_vector_ptr_append(&sets, disabled);
	vrl_vector_ptr_append(&sets, own);

	/* not cached, not monitored, or polled by the server itself: nothing is applied */
	EXPECT_EQ(FAIL, DCset_hosts_availability(&sets));
	EXPECT_EQ(FAIL, vrl_host_availability_is_set(unknown));
	EXPECT_EQ(FAIL, vrl_host_availability_is_set(disabled));
	EXPECT_EQ(FAIL, vrl_host_availability_is_set(own));
	EXPECT_EQ(VRL_HOST_AVAILABILITY_UNKNOWN, host(1)->available);

	/* proxy1 may not report about proxy2's host */
	vrl_vector_ptr_append(&sets, known);
	vrl_vector_ptr_append(&sets, other);
	vrl_vector_uint64_t foreign;

	vrl_vector_uint64_create(&foreign);
	EXPECT_EQ(SUCCEED, DCset_hosts_availability_by_proxy(10, &sets, &foreign));

	/* the server's own host and proxy2's are named; unknown and disabled ones are not */
	ASSERT_EQ(2, foreign.values_num);
	EXPECT_EQ(1u, foreign.values[0]);
	EXPECT_EQ(4u, foreign.values[1]);
	vrl_vector_uint64_destroy(&foreign);
	EXPECT_EQ(set_ae, known->agents[VRL_AVAILABILITY_SNMP].flags);
	EXPECT_EQ(0, known->agents[VRL_AVAILABILITY_JMX].flags);
	EXPECT_EQ(VRL_HOST_AVAILABILITY_UNAVAILABLE, host(3)->snmp_available);
	EXPECT_STREQ("snmp down", host(3)->snmp_error);
	EXPECT_EQ(FAIL, vrl_host_availability_is_set(other));
	EXPECT_EQ(VRL_HOST_AVAILABILITY_UNKNOWN, host(4)->available);

	/* the same set again changes nothing */
	known->agents[VRL_AVAILABILITY_SNMP].flags = set_ae;
	EXPECT_EQ(FAIL, DCset_hosts_availability(&sets));
	EXPECT_EQ(0, known->agents[VRL_AVAILABILITY_SNMP].flags);

	vrl_vector_ptr_clear_ext(&sets, (vrl_ptr_free_func_t)vrl_host_availability_free);
	vrl_vector_ptr_destroy(&sets);
}

TEST_F(DCAvailTest, ResetOfKindsWithoutItems)
{
	sql("insert into hosts (hostid,host,name,status,lastaccess) values (10,'proxy1','proxy1',5," +
			std::to_string(dc_test_now - 60) + "),(11,'proxy2','proxy2',5," + std::to_string(dc_test_now - 4000) +
			")");
	add_host(2, "beta", 0, 10);
	add_host(3, "gamma", 0, 11);
	add_item(2, 2, VRL_ITEM_TYPE_AGENT, "agent.ping");
	add_item(3, 1, VRL_ITEM_TYPE_SNMPV2C, "snmp.one", 60, ",snmp_oid", ",'1.3.6'");
	sql("update items set status=1 where itemid=3");
	sql("update hosts set available=1,snmp_available=1,jmx_available=2,jmx_error='jmx down',jmx_errors_from=5"
			" where hostid in (2,3)");
	sync();

	/* alpha was loaded before: the cache holds its availability */
	host(1)->available = VRL_HOST_AVAILABILITY_AVAILABLE;
	host(1)->snmp_available = VRL_HOST_AVAILABILITY_AVAILABLE;
	host(1)->jmx_available = VRL_HOST_AVAILABILITY_UNAVAILABLE;
	host(1)->jmx_errors_from = 5;
	LOCK_CACHE;
	DCstrpool_replace(1, &host(1)->jmx_error, "jmx down");
	UNLOCK_CACHE;

	vrl_vector_ptr_t hosts;

	vrl_vector_ptr_create(&hosts);
	ASSERT_EQ(SUCCEED, DCreset_hosts_availability(&hosts));

	/* alpha: its SNMP item is disabled, it has no JMX item; the agent item stays.
	 * gamma: its proxy has been silent for more than an hour: everything is reset.
	 * beta: its proxy reports: untouched. */
	ASSERT_EQ(2, hosts.values_num);

	const vrl_host_availability_t *ha1 = (const vrl_host_availability_t *)hosts.values[0];
	const vrl_host_availability_t *ha3 = (const vrl_host_availability_t *)hosts.values[1];

	EXPECT_EQ(1u, ha1->hostid);
	EXPECT_EQ(0, ha1->agents[VRL_AVAILABILITY_AGENT].flags);
	EXPECT_EQ(VRL_AVAILABILITY_SET_AVAILABLE, ha1->agents[VRL_AVAILABILITY_SNMP].flags);
	EXPECT_EQ(VRL_AVAILABILITY_SET_AVAILABLE | VRL_AVAILABILITY_SET_ERROR | VRL_AVAILABILITY_SET_ERRORS_FROM,
			ha1->agents[VRL_AVAILABILITY_JMX].flags);
	EXPECT_EQ(0, ha1->agents[VRL_AVAILABILITY_IPMI].flags);
	EXPECT_EQ(VRL_HOST_AVAILABILITY_AVAILABLE, host(1)->available);
	EXPECT_EQ(VRL_HOST_AVAILABILITY_UNKNOWN, host(1)->snmp_available);
	EXPECT_EQ(VRL_HOST_AVAILABILITY_UNKNOWN, host(1)->jmx_available);
	EXPECT_STREQ("", host(1)->jmx_error);
	EXPECT_EQ(0, host(1)->jmx_errors_from);

	EXPECT_EQ(3u, ha3->hostid);
	EXPECT_EQ(VRL_AVAILABILITY_SET_AVAILABLE, ha3->agents[VRL_AVAILABILITY_AGENT].flags);
	EXPECT_EQ(VRL_HOST_AVAILABILITY_UNKNOWN, host(3)->available);
	EXPECT_EQ(VRL_HOST_AVAILABILITY_AVAILABLE, host(2)->available);
	EXPECT_EQ(VRL_HOST_AVAILABILITY_AVAILABLE, host(2)->snmp_available);

	vrl_vector_ptr_clear_ext(&hosts, (vrl_ptr_free_func_t)vrl_host_availability_free);

	/* nothing left to reset */
	EXPECT_EQ(FAIL, DCreset_hosts_availability(&hosts));
	EXPECT_EQ(0, hosts.values_num);

	/* a host moved to another proxy is reset even while that proxy reports */
	host(2)->snmp_available = VRL_HOST_AVAILABILITY_AVAILABLE;
	sql("update hosts set proxy_hostid=10 where hostid=3;update hosts set available=1 where hostid=3");
	sync();
	host(3)->available = VRL_HOST_AVAILABILITY_AVAILABLE;
	ASSERT_EQ(SUCCEED, DCreset_hosts_availability(&hosts));
	ASSERT_EQ(1, hosts.values_num);
	EXPECT_EQ(3u, ((const vrl_host_availability_t *)hosts.values[0])->hostid);
	EXPECT_EQ(VRL_HOST_AVAILABILITY_UNKNOWN, host(3)->available);

	vrl_vector_ptr_clear_ext(&hosts, (vrl_ptr_free_func_t)vrl_host_availability_free);
	vrl_vector_ptr_destroy(&hosts);
}

TEST_F(DCAvailTest, ProxySideHandOut)
{
	vrl_vector_ptr_t hosts;
	int ts;

	add_host(2, "beta");
	sync();

	vrl_vector_ptr_create(&hosts);

	/* every host changed since the last hand-out, with all kinds */
	DCget_hosts_availability(&hosts, &ts);
	EXPECT_EQ((int)dc_test_now, ts);
	EXPECT_EQ(0, hosts.values_num);

	vrl_set_availability_diff_ts(ts);
	host(1)->availability_ts = (int)dc_test_now - 100;
	host(2)->availability_ts = (int)dc_test_now;
	dc_test_now += 10;
	DCget_hosts_availability(&hosts, &ts);
	ASSERT_EQ(1, hosts.values_num);
	EXPECT_EQ(2u, ((const vrl_host_availability_t *)hosts.values[0])->hostid);
	EXPECT_EQ(VRL_AVAILABILITY_SET_ALL, ((const vrl_host_availability_t *)hosts.values[0])->agents[3].flags);

	vrl_vector_ptr_clear_ext(&hosts, (vrl_ptr_free_func_t)vrl_host_availability_free);
	vrl_set_availability_diff_ts(ts);
	DCget_hosts_availability(&hosts, &ts);
	EXPECT_EQ(0, hosts.values_num);
	vrl_vector_ptr_destroy(&hosts);
}
