// The registry of process types, this process's type and numbers, the self-monitoring
// collector (one segment made by the main process before forking, guarded by mutex 5)
// and the interruptible sleeps of the worker loops, which count as idle time.
#include "common/selfmon.h"
#include "common/common.h"
#include "common/mutexs.h"
#include "common/settings.h"

#include <sys/shm.h>
#include <ctime>
#include <unistd.h>

// Measures how worker processes divide their time between idle and busy. A worker stamps its own
// shared record when its state changes, a sampling call copies the counters into a ring of 60
// samples, and the statistics call subtracts the oldest sample from the newest to get a
// percentage. The segment has to exist before the workers fork, because the record pointers in it
// are plain addresses that children inherit with the mapping. process_type and process_num select
// a process's record, so both must be set before its first state change. The sleep helpers report
// idle around their waits.
unsigned char process_type = VRL_PROCESS_TYPE_NONE;
int process_num = 0;
int server_num = 0;

// Indexed by the VRL_PROCESS_TYPE_* numbers, so the order must match them: entry 2, "ipmi poller",
// belongs to VRL_PROCESS_TYPE_IPMIPOLLER. A new type needs its name here and its case in
// get_process_type_forks(); a forgotten name would leave a null entry that
// get_process_type_by_name() hands to strcmp().
static const char *const process_type_names[VRL_PROCESS_TYPE_COUNT] = {
	"poller",
	"unreachable poller",
	"ipmi poller",
	"icmp pinger",
	"java poller",
	"http poller",
	"trapper",
	"snmp trapper",
	"proxy poller",
	"escalator",
	"history syncer",
	"discoverer",
	"alerter",
	"timer",
	"housekeeper",
	"db watchdog",
	"data sender",
	"configuration syncer",
	"heartbeat sender",
	"self-monitoring",
	"vmware collector",
	"collector",
	"listener",
	"active checks",
};

// The counts size the collector's segment and bound the loops over its records, so a type must
// give the same number after init_selfmon_collector() as it did during it.
int get_process_type_forks(unsigned char proc_type)
{
	switch (proc_type)
	{
		case VRL_PROCESS_TYPE_POLLER:
			return CONFIG_POLLER_FORKS;
		case VRL_PROCESS_TYPE_UNREACHABLE:
			return CONFIG_UNREACHABLE_POLLER_FORKS;
		case VRL_PROCESS_TYPE_IPMIPOLLER:
			return CONFIG_IPMIPOLLER_FORKS;
		case VRL_PROCESS_TYPE_PINGER:
			return CONFIG_PINGER_FORKS;
		case VRL_PROCESS_TYPE_JAVAPOLLER:
			return CONFIG_JAVAPOLLER_FORKS;
		case VRL_PROCESS_TYPE_HTTPPOLLER:
			return CONFIG_HTTPPOLLER_FORKS;
		case VRL_PROCESS_TYPE_TRAPPER:
			return CONFIG_TRAPPER_FORKS;
		case VRL_PROCESS_TYPE_SNMPTRAPPER:
			return CONFIG_SNMPTRAPPER_FORKS;
		case VRL_PROCESS_TYPE_PROXYPOLLER:
			return CONFIG_PROXYPOLLER_FORKS;
		case VRL_PROCESS_TYPE_ESCALATOR:
			return CONFIG_ESCALATOR_FORKS;
		case VRL_PROCESS_TYPE_HISTSYNCER:
			return CONFIG_HISTSYNCER_FORKS;
		case VRL_PROCESS_TYPE_DISCOVERER:
			return CONFIG_DISCOVERER_FORKS;
		case VRL_PROCESS_TYPE_ALERTER:
			return CONFIG_ALERTER_FORKS;
		case VRL_PROCESS_TYPE_TIMER:
			return CONFIG_TIMER_FORKS;
		case VRL_PROCESS_TYPE_HOUSEKEEPER:
			return CONFIG_HOUSEKEEPER_FORKS;
		case VRL_PROCESS_TYPE_WATCHDOG:
			return CONFIG_WATCHDOG_FORKS;
		case VRL_PROCESS_TYPE_DATASENDER:
			return CONFIG_DATASENDER_FORKS;
		case VRL_PROCESS_TYPE_CONFSYNCER:
			return CONFIG_CONFSYNCER_FORKS;
		case VRL_PROCESS_TYPE_HEARTBEAT:
			return CONFIG_HEARTBEAT_FORKS;
		case VRL_PROCESS_TYPE_SELFMON:
			return CONFIG_SELFMON_FORKS;
		case VRL_PROCESS_TYPE_VMWARE:
			return CONFIG_VMWARE_FORKS;
		case VRL_PROCESS_TYPE_COLLECTOR:
			return CONFIG_COLLECTOR_FORKS;
		case VRL_PROCESS_TYPE_LISTENER:
			return CONFIG_PASSIVE_FORKS;
		case VRL_PROCESS_TYPE_ACTIVE_CHECKS:
			return CONFIG_ACTIVE_FORKS;
	}

	// Reached by a number without a case, VRL_PROCESS_TYPE_NONE (255) included, so callers must
	// sort out untyped processes first.
	THIS_SHOULD_NEVER_HAPPEN;
	exit(EXIT_FAILURE);
}

