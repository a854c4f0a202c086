// Check scheduling arithmetic: the next check time of an item from its update interval,
// flexible intervals and scheduling intervals, the next exchange time of a passive proxy,
// the test whether a moment lies in a time period and the sleep time of process loops.
// Used by the configuration cache, the proxy poller, action conditions and media periods.
// Everything works in the local time zone; nothing keeps state between calls.
#pragma once

#include <cstdint>
#include <ctime>

/* the next check time that stands for never */
#define VRL_NEXTCHECK_NEVER 2145916800

/* flexible-interval changes are searched at most this far ahead of now */
#define VRL_FLEX_HORIZON 31536000

/* one element of a filter list: start-end/step */
typedef struct vrl_scheduler_filter
{
	int start;
	int end;
	int step;
	struct vrl_scheduler_filter *next;
} vrl_scheduler_filter_t;

#define VRL_SCHEDULER_FILTER_DAY 1
#define VRL_SCHEDULER_FILTER_HOUR 2
#define VRL_SCHEDULER_FILTER_MINUTE 3
#define VRL_SCHEDULER_FILTER_SECOND 4

/* one scheduling interval, such as wd1-5h9m0,30 */
typedef struct vrl_scheduler_interval
{
	vrl_scheduler_filter_t *mdays;
	vrl_scheduler_filter_t *wdays;
	vrl_scheduler_filter_t *hours;
	vrl_scheduler_filter_t *minutes;
	vrl_scheduler_filter_t *seconds;
	int filter_level;
	struct vrl_scheduler_interval *next;
} vrl_scheduler_interval_t;

/* The next check time of an item after now, from its update interval and flexible or
 * scheduling intervals, spread over the interval by seed (the item id, or the interface
 * id of items polled together); VRL_NEXTCHECK_NEVER when it is never checked. */
int calculate_item_nextcheck(uint64_t seed, int item_type, int delay, const char *flex_intervals, time_t now);

/* The first time after now on the grid of delay shifted by hostid modulo delay. */
int calculate_proxy_nextcheck(uint64_t hostid, unsigned int delay, time_t now);

/* SUCCEED when now (the current time for 0) lies in one of the ";"-separated periods
 * "d-d,hh:mm-hh:mm" of the text, FAIL otherwise and for an empty text. */
int check_time_period(const char *period, time_t now);

/* The seconds a process loop sleeps: until nextcheck, at least 0 and at most
 * max_sleeptime; max_sleeptime when nextcheck is FAIL (nothing queued). */
int calculate_sleeptime(int nextcheck, int max_sleeptime);

/* the steps of the next-check computation, open for tests */
int preprocess_flexible_interval(const char *flex_intervals, char **delay_flex,
		vrl_scheduler_interval_t **intervals, char **error);
void scheduler_interval_free(vrl_scheduler_interval_t *interval);
time_t scheduler_get_nextcheck(const vrl_scheduler_interval_t *interval, time_t now);
int scheduler_get_nearest_filter_value(const vrl_scheduler_filter_t *filter, int *value);
