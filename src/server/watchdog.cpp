// Database watchdog process.  Once a minute it makes one connection attempt.  While the
// database answers it reads, at most every "CacheUpdateFrequency" seconds, the active
// media (of active media types) of the users in the alert user group of the config row;
// while it does not, it sends each of them "Vorlan database is down." through the media
// dispatch of the alerter, at most once every 900 seconds.  The list is empty until the
// first successful read, so a database that is down from the start is reported to nobody.
#include "server/watchdog.h"
#include "common/common.h"
#include "common/selfmon.h"
#include "common/worker.h"
#include "db/db.h"
#include "events/media.h"
#include "server/server.h"

#include <memory>
#include <vector>

#define WATCHDOG_DELAY 60		/* seconds between checks */
#define ALERT_REPEAT_INTERVAL 900	/* seconds between two notices */
#define DB_DOWN_MESSAGE "Vorlan database is down."
#define MEDIA_STATUS_ACTIVE 0		/* media.active */

vrl_watchdog_time_func_t vrl_watchdog_time_hook = nullptr;

static time_t watchdog_time(void)
{
	return nullptr != vrl_watchdog_time_hook ? vrl_watchdog_time_hook() : time(nullptr);
}

/* one person to tell through one medium; every text is a heap copy of the recipient's */
typedef struct
{
	vrl_db_alert_t alert;
	vrl_db_mediatype_t mediatype;
}
vrl_recipient_t;

static void recipient_free(vrl_recipient_t *r);

struct recipient_deleter
{
	void operator()(vrl_recipient_t *r) const
	{
		recipient_free(r);
	}
};

static std::vector<std::unique_ptr<vrl_recipient_t, recipient_deleter>> recipients;
static time_t lastsent = 0, nextsync = 0;
static int no_recipients = 0;

static void recipient_free(vrl_recipient_t *r)
{
	vrl_free(r->alert.sendto);
	vrl_free(r->alert.subject);
	vrl_free(r->alert.message);
	vrl_free(r->mediatype.description);
	vrl_free(r->mediatype.smtp_server);
	vrl_free(r->mediatype.smtp_helo);
	vrl_free(r->mediatype.smtp_email);
	vrl_free(r->mediatype.exec_path);
	vrl_free(r->mediatype.exec_params);
	vrl_free(r->mediatype.gsm_modem);
	vrl_free(r->mediatype.username);
	vrl_free(r->mediatype.passwd);
	vrl_free(r);
}

/* replaces a held text only when the database's differs */
static void update_string(char **held, const char *value)
{
	if (nullptr != *held && 0 == strcmp(*held, value))
		return;

	vrl_free(*held);
	*held = vrl_strdup(nullptr, value);
}

void send_alerts(void)
{
	time_t now = watchdog_time();

	if (lastsent + ALERT_REPEAT_INTERVAL >= now)
		return;

	for (const auto &r : recipients)
	{
		char error[MAX_STRING_LEN];

		/* the media log what they log: nothing more is done about a failure here */
		execute_action(&r->alert, &r->mediatype, error, sizeof(error));
	}

	lastsent = now;
}

