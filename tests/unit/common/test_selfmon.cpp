// Process types and names, the self-monitoring collector with a controlled tick clock
// (busy and idle shares per process, the aggregations, the 60-sample ring and 16-bit
// wrapping), real forked workers that spin or sleep, and the interruptible sleeps.
#include "common/common.h"
#include "common/selfmon.h"
#include "common/settings.h"

#include "shm_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/shm.h>
#include <vector>

using shm_test::conf_file;
using testing::ExitedWithCode;

namespace
{
// Indexed by process type, so the order must follow the VRL_PROCESS_TYPE_ values. It holds
// pointers because the collector struct below overwrites the counts and later restores them.
int *const fork_counts[VRL_PROCESS_TYPE_COUNT] = {&CONFIG_POLLER_FORKS, &CONFIG_UNREACHABLE_POLLER_FORKS,
		&CONFIG_IPMIPOLLER_FORKS, &CONFIG_PINGER_FORKS, &CONFIG_JAVAPOLLER_FORKS, &CONFIG_HTTPPOLLER_FORKS,
		&CONFIG_TRAPPER_FORKS, &CONFIG_SNMPTRAPPER_FORKS, &CONFIG_PROXYPOLLER_FORKS, &CONFIG_ESCALATOR_FORKS,
		&CONFIG_HISTSYNCER_FORKS, &CONFIG_DISCOVERER_FORKS, &CONFIG_ALERTER_FORKS, &CONFIG_TIMER_FORKS,
		&CONFIG_HOUSEKEEPER_FORKS, &CONFIG_WATCHDOG_FORKS, &CONFIG_DATASENDER_FORKS, &CONFIG_CONFSYNCER_FORKS,
		&CONFIG_HEARTBEAT_FORKS, &CONFIG_SELFMON_FORKS, &CONFIG_VMWARE_FORKS, &CONFIG_COLLECTOR_FORKS,
		&CONFIG_PASSIVE_FORKS, &CONFIG_ACTIVE_FORKS};

clock_t fake_ticks;

// Stands in for the tick clock; time moves only when a test assigns fake_ticks, which makes the
// expected shares exact.
clock_t get_fake_ticks(void)
{
	return fake_ticks;
}

/* a collector with the given counts (others as configured); everything is put back */
struct collector
{
	// As a member it is built before the constructor body runs and destroyed after the destructor
	// body, so it exists during both init_selfmon_collector and free_selfmon_collector.
	conf_file conf;
	int saved[VRL_PROCESS_TYPE_COUNT];

	explicit collector(std::initializer_list<std::pair<int, int>> counts, bool fake_clock = true)
	{
		// All counts are saved before the first one is changed, so the destructor can restore them
		// without knowing which ones a test has set.
		for (int i = 0; i < VRL_PROCESS_TYPE_COUNT; i++)
			saved[i] = *fork_counts[i];
		for (const auto &c : counts)
			*fork_counts[c.first] = c.second;

		if (fake_clock)
		{
			// The clock is set and installed before the collector is made, so workers count as
			// busy from tick 1000. With fake_clock false the real clock stays in use.
			fake_ticks = 1000;
			vrl_selfmon_set_ticks_func(get_fake_ticks);
		}

		init_selfmon_collector();
	}

	~collector()
	{
		// The collector goes first, while the clock and the fork counts it was made with are still
		// in place.
		free_selfmon_collector();
		vrl_selfmon_set_ticks_func(nullptr);

		for (int i = 0; i < VRL_PROCESS_TYPE_COUNT; i++)
			*fork_counts[i] = saved[i];

		// Without this the test process would go on acting as a worker in the tests that follow.
		process_type = VRL_PROCESS_TYPE_NONE;
		process_num = 0;
	}
};

/* this process acts as worker number num of type */
void as_worker(unsigned char type, int num)
{
	process_type = type;
	process_num = num;
}

double stat(unsigned char type, unsigned char aggr, int num, unsigned char state)
{
	// Starts at a value no share can have, so a call that leaves it untouched shows up as -1 and
	// is not taken for 0. The aggregating calls in these tests pass 0 as num.
	double value = -1;

	get_selfmon_stats(type, aggr, num, state, &value);

	return value;
}
}  // namespace

