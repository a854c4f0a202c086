// The HTTP poller loop: each pass runs the due web scenarios whose id modulo the number of
// HTTP pollers is this poller's own, then sleeps until the next scenario of its share is
// due, at most 5 seconds.
#include "collect/httppoller.h"
#include "collect/collect_local.h"
#include "collect/httptest.h"
#include "common/common.h"
#include "common/nextcheck.h"
#include "common/selfmon.h"
#include "common/worker.h"
#include "db/db.h"

#include <curl/curl.h>

/* the longest an HTTP poller sleeps before it looks at its scenarios again, seconds */
#define HTTPPOLLER_MAX_SLEEP 5
/* a busy HTTP poller refreshes its title at most this often, seconds */
#define HTTPPOLLER_STAT_INTERVAL 5

/* the next check of this poller's share of scenarios, FAIL when there is none */
static int get_minnextcheck(void)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	int res = FAIL;

	result = DBselect(
			"select min(t.nextcheck)"
			" from httptest t,hosts h"
			" where t.hostid=h.hostid"
				" and mod(t.httptestid,%d)=%d"
				" and t.status=%d"
				" and h.proxy_hostid is null"
				" and h.status=%d"
				" and (h.maintenance_status=%d or h.maintenance_type=%d)",
			CONFIG_HTTPPOLLER_FORKS, process_num - 1, 0, HOST_STATUS_MONITORED, HOST_MAINTENANCE_STATUS_OFF,
			MAINTENANCE_TYPE_NORMAL);

	if (nullptr == (row = DBfetch(result)) || SUCCEED == DBis_null(row[0]))
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "No httptests to process in get_minnextcheck.");
	else
		res = atoi(row[0]);

	DBfree_result(result);

	return res;
}

void httppoller_thread(vrl_thread_args_t *args)
{
	int httptests_count = 0, old_httptests_count = 0, sleeptime = -1;
	double sec, total_sec = 0.0, old_total_sec = 0.0;
	time_t last_stat_time;

	vrl_init_worker(args);

	curl_global_init(CURL_GLOBAL_DEFAULT);

	vrl_setproctitle("%s #%d [connecting to the database]", get_process_type_string(process_type), process_num);
	last_stat_time = time(nullptr);

	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		vrl_handle_log();

		if (0 != sleeptime)
		{
			vrl_setproctitle("%s #%d [got %d values in " VRL_FS_DBL " sec, getting values]",
					get_process_type_string(process_type), process_num, old_httptests_count,
					old_total_sec);
		}

		sec = vrl_time();
		httptests_count += process_httptests(process_num, (int)time(nullptr));
		total_sec += vrl_time() - sec;

		sleeptime = calculate_sleeptime(get_minnextcheck(), HTTPPOLLER_MAX_SLEEP);

		if (0 != sleeptime || HTTPPOLLER_STAT_INTERVAL <= time(nullptr) - last_stat_time)
		{
			if (0 == sleeptime)
			{
				vrl_setproctitle("%s #%d [got %d values in " VRL_FS_DBL " sec, getting values]",
						get_process_type_string(process_type), process_num, httptests_count,
						total_sec);
			}
			else
			{
				vrl_setproctitle("%s #%d [got %d values in " VRL_FS_DBL " sec, idle %d sec]",
						get_process_type_string(process_type), process_num, httptests_count,
						total_sec, sleeptime);
				old_httptests_count = httptests_count;
				old_total_sec = total_sec;
			}

			httptests_count = 0;
			total_sec = 0.0;
			last_stat_time = time(nullptr);
		}

		vrl_sleep_loop(sleeptime);
	}
}