/* reads the recipients with one attempt; the list stays as it was when that fails */
static void sync_config(void)
{
	const char *__function_name = "sync_config";
	vrl_db_result_t result;
	vrl_db_row_t row;
	size_t count = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	result = DBselect_once("select mt.mediatypeid,mt.type,mt.description,mt.smtp_server,mt.smtp_helo,mt.smtp_email,"
			"mt.exec_path,mt.gsm_modem,mt.username,mt.passwd,mt.smtp_port,mt.smtp_security,mt.smtp_verify_peer,"
			"mt.smtp_verify_host,mt.smtp_authentication,mt.exec_params,m.sendto"
			" from media m,users_groups u,config c,media_type mt"
			" where m.userid=u.userid and u.usrgrpid=c.alert_usrgrpid and m.mediatypeid=mt.mediatypeid"
			" and m.active=%d and mt.status=%d", MEDIA_STATUS_ACTIVE, VRL_MEDIA_TYPE_STATUS_ACTIVE);

	if (nullptr == result || VRL_DB_RESULT_DOWN == result)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "watchdog: database is down");
		send_alerts();
		goto out;
	}

	while (nullptr != (row = DBfetch(result)))
	{
		vrl_recipient_t *r;

		if (count == recipients.size())
		{
			r = (vrl_recipient_t *)vrl_calloc(nullptr, 1, sizeof(vrl_recipient_t));
			r->alert.subject = vrl_strdup(nullptr, DB_DOWN_MESSAGE);
			r->alert.message = vrl_strdup(nullptr, DB_DOWN_MESSAGE);
			recipients.emplace_back(r);
		}
		else
			r = recipients[count].get();

		r->mediatype.mediatypeid = strtoull(row[0], nullptr, 10);
		r->mediatype.type = atoi(row[1]);
		update_string(&r->mediatype.description, row[2]);
		update_string(&r->mediatype.smtp_server, row[3]);
		update_string(&r->mediatype.smtp_helo, row[4]);
		update_string(&r->mediatype.smtp_email, row[5]);
		update_string(&r->mediatype.exec_path, row[6]);
		update_string(&r->mediatype.gsm_modem, row[7]);
		update_string(&r->mediatype.username, row[8]);
		update_string(&r->mediatype.passwd, row[9]);
		r->mediatype.smtp_port = (unsigned short)atoi(row[10]);
		r->mediatype.smtp_security = (unsigned char)atoi(row[11]);
		r->mediatype.smtp_verify_peer = (unsigned char)atoi(row[12]);
		r->mediatype.smtp_verify_host = (unsigned char)atoi(row[13]);
		r->mediatype.smtp_authentication = (unsigned char)atoi(row[14]);
		update_string(&r->mediatype.exec_params, row[15]);
		r->alert.mediatypeid = r->mediatype.mediatypeid;
		update_string(&r->alert.sendto, row[16]);

		count++;
	}

	DBfree_result(result);

	if (0 == count && !recipients.empty())
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "watchdog: no recipients found for database down messages");
		no_recipients = 1;
	}
	else if (1 == no_recipients && 0 != count)
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "watchdog: %d recipient(s) found for database down messages", (int)count);
		no_recipients = 0;
	}

	recipients.resize(count);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() values_num:%d", __function_name, (int)recipients.size());
}

void vrl_watchdog_check(void)
{
	const char *type = get_process_type_string(process_type);
	double sec = vrl_time();
	time_t now = watchdog_time();

	vrl_setproctitle("%s [pinging database]", type);

	/* one attempt: a connection that fails for any reason means the database is down */
	if (VRL_DB_OK != DBconnect(VRL_DB_CONNECT_ONCE))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "watchdog: database is down");
		send_alerts();
		DBclose();

		vrl_setproctitle("%s [database is down, checking took " VRL_FS_DBL " sec, idle %d sec]", type,
				vrl_time() - sec, WATCHDOG_DELAY);
		return;
	}

	if (now < nextsync)
	{
		DBclose();
		return;
	}

	vrl_setproctitle("%s [syncing configuration]", type);

	sync_config();
	nextsync = now + CONFIG_CONFSYNCER_FREQUENCY;
	DBclose();

	vrl_setproctitle("%s [synced alerts config in " VRL_FS_DBL " sec, idle %d sec]", type, vrl_time() - sec,
			WATCHDOG_DELAY);
}

int vrl_watchdog_recipients_num(void)
{
	return (int)recipients.size();
}

void vrl_watchdog_reset(void)
{
	recipients.clear();
	lastsent = nextsync = 0;
	no_recipients = 0;
}

void watchdog_thread(vrl_thread_args_t *args)
{
	vrl_init_worker(args);

	for (;;)
	{
		vrl_handle_log();
		vrl_watchdog_check();
		vrl_sleep_loop(WATCHDOG_DELAY);
	}
}