const char *get_process_type_string(unsigned char proc_type)
{
	if (VRL_PROCESS_TYPE_COUNT > proc_type)
		return process_type_names[proc_type];

	THIS_SHOULD_NEVER_HAPPEN;
	exit(EXIT_FAILURE);
}

// The comparison is exact and case-sensitive: "icmp pinger" gives 3, while "ICMP pinger" gives
// VRL_PROCESS_TYPE_NONE.
int get_process_type_by_name(const char *proc_type_str)
{
	for (int i = 0; i < VRL_PROCESS_TYPE_COUNT; i++)
	{
		if (0 == strcmp(proc_type_str, process_type_names[i]))
			return i;
	}

	return VRL_PROCESS_TYPE_NONE;
}

/******************************************************************************
 * self-monitoring collector                                                  *
 ******************************************************************************/

static vrl_selfmon_collector_t *collector = nullptr;
static int shm_id = -1;
static vrl_mutex_t sm_lock = VRL_MUTEX_NULL;

/*
 * The elapsed real time in clock ticks, as times() counts it, read from the monotonic
 * clock: that one is read without a system call, and every worker reads it twice per
 * request.  All processes count from the same origin, which is all the counters need.
 */
static clock_t monotonic_ticks(void)
{
	static long hz = 0;
	struct timespec ts;

	// The tick rate is asked for once and kept; if sysconf() gives no positive rate, 100 ticks a
	// second are assumed, which also keeps the division below from dividing by zero.
	if (0 == hz && 0 >= (hz = sysconf(_SC_CLK_TCK)))
		hz = 100;

	clock_gettime(CLOCK_MONOTONIC, &ts);

	// Whole seconds and the fraction are converted separately. With hz 100 a tick is 10000000 ns,
	// so 2.57 s gives 200 + 57 = 257 ticks.
	return (clock_t)((int64_t)ts.tv_sec * hz + (int64_t)ts.tv_nsec / (1000000000 / hz));
}

static vrl_selfmon_ticks_func_t ticks_func = monotonic_ticks;

// The pointer belongs to the calling process and is inherited by children forked later. Stamps in
// the segment are compared between processes, so they must all use a clock with the same origin.
void vrl_selfmon_set_ticks_func(vrl_selfmon_ticks_func_t func)
{
	ticks_func = (nullptr != func ? func : monotonic_ticks);
}

#define LOCK_SM vrl_mutex_lock(&sm_lock)
#define UNLOCK_SM vrl_mutex_unlock(&sm_lock)

