// Process types and their display names, the process's own type and numbers, the
// self-monitoring collector in shared memory that counts every worker's busy and idle
// clock ticks, and the sleep helpers through which workers sleep as idle and can be
// woken early by a signal.  Used by every worker loop, runtime control and internal checks.
#pragma once

#include <csignal>
#include <ctime>

#define VRL_PROCESS_TYPE_POLLER 0
#define VRL_PROCESS_TYPE_UNREACHABLE 1
#define VRL_PROCESS_TYPE_IPMIPOLLER 2
#define VRL_PROCESS_TYPE_PINGER 3
#define VRL_PROCESS_TYPE_JAVAPOLLER 4
#define VRL_PROCESS_TYPE_HTTPPOLLER 5
#define VRL_PROCESS_TYPE_TRAPPER 6
#define VRL_PROCESS_TYPE_SNMPTRAPPER 7
#define VRL_PROCESS_TYPE_PROXYPOLLER 8
#define VRL_PROCESS_TYPE_ESCALATOR 9
#define VRL_PROCESS_TYPE_HISTSYNCER 10
#define VRL_PROCESS_TYPE_DISCOVERER 11
#define VRL_PROCESS_TYPE_ALERTER 12
#define VRL_PROCESS_TYPE_TIMER 13
#define VRL_PROCESS_TYPE_HOUSEKEEPER 14
#define VRL_PROCESS_TYPE_WATCHDOG 15
#define VRL_PROCESS_TYPE_DATASENDER 16
#define VRL_PROCESS_TYPE_CONFSYNCER 17
#define VRL_PROCESS_TYPE_HEARTBEAT 18
#define VRL_PROCESS_TYPE_SELFMON 19
#define VRL_PROCESS_TYPE_VMWARE 20
#define VRL_PROCESS_TYPE_COLLECTOR 21
#define VRL_PROCESS_TYPE_LISTENER 22
#define VRL_PROCESS_TYPE_ACTIVE_CHECKS 23
#define VRL_PROCESS_TYPE_COUNT 24 /* number of process types */
#define VRL_PROCESS_TYPE_NONE 255 /* the main process and any process without a type */

#define VRL_PROCESS_STATE_IDLE 0
#define VRL_PROCESS_STATE_BUSY 1
#define VRL_PROCESS_STATE_COUNT 2

#define VRL_AGGR_FUNC_ONE 0
#define VRL_AGGR_FUNC_AVG 1
#define VRL_AGGR_FUNC_MAX 2
#define VRL_AGGR_FUNC_MIN 3

/* samples kept per process: one a second, a statistic covers the last 59 seconds */
#define VRL_SELFMON_MAX_HISTORY 60

/* this process: its type (255 until a worker sets it), number within the type (from 1)
 * and global number (0 for the main process); set first thing by every worker entry */
extern unsigned char process_type;
extern int process_num;
extern int server_num;

/* The number of processes of a type the settings ask for (its StartXXX, or the fixed
 * count), the display name of a type ("poller", ...) and the type of a display name
 * (VRL_PROCESS_TYPE_NONE for an unknown one).  An unknown type number ends the process. */
int get_process_type_forks(unsigned char proc_type);
const char *get_process_type_string(unsigned char proc_type);
int get_process_type_by_name(const char *proc_type_str);

/* one worker's record in the collector */
typedef struct
{
	/* sampled tick counters, a ring indexed like the collector's first and count */
	unsigned short h_counter[VRL_PROCESS_STATE_COUNT][VRL_SELFMON_MAX_HISTORY];
	/* the live idle and busy tick counters (16 bits, they wrap) */
	unsigned short counter[VRL_PROCESS_STATE_COUNT];
	/* when the process last changed state, in clock ticks of the elapsed real time */
	clock_t ticks;
	unsigned char state;
} vrl_stat_process_t;

typedef struct
{
	/* per type, the first of its records; all types' records follow in type order */
	vrl_stat_process_t **process;
	int first;
	int count;
} vrl_selfmon_collector_t;

/* Creates the collector's segment for the workers the settings ask for (main process,
 * before the fork): SUCCEED, or FAIL (logged).  free() removes it at exit. */
int init_selfmon_collector(void);
void free_selfmon_collector(void);

/* A worker's change to the state (VRL_PROCESS_STATE_IDLE or _BUSY): the ticks since its
 * last change go to the state it leaves.  Nothing for a process without a type. */
void update_selfmon_counter(unsigned char state);

/* The self-monitoring process's sample, once a second, of every worker's counters. */
void collect_selfmon_stats(void);

/* The share (percent) of the state over the collected samples for the processes of a
 * type: of process proc_num with VRL_AGGR_FUNC_ONE, else the average, largest or smallest
 * of the type's processes; 0 until two samples exist. */
void get_selfmon_stats(unsigned char proc_type, unsigned char aggr_func, int proc_num, unsigned char state,
		double *value);

/* the clock of the collector; tests set their own (null restores the monotonic clock) */
typedef clock_t (*vrl_selfmon_ticks_func_t)(void);
void vrl_selfmon_set_ticks_func(vrl_selfmon_ticks_func_t ticks_func);

/* Sleeps sleeptime seconds counted as idle, in one-second steps so that vrl_wakeup()
 * (from a signal handler) ends it early; the _forever form sleeps until woken.
 * vrl_sleep_get_remainder() is the number of seconds left of the sleep in progress. */
void vrl_sleep_loop(int sleeptime);
void vrl_sleep_forever(void);
void vrl_wakeup(void);
int vrl_sleep_get_remainder(void);
