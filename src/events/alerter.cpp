// The alerter process: every "SenderFrequency" seconds it sends the pending message
// alerts through their media types, oldest first, and records success, another retry or
// the final failure in each alert row.
#include "events/alerter.h"
#include "common/common.h"
#include "common/selfmon.h"
#include "db/db.h"
#include "events/media.h"
#include "common/settings.h"
#include "common/worker.h"

#include <map>
#include <string>

#define ALERT_MAX_RETRIES 3

/* the updates of alerts that were sent (or run) but whose row could not be written; such
 * a row still looks pending in the database */
static std::map<uint64_t, std::string> unsaved_updates;

void vrl_alert_update(uint64_t alertid, const char *sql)
{
	if (VRL_DB_OK > DBexecute("%s", sql))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot update alert ID [" VRL_FS_UI64 "]: it will not be sent again,"
				" the update is retried", alertid);
		unsaved_updates[alertid] = sql;
	}
	else
		unsaved_updates.erase(alertid);
}

void vrl_alert_retry_updates(void)
{
	/* copied: vrl_alert_update() changes the map */
	std::map<uint64_t, std::string> updates = unsaved_updates;

	for (const auto &update : updates)
		vrl_alert_update(update.first, update.second.c_str());
}

int vrl_alert_update_kept(uint64_t alertid)
{
	return unsaved_updates.end() != unsaved_updates.find(alertid) ? SUCCEED : FAIL;
}

/* the update of an alert that failed: another retry, or the end after the third */
static std::string alert_failed_sql(uint64_t alertid, int retries, const char *error, bool final)
{
	std::string error_utf8 = error;
	char *error_esc, *sql;
	std::string out;

	/* a medium's error quotes its peer (an SMTP server's reply, a modem's answer): bytes
	 * that are no UTF-8 would make the database refuse the update every pass */
	vrl_replace_invalid_utf8(error_utf8.data());
	error_esc = DBdyn_escape_string_len(error_utf8.c_str(), VRL_ALERT_ERROR_LEN);

	if (final || ALERT_MAX_RETRIES <= retries)
	{
		sql = vrl_dsprintf(nullptr, "update alerts set status=%d,retries=%d,error='%s' where alertid=" VRL_FS_UI64,
				VRL_ALERT_STATUS_FAILED, retries, error_esc, alertid);
	}
	else
	{
		sql = vrl_dsprintf(nullptr, "update alerts set retries=%d,error='%s' where alertid=" VRL_FS_UI64, retries,
				error_esc, alertid);
	}

	out = sql;
	vrl_free(sql);
	vrl_free(error_esc);

	return out;
}

/* one pass over the pending alerts; the counts of sent and failed ones */
static void process_alerts(int *success_num, int *fail_num)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	char error[MAX_STRING_LEN];

	vrl_alert_retry_updates();

	/* the media type is joined so that an alert whose media type is gone or disabled
	 * ends with an error instead of waiting for ever */
	result = DBselect("select a.alertid,a.mediatypeid,a.sendto,a.subject,a.message,a.status,mt.mediatypeid,mt.type,"
			"mt.description,mt.smtp_server,mt.smtp_helo,mt.smtp_email,mt.exec_path,mt.gsm_modem,mt.username,"
			"mt.passwd,mt.smtp_port,mt.smtp_security,mt.smtp_verify_peer,mt.smtp_verify_host,"
			"mt.smtp_authentication,mt.exec_params,a.retries,mt.status"
			" from alerts a left join media_type mt on a.mediatypeid=mt.mediatypeid"
			" where a.status=%d and a.alerttype=%d"
			" order by a.alertid",
			VRL_ALERT_STATUS_NOT_SENT, VRL_ALERT_TYPE_MESSAGE);

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_db_alert_t alert;
		vrl_db_mediatype_t mediatype;
		int res;

		alert.alertid = strtoull(row[0], nullptr, 10);

		if (SUCCEED == vrl_alert_update_kept(alert.alertid))
			continue;

		alert.actionid = alert.eventid = 0;
		alert.mediatypeid = DBrow_id(row[1]);
		alert.sendto = row[2];
		alert.subject = row[3];
		alert.message = row[4];
		alert.status = atoi(row[5]);
		alert.retries = atoi(row[22]);

		if (SUCCEED == DBis_null(row[6]))
		{
			(*fail_num)++;
			vrl_alert_update(alert.alertid, alert_failed_sql(alert.alertid, alert.retries,
					"Media type does not exist", true).c_str());
			continue;
		}

		if (VRL_MEDIA_TYPE_STATUS_ACTIVE != atoi(row[23]))
		{
			(*fail_num)++;
			vrl_alert_update(alert.alertid, alert_failed_sql(alert.alertid, alert.retries, "Media type disabled",
					true).c_str());
			continue;
		}

		mediatype.mediatypeid = strtoull(row[6], nullptr, 10);
		mediatype.type = atoi(row[7]);
		mediatype.description = row[8];
		mediatype.smtp_server = row[9];
		mediatype.smtp_helo = row[10];
		mediatype.smtp_email = row[11];
		mediatype.exec_path = row[12];
		mediatype.gsm_modem = row[13];
		mediatype.username = row[14];
		mediatype.passwd = row[15];
		mediatype.smtp_port = (unsigned short)atoi(row[16]);
		mediatype.smtp_security = (unsigned char)atoi(row[17]);
		mediatype.smtp_verify_peer = (unsigned char)atoi(row[18]);
		mediatype.smtp_verify_host = (unsigned char)atoi(row[19]);
		mediatype.smtp_authentication = (unsigned char)atoi(row[20]);
		mediatype.exec_params = row[21];

		*error = '\0';
		res = execute_action(&alert, &mediatype, error, sizeof(error));

		if (SUCCEED == res)
		{
			char *sql;

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "alert ID [" VRL_FS_UI64 "] was sent successfully", alert.alertid);

			sql = vrl_dsprintf(nullptr, "update alerts set status=%d,error='' where alertid=" VRL_FS_UI64,
					VRL_ALERT_STATUS_SENT, alert.alertid);
			vrl_alert_update(alert.alertid, sql);
			vrl_free(sql);
			(*success_num)++;
		}
		else
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "error sending alert ID [" VRL_FS_UI64 "]", alert.alertid);

			vrl_alert_update(alert.alertid, alert_failed_sql(alert.alertid, alert.retries + 1, error, false).c_str());
			(*fail_num)++;
		}
	}

	DBfree_result(result);
}

void alerter_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	vrl_setproctitle("%s [connecting to the database]", get_process_type_string(process_type));

	DBconnect(VRL_DB_CONNECT_NORMAL);

	for (;;)
	{
		int success_num = 0, fail_num = 0;
		double sec;

		vrl_handle_log();

		vrl_setproctitle("%s [sending alerts]", get_process_type_string(process_type));

		sec = vrl_time();
		process_alerts(&success_num, &fail_num);
		sec = vrl_time() - sec;

		vrl_setproctitle("%s [sent alerts: %d success, %d fail in " VRL_FS_DBL " sec, idle %d sec]",
				get_process_type_string(process_type), success_num, fail_num, sec, CONFIG_SENDER_FREQUENCY);

		vrl_sleep_loop(CONFIG_SENDER_FREQUENCY);
	}
}