// Lays out one block: the collector header, the array of per-type pointers, then the records type
// by type. Failures end the process, so a return means SUCCEED.
int init_selfmon_collector(void)
{
	const char *__function_name = "init_selfmon_collector";
	size_t sz, sz_array, sz_process[VRL_PROCESS_TYPE_COUNT], sz_total;
	char *p;
	clock_t ticks;
	key_t shm_key;
	int proc_type, proc_num;

	sz_total = sz = sizeof(vrl_selfmon_collector_t);
	sz_total += sz_array = sizeof(vrl_stat_process_t *) * VRL_PROCESS_TYPE_COUNT;

	for (proc_type = 0; proc_type < VRL_PROCESS_TYPE_COUNT; proc_type++)
	{
		// The size is remembered per type because the second loop advances by the same amounts
		// when it hands out the record areas.
		sz_total += sz_process[proc_type] =
				sizeof(vrl_stat_process_t) * (size_t)get_process_type_forks((unsigned char)proc_type);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() size:" VRL_FS_SIZE_T, __function_name, (unsigned long)sz_total);

	if (-1 == (shm_key = vrl_ftok(CONFIG_FILE, 'S')))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot create IPC key for a self-monitoring collector");
		exit(EXIT_FAILURE);
	}

	if (SUCCEED != vrl_mutex_create_force(&sm_lock, VRL_SEM_SELFMON))
	{
		vrl_error("unable to create mutex for a self-monitoring collector");
		exit(EXIT_FAILURE);
	}

	if (-1 == (shm_id = vrl_shmget(shm_key, sz_total)))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot allocate shared memory for a self-monitoring collector");
		exit(EXIT_FAILURE);
	}

	if ((void *)(-1) == (p = (char *)shmat(shm_id, nullptr, 0)))
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot attach shared memory for a self-monitoring collector: %s",
				vrl_strerror(errno));
		exit(EXIT_FAILURE);
	}

	collector = (vrl_selfmon_collector_t *)p;
	p += sz;
	collector->process = (vrl_stat_process_t **)p;
	p += sz_array;
	collector->first = 0;
	collector->count = 0;

	// One stamp is taken for the whole set, so the records start counting from the same moment.
	ticks = ticks_func();

	for (proc_type = 0; proc_type < VRL_PROCESS_TYPE_COUNT; proc_type++)
	{
		int forks = get_process_type_forks((unsigned char)proc_type);

		// A type with no processes still gets a pointer, equal to that of the next type; it must
		// not be read through, and the loops bounded by the fork count do not.
		collector->process[proc_type] = (vrl_stat_process_t *)p;
		p += sz_process[proc_type];

		for (proc_num = 0; proc_num < forks; proc_num++)
		{
			vrl_stat_process_t *process = &collector->process[proc_type][proc_num];

			memset(process, 0, sizeof(vrl_stat_process_t));
			process->ticks = ticks;
			// Workers start as busy, so the time from here to their first change of state is
			// counted as busy.
			process->state = VRL_PROCESS_STATE_BUSY;
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() collector:%p", __function_name, (void *)collector);

	return SUCCEED;
}

void free_selfmon_collector(void)
{
	const char *__function_name = "free_selfmon_collector";
	// Keeps the address for shmdt(), since the shared pointer is cleared before the segment is
	// detached.
	vrl_selfmon_collector_t *attached = collector;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() collector:%p", __function_name, (void *)collector);

	if (nullptr == collector)
		return;

	LOCK_SM;

	// From here on updates, samples and statistics in this process see a null collector and return
	// early instead of touching detached memory.
	collector = nullptr;

	if (-1 == vrl_shmrm(shm_id))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot remove shared memory for self-monitoring collector: %s",
				vrl_strerror(errno));
	}

	shmdt(attached);
	shm_id = -1;

	UNLOCK_SM;

	vrl_mutex_destroy(&sm_lock);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

void update_selfmon_counter(unsigned char state)
{
	vrl_stat_process_t *process;
	clock_t ticks;

	// Covers the main process, which has no record, and calls made before the collector exists or
	// after it is freed.
	if (VRL_PROCESS_TYPE_NONE == process_type || nullptr == collector)
		return;

	ticks = ticks_func();
	// process_num counts from 1 while the records count from 0.
	process = &collector->process[process_type][process_num - 1];

	/*
	 * Within the tick of the last change no time is added to any state: only the state
	 * changes, and that one byte needs no lock (only this process writes its record).
	 * A worker that serves many short requests a tick, a trapper above all, thus stays
	 * off the lock every process shares.
	 */
	if (ticks == process->ticks)
	{
		__atomic_store_n(&process->state, state, __ATOMIC_RELAXED);
		return;
	}

	LOCK_SM;

	// A clock that stands still or steps back adds nothing; without the test a negative difference
	// would be cut to 16 bits and added as a large one.
	if (ticks > process->ticks)
		process->counter[process->state] += (unsigned short)(ticks - process->ticks);

	process->ticks = ticks;
	process->state = state;

	UNLOCK_SM;
}