TEST(selfmon, process_types_and_names)
{
	struct
	{
		int type;
		const char *name;
	} types[] = {{VRL_PROCESS_TYPE_POLLER, "poller"}, {VRL_PROCESS_TYPE_UNREACHABLE, "unreachable poller"},
			{VRL_PROCESS_TYPE_IPMIPOLLER, "ipmi poller"}, {VRL_PROCESS_TYPE_PINGER, "icmp pinger"},
			{VRL_PROCESS_TYPE_JAVAPOLLER, "java poller"}, {VRL_PROCESS_TYPE_HTTPPOLLER, "http poller"},
			{VRL_PROCESS_TYPE_TRAPPER, "trapper"}, {VRL_PROCESS_TYPE_SNMPTRAPPER, "snmp trapper"},
			{VRL_PROCESS_TYPE_PROXYPOLLER, "proxy poller"}, {VRL_PROCESS_TYPE_ESCALATOR, "escalator"},
			{VRL_PROCESS_TYPE_HISTSYNCER, "history syncer"}, {VRL_PROCESS_TYPE_DISCOVERER, "discoverer"},
			{VRL_PROCESS_TYPE_ALERTER, "alerter"}, {VRL_PROCESS_TYPE_TIMER, "timer"},
			{VRL_PROCESS_TYPE_HOUSEKEEPER, "housekeeper"}, {VRL_PROCESS_TYPE_WATCHDOG, "db watchdog"},
			{VRL_PROCESS_TYPE_DATASENDER, "data sender"}, {VRL_PROCESS_TYPE_CONFSYNCER, "configuration syncer"},
			{VRL_PROCESS_TYPE_HEARTBEAT, "heartbeat sender"}, {VRL_PROCESS_TYPE_SELFMON, "self-monitoring"},
			{VRL_PROCESS_TYPE_VMWARE, "vmware collector"}, {VRL_PROCESS_TYPE_COLLECTOR, "collector"},
			{VRL_PROCESS_TYPE_LISTENER, "listener"}, {VRL_PROCESS_TYPE_ACTIVE_CHECKS, "active checks"}};

	// Has to be an assertion that ends the test, since the loop below indexes the table up to the
	// number of types.
	ASSERT_EQ(VRL_PROCESS_TYPE_COUNT, (int)ARRSIZE(types));

	for (int i = 0; i < VRL_PROCESS_TYPE_COUNT; i++)
	{
		EXPECT_EQ(i, types[i].type);
		EXPECT_STREQ(types[i].name, get_process_type_string((unsigned char)types[i].type));
		EXPECT_EQ(types[i].type, get_process_type_by_name(types[i].name));
		EXPECT_EQ(*fork_counts[i], get_process_type_forks((unsigned char)i));
	}

	// Names match exactly: a capital letter, a trailing or doubled space, an empty text or a
	// different wording all give the NONE type.
	for (const char *name : {"Poller", "poller ", "", "db  watchdog", "database watchdog"})
		EXPECT_EQ(VRL_PROCESS_TYPE_NONE, get_process_type_by_name(name)) << name;

	/* fixed counts and types the server never starts */
	EXPECT_EQ(1, get_process_type_forks(VRL_PROCESS_TYPE_ALERTER));
	EXPECT_EQ(1, get_process_type_forks(VRL_PROCESS_TYPE_SELFMON));
	EXPECT_EQ(0, get_process_type_forks(VRL_PROCESS_TYPE_HEARTBEAT));
	EXPECT_EQ(0, get_process_type_forks(VRL_PROCESS_TYPE_ACTIVE_CHECKS));

	// The types run from 0 to 23, so 24 is the first value past the end. Both calls terminate the
	// process, which is why they run in the child that EXPECT_EXIT starts.
	EXPECT_EXIT(get_process_type_string(24), ExitedWithCode(1), "Something impossible has just happened.");
	EXPECT_EXIT(get_process_type_forks(VRL_PROCESS_TYPE_NONE), ExitedWithCode(1),
			"Something impossible has just happened.");
}

