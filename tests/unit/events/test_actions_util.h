// The fixture of the action, escalator, remote-script and message-macro tests: the
// trigger fixture (database, configuration, history and value caches) with the tables of
// actions, operations, users, rights, media, scripts, discovery and auto-registration
// emptied, and helpers that seed them.  Ids are the caller's.
#pragma once

#include "test_triggers_util.h"

#include "events/actions.h"
#include "events/events.h"

#include <string>
#include <vector>

class ACTest : public TRTest
{
protected:
	void SetUp() override;
	void TearDown() override;

	/* a host group with hosts in it */
	void add_group(uint64_t groupid, const std::string &name, const std::vector<uint64_t> &hostids = {});
	void add_user_group(uint64_t usrgrpid, const std::string &name, int disabled = 0,
			const std::vector<std::pair<uint64_t, int>> &rights = {});
	void add_user(uint64_t userid, const std::string &alias, const std::vector<uint64_t> &usrgrpids, int type = 1);
	void add_media_type(uint64_t mediatypeid, int status = 0);
	void add_media(uint64_t mediaid, uint64_t userid, uint64_t mediatypeid, const std::string &sendto,
			int severity = 63, const std::string &period = "1-7,00:00-24:00", int active = 0);
	void add_action(uint64_t actionid, int source = 0, int evaltype = 0, const std::string &formula = "",
			int esc_period = 0, int recovery = 0, const std::string &subject = "s {TRIGGER.NAME}",
			const std::string &message = "m {EVENT.ID}");
	void add_condition(uint64_t conditionid, uint64_t actionid, int type, int op, const std::string &value);
	void add_operation(uint64_t operationid, uint64_t actionid, int type = 0, int step_from = 1, int step_to = 1,
			int esc_period = 0, int evaltype = 0);
	/* an operation's message to users and user groups, with the action's texts by default */
	void add_message(uint64_t operationid, const std::vector<uint64_t> &userids,
			const std::vector<uint64_t> &usrgrpids = {}, int default_msg = 1, const std::string &subject = "",
			const std::string &message = "", uint64_t mediatypeid = 0);

	/* an event of the batch list: process_events writes it and matches it against the
	 * actions (inside a transaction of its own); its id */
	uint64_t flush_event(int source, int object, uint64_t objectid, int value, const char *description = nullptr,
			const char *expression = nullptr, unsigned char priority = 0);

	/* the condition record the evaluators take */
	static vrl_db_condition_t condition(int type, int op, const char *value, uint64_t conditionid = 1);
	/* an event record as the escalator reads it back */
	static vrl_db_event_t event_of(int source, int object, uint64_t objectid, int value = 1,
			const char *description = nullptr, const char *expression = nullptr, unsigned char priority = 0,
			uint64_t eventid = 0);
};
