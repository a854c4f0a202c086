// The VMware cache and the collector's scan on a real shared segment with a clock of the
// test's own: services are found by their exact texts, a new one is answered only after
// its first update, a service nobody asked for during a day goes with all its memory, one
// that is still asked for stays; the figures of the internal checks follow.
#include "vmware/vmware.h"
#include "vmware/vmware_local.h"
#include "common/common.h"
#include "common/shm_test.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace
{
time_t g_now;

time_t test_time(void)
{
	return g_now;
}

/* a loopback port that nobody listens on: bound, read and closed again */
int closed_port()
{
	struct sockaddr_in addr = {};
	socklen_t len = sizeof(addr);
	int fd = socket(AF_INET, SOCK_STREAM, 0), port;

	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, (struct sockaddr *)&addr, sizeof(addr));
	getsockname(fd, (struct sockaddr *)&addr, &len);
	port = ntohs(addr.sin_port);
	close(fd);

	return port;
}

class vmware_cache : public testing::Test
{
protected:
	shm_test::conf_file conf{"vmware"};
	std::string url;

	void SetUp() override
	{
		ASSERT_FALSE(conf.path.empty()) << "no temporary configuration file";
		g_now = 1700000000;
		vrl_vmware_set_time_func(test_time);
		CONFIG_VMWARE_CACHE_SIZE = 2 * VRL_MEBIBYTE;
		vrl_vmware_init();
		url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/sdk";
	}

	void TearDown() override
	{
		vrl_vmware_destroy();
		vrl_vmware_set_time_func(nullptr);
		shm_test::remove_ipc(conf.path);
		CONFIG_VMWARE_CACHE_SIZE = 8 * VRL_MEBIBYTE;
	}

	static vrl_vmware_service_t *get(const std::string &u, const char *user, const char *password)
	{
		vrl_vmware_lock();
		vrl_vmware_service_t *service = vrl_vmware_get_service(u.c_str(), user, password);
		vrl_vmware_unlock();
		return service;
	}

	static uint64_t used()
	{
		vrl_vmware_stats_t stats;

		EXPECT_EQ(SUCCEED, vrl_vmware_get_statistics(&stats));
		EXPECT_LE(stats.memory_used, stats.memory_total);
		return stats.memory_used;
	}

	/* runs the collector's scan until it has nothing due; the jobs it ran */
	static void collect(int *updated, int *removed)
	{
		int nextcheck;

		*updated = *removed = 0;
		while (0 != vmware_collect_once(&nextcheck, updated, removed))
			;
	}
};

TEST_F(vmware_cache, services_by_their_texts_and_removed_after_a_day)
{
	uint64_t left[2];

	/* twice over: the second round finds the heap as the first left it */
	for (int round = 0; round < 2; round++)
	{
		const time_t start = 1700000000 + round * 1000000;
		uint64_t before = used();
		int updated, removed;

		g_now = start;

		/* new services answer nothing until their first update; each text counts */
		EXPECT_EQ(nullptr, get(url, "user", "p<&ss"));
		EXPECT_EQ(nullptr, get(url, "user", "p<&ss"));
		EXPECT_EQ(nullptr, get(url, "user", "p<&sS"));
		EXPECT_EQ(nullptr, get(url + "/", "user", "p<&ss"));
		EXPECT_EQ(3, vmware->services.values_num);
		EXPECT_GT(used(), before);

		/* the first update fails on the closed port: the service answers with its error */
		collect(&updated, &removed);
		EXPECT_EQ(3, updated);
		EXPECT_EQ(0, removed);

		vrl_vmware_service_t *service = get(url, "user", "p<&ss");
		ASSERT_NE(nullptr, service);
		EXPECT_NE(0, service->state & VRL_VMWARE_STATE_FAILED);
		ASSERT_NE(nullptr, service->data);
		EXPECT_STREQ("Couldn't connect to server", service->data->error);

		/* not due again before VMwareFrequency has passed */
		g_now += CONFIG_VMWARE_FREQUENCY - 1;
		collect(&updated, &removed);
		EXPECT_EQ(0, updated);

		/* one of them is asked for again half a day later; a day after the start the
		 * others go */
		g_now = start + 43200;
		ASSERT_NE(nullptr, get(url, "user", "p<&ss"));
		g_now = start + 86401;
		collect(&updated, &removed);
		EXPECT_EQ(2, removed);
		ASSERT_EQ(1, vmware->services.values_num);
		EXPECT_STREQ("p<&ss", ((vrl_vmware_service_t *)vmware->services.values[0])->password);

		/* exactly a day without a request is not yet too long */
		g_now = start + 43200 + 86400;
		collect(&updated, &removed);
		EXPECT_EQ(0, removed);

		g_now++;
		collect(&updated, &removed);
		EXPECT_EQ(1, removed);
		EXPECT_EQ(0, vmware->services.values_num);

		left[round] = used();
	}

	/* everything the services held went back to the heap */
	EXPECT_EQ(left[0], left[1]);
}

TEST(vmware_statistics, none_without_the_cache)
{
	vrl_vmware_stats_t stats;

	EXPECT_EQ(FAIL, vrl_vmware_get_statistics(&stats));
}
}  // namespace