TEST(selfmon, busy_and_idle_shares_per_process)
{
	collector c({{VRL_PROCESS_TYPE_POLLER, 3}, {VRL_PROCESS_TYPE_TRAPPER, 2}, {VRL_PROCESS_TYPE_VMWARE, 0}});

	/* poller #1 goes idle, poller #3 stays busy for 30 of the next 100 ticks,
	 * poller #2 never changes state (busy since the collector was made) */
	fake_ticks = 1100;
	as_worker(VRL_PROCESS_TYPE_POLLER, 1);
	update_selfmon_counter(VRL_PROCESS_STATE_IDLE);
	as_worker(VRL_PROCESS_TYPE_POLLER, 3);
	update_selfmon_counter(VRL_PROCESS_STATE_BUSY);

	/* a trapper waiting in accept marks itself idle */
	as_worker(VRL_PROCESS_TYPE_TRAPPER, 2);
	update_selfmon_counter(VRL_PROCESS_STATE_IDLE);

	/* no sample, then one sample: every statistic is 0 */
	EXPECT_EQ(0, stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_AVG, 0, VRL_PROCESS_STATE_BUSY));
	// Shares are differences between samples, so this one only opens the window at tick 1100. The
	// 100 ticks since the collector was made are left out of the shares checked below.
	collect_selfmon_stats();
	EXPECT_EQ(0, stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_ONE, 2, VRL_PROCESS_STATE_BUSY));

	fake_ticks = 1130;
	as_worker(VRL_PROCESS_TYPE_POLLER, 3);
	update_selfmon_counter(VRL_PROCESS_STATE_IDLE);

	fake_ticks = 1200;
	// Closes the window of 100 ticks. Poller #3 last reported at tick 1130 and poller #2 never
	// did, so the time since a worker's last report must be counted under its current state: 70
	// idle ticks for #3 and 100 busy ticks for #2.
	collect_selfmon_stats();

	struct
	{
		int aggr, num, state;
		double value;
	} cases[] = {
			{VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_BUSY, 0},
			{VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_IDLE, 100},
			{VRL_AGGR_FUNC_ONE, 2, VRL_PROCESS_STATE_BUSY, 100},
			{VRL_AGGR_FUNC_ONE, 3, VRL_PROCESS_STATE_BUSY, 30},
			{VRL_AGGR_FUNC_ONE, 3, VRL_PROCESS_STATE_IDLE, 70},
			/* weighted by ticks: (0 + 100 + 30) / 300 */
			{VRL_AGGR_FUNC_AVG, 0, VRL_PROCESS_STATE_BUSY, 130.0 * 100 / 300},
			{VRL_AGGR_FUNC_AVG, 0, VRL_PROCESS_STATE_IDLE, 170.0 * 100 / 300},
			{VRL_AGGR_FUNC_MAX, 0, VRL_PROCESS_STATE_BUSY, 100},
			{VRL_AGGR_FUNC_MIN, 0, VRL_PROCESS_STATE_BUSY, 0},
			{VRL_AGGR_FUNC_MAX, 0, VRL_PROCESS_STATE_IDLE, 100},
			{VRL_AGGR_FUNC_MIN, 0, VRL_PROCESS_STATE_IDLE, 0},
	};

	for (const auto &t : cases)
	{
		SCOPED_TRACE(testing::Message() << "aggr " << t.aggr << " num " << t.num << " state " << t.state);
		EXPECT_DOUBLE_EQ(t.value, stat(VRL_PROCESS_TYPE_POLLER, (unsigned char)t.aggr, t.num,
				(unsigned char)t.state));
	}

	EXPECT_DOUBLE_EQ(100, stat(VRL_PROCESS_TYPE_TRAPPER, VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_BUSY));
	EXPECT_DOUBLE_EQ(100, stat(VRL_PROCESS_TYPE_TRAPPER, VRL_AGGR_FUNC_ONE, 2, VRL_PROCESS_STATE_IDLE));
	// One trapper is busy and the other idle for the same 100 ticks, so the idle share over both
	// is 100 / 200.
	EXPECT_DOUBLE_EQ(50, stat(VRL_PROCESS_TYPE_TRAPPER, VRL_AGGR_FUNC_AVG, 0, VRL_PROCESS_STATE_IDLE));

	/* a process without a type changes nothing */
	as_worker(VRL_PROCESS_TYPE_NONE, 0);
	// With no type set there is no worker slot to update, and poller #2 must still read as fully
	// busy after the next sample.
	update_selfmon_counter(VRL_PROCESS_STATE_IDLE);
	fake_ticks = 1300;
	collect_selfmon_stats();
	EXPECT_DOUBLE_EQ(100, stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_ONE, 2, VRL_PROCESS_STATE_BUSY));
}

