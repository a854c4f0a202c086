// The timers: workers that re-evaluate the triggers whose expressions use time functions
// every 30 seconds, and (timer #1) once a minute put hosts into maintenance and take
// them out, in the database and in the configuration cache.  The main process forks
// "StartTimers" of them (timer_thread); the occurrence arithmetic of maintenance periods
// and the two steps are exposed for the tests.
#pragma once

#include "common/daemon.h"

#include <ctime>

/* kinds of maintenance time periods (timeperiods.timeperiod_type) */
#define VRL_TIMEPERIOD_TYPE_ONETIME 0
#define VRL_TIMEPERIOD_TYPE_DAILY 2
#define VRL_TIMEPERIOD_TYPE_WEEKLY 3
#define VRL_TIMEPERIOD_TYPE_MONTHLY 4

/* one row of timeperiods: start_time is seconds after local midnight, period a length in
 * seconds, dayofweek bit 0 Monday to bit 6 Sunday, month bit 0 January to bit 11
 * December, every the repetition (or, monthly by weekday, the week of the month: 1 to 4,
 * 5 the last one), day a day of the month (0: by weekday) */
typedef struct
{
	int timeperiod_type;
	int every;
	int month;
	int dayofweek;
	int day;
	int start_time;
	int period;
	int start_date;
}
vrl_timeperiod_t;

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void timer_thread(vrl_thread_args_t *args);

/*
 * SUCCEED when the period can ever occur; FAIL, with the reason in error, for values no
 * period can have (a repetition of 0, a month or weekday set without any bit, a day
 * outside the month, a start outside the day).  One-time periods are always possible.
 */
int vrl_timeperiod_validate(const vrl_timeperiod_t *tp, char *error, size_t max_error_len);

/*
 * The start of the latest occurrence of the period at or before now for a maintenance
 * active since active_since, in local time.  Days are calendar days: a repeating window
 * begins at its start time on every day it applies, also across a daylight-saving
 * change.  SUCCEED with *start set, or FAIL when the period has no such occurrence (or
 * is not a kind of period).  The caller checks that now lies before start + period.
 */
int vrl_timeperiod_latest_start(const vrl_timeperiod_t *tp, int active_since, time_t now, int *start);

/* the days of a month (1 to 12) by the Gregorian rule: February has 29 in years divisible
 * by 4 and not by 100, or divisible by 400 */
int vrl_month_days(int year, int month);

/*
 * One pass of time functions: every batch of this timer's time-based triggers is
 * evaluated and written in a transaction of its own.  Adds the triggers evaluated and
 * the events written to the counters.
 */
void process_time_functions(int *triggers_count, int *events_count);

/* the maintenance step: hosts into and out of maintenance, catch-up events; the number
 * of hosts changed */
int process_maintenance(void);

/* the clock of the timer's maintenance step and its wake-ups: time(NULL), or the hook
 * when one is set, so that tests run the step at any moment; the server never sets it */
typedef time_t (*vrl_timer_time_func_t)(void);
extern vrl_timer_time_func_t vrl_timer_time_hook;