void collect_selfmon_stats(void)
{
	const char *__function_name = "collect_selfmon_stats";
	vrl_stat_process_t *process;
	clock_t ticks;
	int proc_type, proc_num, index;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (nullptr == collector)
		return;

	ticks = ticks_func();

	LOCK_SM;

	// The slot after the newest sample. With first 5 and count 60 it is 65 % 60 = 5, the oldest
	// sample, which is overwritten while first moves on to 6.
	index = (collector->first + collector->count) % VRL_SELFMON_MAX_HISTORY;

	if (VRL_SELFMON_MAX_HISTORY > collector->count)
		collector->count++;
	else if (VRL_SELFMON_MAX_HISTORY == ++collector->first)
		collector->first = 0;

	for (proc_type = 0; proc_type < VRL_PROCESS_TYPE_COUNT; proc_type++)
	{
		int forks = get_process_type_forks((unsigned char)proc_type);

		for (proc_num = 0; proc_num < forks; proc_num++)
		{
			process = &collector->process[proc_type][proc_num];

			// Samples hold running totals, not amounts per second, so a reader has to subtract two
			// of them.
			process->h_counter[VRL_PROCESS_STATE_IDLE][index] = process->counter[VRL_PROCESS_STATE_IDLE];
			process->h_counter[VRL_PROCESS_STATE_BUSY][index] = process->counter[VRL_PROCESS_STATE_BUSY];

			/* the time spent so far in the current state counts towards it */
			if (ticks > process->ticks)
				process->h_counter[process->state][index] += (unsigned short)(ticks - process->ticks);
		}
	}

	UNLOCK_SM;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

// An average divides the summed state ticks by the summed ticks of the processes; the largest and
// smallest pick one process by its state ticks and use that process's own total.
void get_selfmon_stats(unsigned char proc_type, unsigned char aggr_func, int proc_num, unsigned char state,
		double *value)
{
	const char *__function_name = "get_selfmon_stats";
	unsigned int total = 0, counter = 0;
	int process_forks, current, first;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	*value = 0;

	if (nullptr == collector)
		return;

	process_forks = get_process_type_forks(proc_type);

	switch (aggr_func)
	{
		case VRL_AGGR_FUNC_ONE:
			// Narrows the loop to one record: proc_num 3 visits index 2. The number is not checked
			// here, so the caller must keep it between 1 and the type's process count.
			first = proc_num - 1;
			process_forks = proc_num;
			break;
		case VRL_AGGR_FUNC_AVG:
		case VRL_AGGR_FUNC_MAX:
		case VRL_AGGR_FUNC_MIN:
			first = 0;
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
	}

	LOCK_SM;

	// One sample has nothing to be compared with, so the value stays 0.
	if (1 >= collector->count)
		goto unlock;

	// The newest sample: after a wrap with first 6 and count 60 it is 65 % 60 = 5.
	current = (collector->first + collector->count - 1) % VRL_SELFMON_MAX_HISTORY;

	for (int i = first; i < process_forks; i++)
	{
		const vrl_stat_process_t *process = &collector->process[proc_type][i];
		const int oldest = collector->first;
		unsigned short one_total, one_counter;

		// The cast to 16 bits makes the difference right across a wrap of the counters: 100 -
		// 65500 becomes 136. It holds as long as fewer than 65536 ticks lie between the two
		// samples.
		one_total = (unsigned short)(process->h_counter[VRL_PROCESS_STATE_IDLE][current] +
				process->h_counter[VRL_PROCESS_STATE_BUSY][current] -
				process->h_counter[VRL_PROCESS_STATE_IDLE][oldest] -
				process->h_counter[VRL_PROCESS_STATE_BUSY][oldest]);
		one_counter = (unsigned short)(process->h_counter[state][current] - process->h_counter[state][oldest]);

		switch (aggr_func)
		{
			case VRL_AGGR_FUNC_ONE:
			case VRL_AGGR_FUNC_AVG:
				total += one_total;
				counter += one_counter;
				break;
			case VRL_AGGR_FUNC_MAX:
				// The first process is taken whatever its count, so that the total is set even if
				// its state ticks are 0.
				if (first == i || one_counter > counter)
				{
					counter = one_counter;
					total = one_total;
				}
				break;
			case VRL_AGGR_FUNC_MIN:
				if (first == i || one_counter < counter)
				{
					counter = one_counter;
					total = one_total;
				}
				break;
		}
	}
unlock:
	UNLOCK_SM;

	// With 1475 of 5900 ticks in the state the value is 25. No elapsed ticks leave it at 0 and
	// avoid a division by zero.
	if (0 != total)
		*value = (double)counter * 100 / total;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/******************************************************************************
 * sleep helpers                                                              *
 ******************************************************************************/

/* seconds left in the current interruptible sleep; written by signal handlers */
static volatile sig_atomic_t sleep_remainder = 0;

void vrl_sleep_loop(int sleeptime)
{
	// Returns before any change of state, so a zero or negative time adds no idle period.
	if (0 >= sleeptime)
		return;

	sleep_remainder = sleeptime;
	update_selfmon_counter(VRL_PROCESS_STATE_IDLE);

	do
	{
		sleep(1);
		// A wake-up during the sleep sets 0 and this step makes it -1, which is why the loop tests
		// for more than 0 and not for a difference from 0.
		sleep_remainder = sleep_remainder - 1;
	} while (0 < sleep_remainder);

	update_selfmon_counter(VRL_PROCESS_STATE_BUSY);
}

void vrl_sleep_forever(void)
{
	// Any value but 0 would do: it is not counted down here, so the loop ends when vrl_wakeup()
	// clears it.
	sleep_remainder = 1;
	update_selfmon_counter(VRL_PROCESS_STATE_IDLE);

	do
	{
		sleep(1);
	} while (0 != sleep_remainder);

	update_selfmon_counter(VRL_PROCESS_STATE_BUSY);
}

// Only stores to a sig_atomic_t, so a signal handler may call it. The signal also interrupts
// sleep(1), and the loop then sees the new value.
void vrl_wakeup(void)
{
	sleep_remainder = 0;
}

int vrl_sleep_get_remainder(void)
{
	return sleep_remainder;
}