TEST(selfmon, ring_of_sixty_samples_and_wrapping_counters)
{
	collector c({{VRL_PROCESS_TYPE_POLLER, 2}});

	/* 1000 ticks between samples: the 16-bit counters wrap many times */
	as_worker(VRL_PROCESS_TYPE_POLLER, 1);
	// Called while the clock is still at 1000, so poller #1 has no busy ticks before sample 80.
	// Poller #2 never reports and stays busy throughout.
	update_selfmon_counter(VRL_PROCESS_STATE_IDLE);

	for (int sample = 0; sample < 100; sample++)
	{
		/* poller #1 works for 250 ticks of each second from sample 80 on */
		if (80 <= sample)
		{
			// The state is reported first and the clock moved afterwards, because ticks are
			// counted for the state that was set when they passed. Each round still adds 1000
			// ticks, 250 busy and 750 idle.
			update_selfmon_counter(VRL_PROCESS_STATE_BUSY);
			fake_ticks += 250;
			update_selfmon_counter(VRL_PROCESS_STATE_IDLE);
			fake_ticks += 750;
		}
		else
			fake_ticks += 1000;

		// A ring of 60 samples spans 59 intervals. After 100 rounds they are the ones ending in
		// samples 41 to 99, and those from 80 to 99 are the 20 busy ones: 5000 of 59000 ticks,
		// about 8.47 percent. The whole window stays below the 65536 values of a 16-bit counter.
		collect_selfmon_stats();
	}

	/* the last 59 intervals: 20 busy ones of 250 ticks in 59000 ticks */
	EXPECT_DOUBLE_EQ(20.0 * 250 * 100 / 59000,
			stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_BUSY));
	EXPECT_DOUBLE_EQ(100, stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_ONE, 2, VRL_PROCESS_STATE_BUSY));
	EXPECT_DOUBLE_EQ(100 - 20.0 * 250 * 100 / 59000,
			stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_IDLE));

	/* 40 more busy seconds push the idle ones out of the window */
	for (int sample = 0; sample < 59; sample++)
	{
		update_selfmon_counter(VRL_PROCESS_STATE_BUSY);
		fake_ticks += 250;
		update_selfmon_counter(VRL_PROCESS_STATE_IDLE);
		fake_ticks += 750;
		collect_selfmon_stats();
	}

	// After 59 more samples the oldest one left in the ring is the last of the loop above, so each
	// remaining interval has 250 busy ticks in 1000. Averaged with poller #2, which is always
	// busy, that is (25 + 100) / 2 = 62.5.
	EXPECT_DOUBLE_EQ(25, stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_BUSY));
	EXPECT_DOUBLE_EQ(62.5, stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_AVG, 0, VRL_PROCESS_STATE_BUSY));
}

TEST(selfmon, forked_workers_report_busy_and_idle)
{
	// The children spend real time, so this test keeps the real tick clock and can check only
	// ranges.
	collector c({{VRL_PROCESS_TYPE_POLLER, 2}, {VRL_PROCESS_TYPE_HISTSYNCER, 1}}, false);

	// Taken before the forks, so the window covers the whole life of the children.
	collect_selfmon_stats();

	/* poller #1 works without a pause, poller #2 sleeps through the sleep helper,
	 * the history syncer works half the time */
	pid_t busy = shm_test::fork_child([]() -> int {
		// Sets the identity in the child only; the parent keeps its own process_type and
		// process_num.
		as_worker(VRL_PROCESS_TYPE_POLLER, 1);
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2100);
		// Volatile keeps the compiler from dropping the loop body, so the child really uses the
		// processor until the deadline.
		volatile unsigned long spin = 0;

		while (std::chrono::steady_clock::now() < end)
			spin = spin + 1;

		return 0;
	});
	pid_t idle = shm_test::fork_child([]() -> int {
		as_worker(VRL_PROCESS_TYPE_POLLER, 2);
		// The child makes no state change of its own: the sleep helper has to mark it idle for
		// these two seconds.
		vrl_sleep_loop(2);
		return 0;
	});
	pid_t half = shm_test::fork_child([]() -> int {
		as_worker(VRL_PROCESS_TYPE_HISTSYNCER, 1);
		auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
		volatile unsigned long spin = 0;

		while (std::chrono::steady_clock::now() < end)
			spin = spin + 1;

		vrl_sleep_loop(1);
		return 0;
	});

	// All children are waited for before the second sample, otherwise part of their work would
	// fall outside the window.
	EXPECT_EQ(0, shm_test::wait_child(busy));
	EXPECT_EQ(0, shm_test::wait_child(idle));
	EXPECT_EQ(0, shm_test::wait_child(half));

	collect_selfmon_stats();

	/* the children ended busy or idle as shown; the window is about 2 seconds */
	EXPECT_LT(90, stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_BUSY));
	EXPECT_LT(80, stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_ONE, 2, VRL_PROCESS_STATE_IDLE));

	// About one busy second in a window of some 2.1 seconds gives close to 50 percent; the wide
	// limits allow for slow starts and a loaded machine.
	double h = stat(VRL_PROCESS_TYPE_HISTSYNCER, VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_BUSY);

	EXPECT_LT(30, h);
	EXPECT_GT(75, h);
}

namespace
{
int remainder_in_handler;

void wake_handler(int)
{
	// Has to be read before vrl_wakeup, which ends the sleep: the test expects more than 50
	// seconds here but nothing left once the sleep has returned.
	remainder_in_handler = vrl_sleep_get_remainder();
	vrl_wakeup();
}
}  // namespace

TEST(selfmon, sleep_helpers)
{
	collector c({{VRL_PROCESS_TYPE_TIMER, 1}});

	as_worker(VRL_PROCESS_TYPE_TIMER, 1);
	collect_selfmon_stats();

	/* no sleep at all: the process stays busy */
	fake_ticks = 1100;
	// Zero and negative times return at once and must not leave the process idle, otherwise the
	// ticks from 1100 to 1200 would show up as idle time.
	vrl_sleep_loop(0);
	vrl_sleep_loop(-5);
	EXPECT_EQ(0, vrl_sleep_get_remainder());
	fake_ticks = 1200;
	collect_selfmon_stats();
	EXPECT_DOUBLE_EQ(100, stat(VRL_PROCESS_TYPE_TIMER, VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_BUSY));

	/* a signal whose handler wakes the process ends a long sleep within the second */
	struct sigaction sa = {}, old;

	sa.sa_handler = wake_handler;
	// Installed before the alarm is set, because the default action of SIGALRM would end the test
	// process. The previous action is kept in old and put back at the end.
	sigaction(SIGALRM, &sa, &old);

	auto start = std::chrono::steady_clock::now();

	alarm(1);
	// The alarm comes after about one second, so some 59 of the 60 seconds are left when the
	// handler looks. The limit of 3 seconds shows that the sleep does not simply resume.
	vrl_sleep_loop(60);

	auto took = std::chrono::steady_clock::now() - start;

	EXPECT_GT(std::chrono::seconds(3), took);
	EXPECT_LT(50, remainder_in_handler);
	EXPECT_GE(0, vrl_sleep_get_remainder());

	start = std::chrono::steady_clock::now();
	alarm(1);
	vrl_sleep_forever();
	EXPECT_GT(std::chrono::seconds(3), std::chrono::steady_clock::now() - start);
	// An endless sleep has no time left to count down, so the handler sees a constant 1; waking
	// turns it into 0.
	EXPECT_EQ(1, remainder_in_handler);
	EXPECT_EQ(0, vrl_sleep_get_remainder());

	sigaction(SIGALRM, &old, nullptr);
}

TEST(selfmon, sleeping_counts_as_idle)
{
	// Uses the real clock, as a real sleep would not advance the fake one. The test process itself
	// acts as the timer, so no fork is needed.
	collector c({{VRL_PROCESS_TYPE_TIMER, 1}}, false);

	as_worker(VRL_PROCESS_TYPE_TIMER, 1);
	collect_selfmon_stats();
	vrl_sleep_loop(1);
	collect_selfmon_stats();
	EXPECT_LT(90, stat(VRL_PROCESS_TYPE_TIMER, VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_IDLE));
}

TEST(selfmon, init_failures)
{
	CONFIG_FILE = (char *)"/nonexistent/vorlan_server.conf";
	// The failing call exits, so it runs in a child; the test process itself still has no
	// collector for the checks below.
	EXPECT_EXIT(init_selfmon_collector(), ExitedWithCode(1), "cannot create IPC key for a self-monitoring collector");
	CONFIG_FILE = nullptr;

	/* without a collector the helpers do nothing and every statistic is 0 */
	as_worker(VRL_PROCESS_TYPE_POLLER, 1);
	update_selfmon_counter(VRL_PROCESS_STATE_IDLE);
	collect_selfmon_stats();
	EXPECT_EQ(0, stat(VRL_PROCESS_TYPE_POLLER, VRL_AGGR_FUNC_ONE, 1, VRL_PROCESS_STATE_BUSY));
	free_selfmon_collector();
	as_worker(VRL_PROCESS_TYPE_NONE, 0);
}
