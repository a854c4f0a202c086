// The compiled-in description of every table of the version-3000000 database, in column
// order: record ids, field types, lengths, defaults, NOT NULL and proxy flags, references.
// Read through DBget_table/DBget_field (schema.cpp) and by walking a table's fields.
// Field order matters: it is the column order and the order of the proxy configuration.
#include "db/schema.h"

// clang-format off
const vrl_db_table_t tables[] = {
	{"acknowledges", "acknowledgeid", 0,
		{
			{"acknowledgeid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"eventid", nullptr, "events", "eventid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"message", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"actions", "actionid", 0,
		{
			{"actionid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"eventsource", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"evaltype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"esc_period", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"def_shortdata", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"def_longdata", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"recovery_msg", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"r_shortdata", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"r_longdata", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"formula", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"alerts", "alertid", 0,
		{
			{"alertid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"actionid", nullptr, "actions", "actionid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"eventid", nullptr, "events", "eventid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"mediatypeid", nullptr, "media_type", "mediatypeid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"sendto", "", nullptr, nullptr, 100, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"subject", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"message", "", nullptr, nullptr, 65535, VRL_DB_TYPE_TEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"retries", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"error", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"esc_step", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"alerttype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"application_discovery", "application_discoveryid", 0,
		{
			{"application_discoveryid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"applicationid", nullptr, "applications", "applicationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"application_prototypeid", nullptr, "application_prototype", "application_prototypeid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"name", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"lastcheck", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ts_delete", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"application_prototype", "application_prototypeid", 0,
		{
			{"application_prototypeid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"templateid", nullptr, "application_prototype", "application_prototypeid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"name", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"application_template", "application_templateid", 0,
		{
			{"application_templateid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"applicationid", nullptr, "applications", "applicationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"templateid", nullptr, "applications", "applicationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"applicationid,templateid"
	},
	{"applications", "applicationid", 0,
		{
			{"applicationid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"name", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"flags", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"hostid,name"
	},
	{"auditlog", "auditid", 0,
		{
			{"auditid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"action", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"resourcetype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"details", "0", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"ip", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"resourceid", "0", nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"resourcename", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"auditlog_details", "auditdetailid", 0,
		{
			{"auditdetailid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"auditid", nullptr, "auditlog", "auditid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"table_name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"field_name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"oldvalue", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"newvalue", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"autoreg_host", "autoreg_hostid", 0,
		{
			{"autoreg_hostid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"proxy_hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"host", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"listen_ip", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"listen_port", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"listen_dns", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"host_metadata", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"conditions", "conditionid", 0,
		{
			{"conditionid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"actionid", nullptr, "actions", "actionid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"conditiontype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"operator", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"config", "configid", 0,
		{
			{"configid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"refresh_unsupported", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"work_period", "1-5,00:00-24:00", nullptr, nullptr, 100, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"alert_usrgrpid", nullptr, "usrgrp", "usrgrpid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"event_ack_enable", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"event_expire", "7", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"event_show_max", "100", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"default_theme", "blue-theme", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"authentication_type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ldap_host", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"ldap_port", "389", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ldap_base_dn", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"ldap_bind_dn", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"ldap_bind_password", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"ldap_search_attribute", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"dropdown_first_entry", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"dropdown_first_remember", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"discovery_groupid", nullptr, "groups", "groupid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"max_in_table", "50", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"search_limit", "1000", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_color_0", "97AAB3", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_color_1", "7499FF", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_color_2", "FFC859", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_color_3", "FFA059", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_color_4", "E97659", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_color_5", "E45959", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_name_0", "Not classified", nullptr, nullptr, 32, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_name_1", "Information", nullptr, nullptr, 32, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_name_2", "Warning", nullptr, nullptr, 32, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_name_3", "Average", nullptr, nullptr, 32, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_name_4", "High", nullptr, nullptr, 32, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_name_5", "Disaster", nullptr, nullptr, 32, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"ok_period", "1800", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"blink_period", "1800", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"problem_unack_color", "DC0000", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"problem_ack_color", "DC0000", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"ok_unack_color", "00AA00", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"ok_ack_color", "00AA00", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"problem_unack_style", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"problem_ack_style", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ok_unack_style", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ok_ack_style", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"snmptrap_logging", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"server_check_interval", "10", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_events_mode", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_events_trigger", "365", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_events_internal", "365", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_events_discovery", "365", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_events_autoreg", "365", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_services_mode", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_services", "365", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_audit_mode", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_audit", "365", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_sessions_mode", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_sessions", "365", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_history_mode", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_history_global", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_history", "90", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_trends_mode", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_trends_global", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"hk_trends", "365", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"default_inventory_mode", "-1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"dbversion", "", 0,
		{
			{"mandatory", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"optional", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"dchecks", "dcheckid", 0,
		{
			{"dcheckid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"druleid", nullptr, "drules", "druleid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"key_", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmp_community", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ports", "0", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_securityname", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_securitylevel", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_authpassphrase", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_privpassphrase", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"uniq", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_authprotocol", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_privprotocol", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_contextname", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		nullptr
	},
	{"dhosts", "dhostid", 0,
		{
			{"dhostid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"druleid", nullptr, "drules", "druleid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"lastup", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"lastdown", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"drules", "druleid", 0,
		{
			{"druleid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"proxy_hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"name", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"iprange", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"delay", "3600", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"nextcheck", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"dservices", "dserviceid", 0,
		{
			{"dserviceid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"dhostid", nullptr, "dhosts", "dhostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"key_", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"port", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"lastup", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"lastdown", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"dcheckid", nullptr, "dchecks", "dcheckid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"ip", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"dns", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"dcheckid,type,key_,ip,port"
	},
	{"escalations", "escalationid", 0,
		{
			{"escalationid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"actionid", nullptr, "actions", "actionid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"triggerid", nullptr, "triggers", "triggerid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"eventid", nullptr, "events", "eventid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"r_eventid", nullptr, "events", "eventid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"nextcheck", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"esc_step", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"actionid,triggerid,itemid,escalationid"
	},
	{"events", "eventid", 0,
		{
			{"eventid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"source", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"object", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"objectid", "0", nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"acknowledged", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ns", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"expressions", "expressionid", 0,
		{
			{"expressionid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"regexpid", nullptr, "regexps", "regexpid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"expression", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"expression_type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"exp_delimiter", "", nullptr, nullptr, 1, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"case_sensitive", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		nullptr
	},
	{"functions", "functionid", 0,
		{
			{"functionid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"triggerid", nullptr, "triggers", "triggerid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"function", "", nullptr, nullptr, 12, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"parameter", "0", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"globalmacro", "globalmacroid", 0,
		{
			{"globalmacroid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"macro", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"value", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		"macro"
	},
	{"globalvars", "globalvarid", 0,
		{
			{"globalvarid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"snmp_lastsize", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"graph_discovery", "graphid", 0,
		{
			{"graphid", nullptr, "graphs", "graphid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"parent_graphid", nullptr, "graphs", "graphid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"graph_theme", "graphthemeid", 0,
		{
			{"graphthemeid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"theme", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"backgroundcolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"graphcolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"gridcolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"maingridcolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"gridbordercolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"textcolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"highlightcolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"leftpercentilecolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"rightpercentilecolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"nonworktimecolor", "", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"theme"
	},
	{"graphs", "graphid", 0,
		{
			{"graphid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"width", "900", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"height", "200", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"yaxismin", "0", nullptr, nullptr, 0, VRL_DB_TYPE_FLOAT, VRL_DB_FLAG_NOTNULL, 0},
			{"yaxismax", "100", nullptr, nullptr, 0, VRL_DB_TYPE_FLOAT, VRL_DB_FLAG_NOTNULL, 0},
			{"templateid", nullptr, "graphs", "graphid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"show_work_period", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"show_triggers", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"graphtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"show_legend", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"show_3d", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"percent_left", "0", nullptr, nullptr, 0, VRL_DB_TYPE_FLOAT, VRL_DB_FLAG_NOTNULL, 0},
			{"percent_right", "0", nullptr, nullptr, 0, VRL_DB_TYPE_FLOAT, VRL_DB_FLAG_NOTNULL, 0},
			{"ymin_type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ymax_type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ymin_itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"ymax_itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"flags", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"graphs_items", "gitemid", 0,
		{
			{"gitemid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"graphid", nullptr, "graphs", "graphid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"drawtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"sortorder", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"color", "009600", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"yaxisside", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"calc_fnc", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"group_discovery", "groupid", 0,
		{
			{"groupid", nullptr, "groups", "groupid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"parent_group_prototypeid", nullptr, "group_prototype", "group_prototypeid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"lastcheck", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ts_delete", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"group_prototype", "group_prototypeid", 0,
		{
			{"group_prototypeid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"groupid", nullptr, "groups", "groupid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"templateid", nullptr, "group_prototype", "group_prototypeid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		nullptr
	},
	{"groups", "groupid", 0,
		{
			{"groupid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"internal", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"flags", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"history", "", 0,
		{
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "0.0000", nullptr, nullptr, 0, VRL_DB_TYPE_FLOAT, VRL_DB_FLAG_NOTNULL, 0},
			{"ns", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"history_log", "id", 0,
		{
			{"id", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"timestamp", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"source", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "", nullptr, nullptr, 65535, VRL_DB_TYPE_TEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"logeventid", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ns", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"itemid,id"
	},
	{"history_str", "", 0,
		{
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"ns", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"history_text", "id", 0,
		{
			{"id", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "", nullptr, nullptr, 65535, VRL_DB_TYPE_TEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"ns", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"itemid,id"
	},
	{"history_uint", "", 0,
		{
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "0", nullptr, nullptr, 0, VRL_DB_TYPE_UINT, VRL_DB_FLAG_NOTNULL, 0},
			{"ns", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"host_discovery", "hostid", 0,
		{
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"parent_hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"parent_itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"host", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"lastcheck", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ts_delete", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"host_inventory", "hostid", 0,
		{
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"inventory_mode", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"type", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"type_full", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"alias", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"os", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"os_full", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"os_short", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"serialno_a", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"serialno_b", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"tag", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"asset_tag", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"macaddress_a", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"macaddress_b", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"hardware", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"hardware_full", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"software", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"software_full", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"software_app_a", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"software_app_b", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"software_app_c", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"software_app_d", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"software_app_e", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"contact", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"location", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"location_lat", "", nullptr, nullptr, 16, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"location_lon", "", nullptr, nullptr, 16, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"notes", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"chassis", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"model", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"hw_arch", "", nullptr, nullptr, 32, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"vendor", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"contract_number", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"installer_name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"deployment_status", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"url_a", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"url_b", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"url_c", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"host_networks", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"host_netmask", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"host_router", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"oob_ip", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"oob_netmask", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"oob_router", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"date_hw_purchase", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"date_hw_install", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"date_hw_expiry", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"date_hw_decomm", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"site_address_a", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"site_address_b", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"site_address_c", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"site_city", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"site_state", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"site_country", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"site_zip", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"site_rack", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"site_notes", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_1_name", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_1_email", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_1_phone_a", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_1_phone_b", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_1_cell", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_1_screen", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_1_notes", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_2_name", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_2_email", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_2_phone_a", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_2_phone_b", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_2_cell", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_2_screen", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"poc_2_notes", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"hostmacro", "hostmacroid", 0,
		{
			{"hostmacroid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"macro", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"value", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		"hostid,macro"
	},
	{"hosts", "hostid", 0,
		{
			{"hostid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"proxy_hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"host", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"disable_until", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"error", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"available", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"errors_from", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"lastaccess", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ipmi_authtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ipmi_privilege", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ipmi_username", "", nullptr, nullptr, 16, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ipmi_password", "", nullptr, nullptr, 20, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ipmi_disable_until", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ipmi_available", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"snmp_disable_until", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"snmp_available", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"maintenanceid", nullptr, "maintenances", "maintenanceid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"maintenance_status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"maintenance_type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"maintenance_from", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ipmi_errors_from", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"snmp_errors_from", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ipmi_error", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"snmp_error", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"jmx_disable_until", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"jmx_available", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"jmx_errors_from", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"jmx_error", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"flags", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"templateid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"description", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"tls_connect", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"tls_accept", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"tls_issuer", "", nullptr, nullptr, 1024, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"tls_subject", "", nullptr, nullptr, 1024, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"tls_psk_identity", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"tls_psk", "", nullptr, nullptr, 512, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		nullptr
	},
	{"hosts_groups", "hostgroupid", 0,
		{
			{"hostgroupid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"groupid", nullptr, "groups", "groupid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"hostid,groupid"
	},
	{"hosts_templates", "hosttemplateid", 0,
		{
			{"hosttemplateid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"templateid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"hostid,templateid"
	},
	{"housekeeper", "housekeeperid", 0,
		{
			{"housekeeperid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"tablename", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"field", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"value", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"httpstep", "httpstepid", 0,
		{
			{"httpstepid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"httptestid", nullptr, "httptest", "httptestid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"no", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"url", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"timeout", "15", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"posts", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"required", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"status_codes", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"variables", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"follow_redirects", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"retrieve_mode", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"headers", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		nullptr
	},
	{"httpstepitem", "httpstepitemid", 0,
		{
			{"httpstepitemid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"httpstepid", nullptr, "httpstep", "httpstepid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		"httpstepid,itemid"
	},
	{"httptest", "httptestid", 0,
		{
			{"httptestid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"applicationid", nullptr, "applications", "applicationid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"nextcheck", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"delay", "60", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"variables", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"agent", "Vorlan", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"authentication", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"http_user", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"http_password", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"templateid", nullptr, "httptest", "httptestid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"http_proxy", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"retries", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ssl_cert_file", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ssl_key_file", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ssl_key_password", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"verify_peer", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"verify_host", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"headers", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		"hostid,name"
	},
	{"httptestitem", "httptestitemid", 0,
		{
			{"httptestitemid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"httptestid", nullptr, "httptest", "httptestid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		"httptestid,itemid"
	},
	{"icon_map", "iconmapid", 0,
		{
			{"iconmapid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"default_iconid", nullptr, "images", "imageid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"icon_mapping", "iconmappingid", 0,
		{
			{"iconmappingid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"iconmapid", nullptr, "icon_map", "iconmapid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"iconid", nullptr, "images", "imageid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"inventory_link", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"expression", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"sortorder", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"ids", "table_name,field_name", 0,
		{
			{"table_name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"field_name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"nextid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"images", "imageid", 0,
		{
			{"imageid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"imagetype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "0", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"image", "", nullptr, nullptr, 0, VRL_DB_TYPE_BLOB, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"interface", "interfaceid", 0,
		{
			{"interfaceid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"main", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"useip", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ip", "127.0.0.1", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"dns", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"port", "10050", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"bulk", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{}
		},
		nullptr
	},
	{"interface_discovery", "interfaceid", 0,
		{
			{"interfaceid", nullptr, "interface", "interfaceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"parent_interfaceid", nullptr, "interface", "interfaceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		nullptr
	},
	{"item_application_prototype", "item_application_prototypeid", 0,
		{
			{"item_application_prototypeid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"application_prototypeid", nullptr, "application_prototype", "application_prototypeid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"application_prototypeid,itemid"
	},
	{"item_condition", "item_conditionid", 0,
		{
			{"item_conditionid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"operator", "8", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"macro", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"item_discovery", "itemdiscoveryid", 0,
		{
			{"itemdiscoveryid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"parent_itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"key_", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"lastcheck", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ts_delete", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"itemid,parent_itemid"
	},
	{"items", "itemid", 0,
		{
			{"itemid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmp_community", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmp_oid", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, VRL_DB_FK_CASCADE_DELETE},
			{"name", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"key_", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"delay", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"history", "90", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"trends", "365", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"value_type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"trapper_hosts", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"units", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"multiplier", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"delta", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"snmpv3_securityname", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_securitylevel", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_authpassphrase", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_privpassphrase", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"formula", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"error", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"lastlogsize", "0", nullptr, nullptr, 0, VRL_DB_TYPE_UINT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"logtimefmt", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"templateid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"valuemapid", nullptr, "valuemaps", "valuemapid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"delay_flex", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"params", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"ipmi_sensor", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"data_type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"authtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"username", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"password", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"publickey", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"privatekey", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"mtime", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"flags", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"interfaceid", nullptr, "interface", "interfaceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_PROXY, 0},
			{"port", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"description", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"inventory_link", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"lifetime", "30", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"snmpv3_authprotocol", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"snmpv3_privprotocol", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"state", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"snmpv3_contextname", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"evaltype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"hostid,key_"
	},
	{"items_applications", "itemappid", 0,
		{
			{"itemappid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"applicationid", nullptr, "applications", "applicationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"applicationid,itemid"
	},
	{"maintenances", "maintenanceid", 0,
		{
			{"maintenanceid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"maintenance_type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"description", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"active_since", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"active_till", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"maintenances_groups", "maintenance_groupid", 0,
		{
			{"maintenance_groupid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"maintenanceid", nullptr, "maintenances", "maintenanceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"groupid", nullptr, "groups", "groupid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"maintenanceid,groupid"
	},
	{"maintenances_hosts", "maintenance_hostid", 0,
		{
			{"maintenance_hostid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"maintenanceid", nullptr, "maintenances", "maintenanceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"maintenanceid,hostid"
	},
	{"maintenances_windows", "maintenance_timeperiodid", 0,
		{
			{"maintenance_timeperiodid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"maintenanceid", nullptr, "maintenances", "maintenanceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"timeperiodid", nullptr, "timeperiods", "timeperiodid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"maintenanceid,timeperiodid"
	},
	{"mappings", "mappingid", 0,
		{
			{"mappingid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"valuemapid", nullptr, "valuemaps", "valuemapid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"value", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"newvalue", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"media", "mediaid", 0,
		{
			{"mediaid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"mediatypeid", nullptr, "media_type", "mediatypeid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"sendto", "", nullptr, nullptr, 100, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"active", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"severity", "63", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"period", "1-7,00:00-24:00", nullptr, nullptr, 100, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"media_type", "mediatypeid", 0,
		{
			{"mediatypeid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"description", "", nullptr, nullptr, 100, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"smtp_server", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"smtp_helo", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"smtp_email", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"exec_path", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"gsm_modem", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"username", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"passwd", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"smtp_port", "25", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"smtp_security", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"smtp_verify_peer", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"smtp_verify_host", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"smtp_authentication", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"exec_params", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"description"
	},
	{"opcommand", "operationid", 0,
		{
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"scriptid", nullptr, "scripts", "scriptid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"execute_on", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"port", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"authtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"username", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"password", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"publickey", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"privatekey", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"command", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"opcommand_grp", "opcommand_grpid", 0,
		{
			{"opcommand_grpid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"groupid", nullptr, "groups", "groupid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"opcommand_hst", "opcommand_hstid", 0,
		{
			{"opcommand_hstid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"hostid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, 0, 0},
			{}
		},
		nullptr
	},
	{"opconditions", "opconditionid", 0,
		{
			{"opconditionid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"conditiontype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"operator", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"operations", "operationid", 0,
		{
			{"operationid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"actionid", nullptr, "actions", "actionid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"operationtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"esc_period", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"esc_step_from", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"esc_step_to", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"evaltype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"opgroup", "opgroupid", 0,
		{
			{"opgroupid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"groupid", nullptr, "groups", "groupid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"operationid,groupid"
	},
	{"opinventory", "operationid", 0,
		{
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"inventory_mode", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"opmessage", "operationid", 0,
		{
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"default_msg", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"subject", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"message", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"mediatypeid", nullptr, "media_type", "mediatypeid", 0, VRL_DB_TYPE_ID, 0, 0},
			{}
		},
		nullptr
	},
	{"opmessage_grp", "opmessage_grpid", 0,
		{
			{"opmessage_grpid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"usrgrpid", nullptr, "usrgrp", "usrgrpid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"operationid,usrgrpid"
	},
	{"opmessage_usr", "opmessage_usrid", 0,
		{
			{"opmessage_usrid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"operationid,userid"
	},
	{"optemplate", "optemplateid", 0,
		{
			{"optemplateid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"operationid", nullptr, "operations", "operationid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"templateid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"operationid,templateid"
	},
	{"profiles", "profileid", 0,
		{
			{"profileid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"idx", "", nullptr, nullptr, 96, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"idx2", "0", nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"value_id", "0", nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"value_int", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value_str", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"source", "", nullptr, nullptr, 96, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"proxy_autoreg_host", "id", 0,
		{
			{"id", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_UINT, VRL_DB_FLAG_NOTNULL, 0},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"host", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"listen_ip", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"listen_port", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"listen_dns", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"host_metadata", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"proxy_dhistory", "id", 0,
		{
			{"id", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_UINT, VRL_DB_FLAG_NOTNULL, 0},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"druleid", nullptr, "drules", "druleid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ip", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"port", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"key_", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"dcheckid", nullptr, "dchecks", "dcheckid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"dns", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"proxy_history", "id", 0,
		{
			{"id", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_UINT, VRL_DB_FLAG_NOTNULL, 0},
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"timestamp", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"source", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"severity", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "", nullptr, nullptr, 0, VRL_DB_TYPE_LONGTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"logeventid", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ns", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"state", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"lastlogsize", "0", nullptr, nullptr, 0, VRL_DB_TYPE_UINT, VRL_DB_FLAG_NOTNULL, 0},
			{"mtime", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"flags", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"regexps", "regexpid", 0,
		{
			{"regexpid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL | VRL_DB_FLAG_PROXY, 0},
			{"test_string", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"rights", "rightid", 0,
		{
			{"rightid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"groupid", nullptr, "usrgrp", "usrgrpid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"permission", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"id", nullptr, "groups", "groupid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		nullptr
	},
	{"screen_user", "screenuserid", 0,
		{
			{"screenuserid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"screenid", nullptr, "screens", "screenid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"permission", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"screenid,userid"
	},
	{"screen_usrgrp", "screenusrgrpid", 0,
		{
			{"screenusrgrpid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"screenid", nullptr, "screens", "screenid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"usrgrpid", nullptr, "usrgrp", "usrgrpid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"permission", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"screenid,usrgrpid"
	},
	{"screens", "screenid", 0,
		{
			{"screenid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", nullptr, nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"hsize", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"vsize", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"templateid", nullptr, "hosts", "hostid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"private", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"screens_items", "screenitemid", 0,
		{
			{"screenitemid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"screenid", nullptr, "screens", "screenid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"resourcetype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"resourceid", "0", nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"width", "320", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"height", "200", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"x", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"y", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"colspan", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"rowspan", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"elements", "25", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"valign", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"halign", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"style", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"url", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"dynamic", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"sort_triggers", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"application", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"max_columns", "3", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"scripts", "scriptid", 0,
		{
			{"scriptid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"command", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"host_access", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"usrgrpid", nullptr, "usrgrp", "usrgrpid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"groupid", nullptr, "groups", "groupid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"description", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"confirmation", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"execute_on", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"service_alarms", "servicealarmid", 0,
		{
			{"servicealarmid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"serviceid", nullptr, "services", "serviceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"services", "serviceid", 0,
		{
			{"serviceid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"algorithm", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"triggerid", nullptr, "triggers", "triggerid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"showsla", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"goodsla", "99.9", nullptr, nullptr, 0, VRL_DB_TYPE_FLOAT, VRL_DB_FLAG_NOTNULL, 0},
			{"sortorder", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"services_links", "linkid", 0,
		{
			{"linkid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"serviceupid", nullptr, "services", "serviceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"servicedownid", nullptr, "services", "serviceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"soft", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"serviceupid,servicedownid"
	},
	{"services_times", "timeid", 0,
		{
			{"timeid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"serviceid", nullptr, "services", "serviceid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ts_from", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"ts_to", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"note", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"sessions", "sessionid", 0,
		{
			{"sessionid", "", nullptr, nullptr, 32, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"lastaccess", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"slides", "slideid", 0,
		{
			{"slideid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"slideshowid", nullptr, "slideshows", "slideshowid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"screenid", nullptr, "screens", "screenid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"step", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"delay", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"slideshow_user", "slideshowuserid", 0,
		{
			{"slideshowuserid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"slideshowid", nullptr, "slideshows", "slideshowid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"permission", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"slideshowid,userid"
	},
	{"slideshow_usrgrp", "slideshowusrgrpid", 0,
		{
			{"slideshowusrgrpid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"slideshowid", nullptr, "slideshows", "slideshowid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"usrgrpid", nullptr, "usrgrp", "usrgrpid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"permission", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"slideshowid,usrgrpid"
	},
	{"slideshows", "slideshowid", 0,
		{
			{"slideshowid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"delay", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"private", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"sysmap_element_url", "sysmapelementurlid", 0,
		{
			{"sysmapelementurlid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"selementid", nullptr, "sysmaps_elements", "selementid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"name", nullptr, nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"url", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"selementid,name"
	},
	{"sysmap_url", "sysmapurlid", 0,
		{
			{"sysmapurlid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"sysmapid", nullptr, "sysmaps", "sysmapid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"name", nullptr, nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"url", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"elementtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"sysmapid,name"
	},
	{"sysmap_user", "sysmapuserid", 0,
		{
			{"sysmapuserid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"sysmapid", nullptr, "sysmaps", "sysmapid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"permission", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"sysmapid,userid"
	},
	{"sysmap_usrgrp", "sysmapusrgrpid", 0,
		{
			{"sysmapusrgrpid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"sysmapid", nullptr, "sysmaps", "sysmapid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"usrgrpid", nullptr, "usrgrp", "usrgrpid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"permission", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"sysmapid,usrgrpid"
	},
	{"sysmaps", "sysmapid", 0,
		{
			{"sysmapid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"width", "600", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"height", "400", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"backgroundid", nullptr, "images", "imageid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"label_type", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"label_location", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"highlight", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"expandproblem", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"markelements", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"show_unack", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"grid_size", "50", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"grid_show", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"grid_align", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"label_format", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"label_type_host", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"label_type_hostgroup", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"label_type_trigger", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"label_type_map", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"label_type_image", "2", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"label_string_host", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"label_string_hostgroup", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"label_string_trigger", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"label_string_map", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"label_string_image", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"iconmapid", nullptr, "icon_map", "iconmapid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"expand_macros", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"severity_min", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"private", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"sysmaps_elements", "selementid", 0,
		{
			{"selementid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"sysmapid", nullptr, "sysmaps", "sysmapid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"elementid", "0", nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"elementtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"iconid_off", nullptr, "images", "imageid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"iconid_on", nullptr, "images", "imageid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"label", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"label_location", "-1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"x", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"y", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"iconid_disabled", nullptr, "images", "imageid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"iconid_maintenance", nullptr, "images", "imageid", 0, VRL_DB_TYPE_ID, 0, 0},
			{"elementsubtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"areatype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"width", "200", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"height", "200", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"viewtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"use_iconmap", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"application", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"sysmaps_link_triggers", "linktriggerid", 0,
		{
			{"linktriggerid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"linkid", nullptr, "sysmaps_links", "linkid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"triggerid", nullptr, "triggers", "triggerid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"drawtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"color", "000000", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"linkid,triggerid"
	},
	{"sysmaps_links", "linkid", 0,
		{
			{"linkid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"sysmapid", nullptr, "sysmaps", "sysmapid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"selementid1", nullptr, "sysmaps_elements", "selementid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"selementid2", nullptr, "sysmaps_elements", "selementid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"drawtype", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"color", "000000", nullptr, nullptr, 6, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"label", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"timeperiods", "timeperiodid", 0,
		{
			{"timeperiodid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"timeperiod_type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"every", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"month", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"dayofweek", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"day", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"start_time", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"period", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"start_date", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"trends", "itemid,clock", 0,
		{
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"num", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value_min", "0.0000", nullptr, nullptr, 0, VRL_DB_TYPE_FLOAT, VRL_DB_FLAG_NOTNULL, 0},
			{"value_avg", "0.0000", nullptr, nullptr, 0, VRL_DB_TYPE_FLOAT, VRL_DB_FLAG_NOTNULL, 0},
			{"value_max", "0.0000", nullptr, nullptr, 0, VRL_DB_TYPE_FLOAT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"trends_uint", "itemid,clock", 0,
		{
			{"itemid", nullptr, "items", "itemid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"num", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value_min", "0", nullptr, nullptr, 0, VRL_DB_TYPE_UINT, VRL_DB_FLAG_NOTNULL, 0},
			{"value_avg", "0", nullptr, nullptr, 0, VRL_DB_TYPE_UINT, VRL_DB_FLAG_NOTNULL, 0},
			{"value_max", "0", nullptr, nullptr, 0, VRL_DB_TYPE_UINT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"trigger_depends", "triggerdepid", 0,
		{
			{"triggerdepid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"triggerid_down", nullptr, "triggers", "triggerid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"triggerid_up", nullptr, "triggers", "triggerid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"triggerid_down,triggerid_up"
	},
	{"trigger_discovery", "triggerid", 0,
		{
			{"triggerid", nullptr, "triggers", "triggerid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"parent_triggerid", nullptr, "triggers", "triggerid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"triggers", "triggerid", 0,
		{
			{"triggerid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"expression", "", nullptr, nullptr, 2048, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"description", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"url", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"value", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"priority", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"lastchange", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"comments", "", nullptr, nullptr, 65535, VRL_DB_TYPE_SHORTTEXT, VRL_DB_FLAG_NOTNULL, 0},
			{"error", "", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"templateid", nullptr, "triggers", "triggerid", 0, VRL_DB_TYPE_ID, 0, VRL_DB_FK_CASCADE_DELETE},
			{"type", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"state", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"flags", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		nullptr
	},
	{"users", "userid", 0,
		{
			{"userid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"alias", "", nullptr, nullptr, 100, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 100, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"surname", "", nullptr, nullptr, 100, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"passwd", "", nullptr, nullptr, 32, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"url", "", nullptr, nullptr, 255, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"autologin", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"autologout", "900", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"lang", "en_GB", nullptr, nullptr, 5, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"refresh", "30", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"type", "1", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"theme", "default", nullptr, nullptr, 128, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"attempt_failed", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"attempt_ip", "", nullptr, nullptr, 39, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"attempt_clock", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"rows_per_page", "50", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"alias"
	},
	{"users_groups", "id", 0,
		{
			{"id", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"usrgrpid", nullptr, "usrgrp", "usrgrpid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{"userid", nullptr, "users", "userid", 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, VRL_DB_FK_CASCADE_DELETE},
			{}
		},
		"usrgrpid,userid"
	},
	{"usrgrp", "usrgrpid", 0,
		{
			{"usrgrpid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{"gui_access", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"users_status", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{"debug_mode", "0", nullptr, nullptr, 0, VRL_DB_TYPE_INT, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{"valuemaps", "valuemapid", 0,
		{
			{"valuemapid", nullptr, nullptr, nullptr, 0, VRL_DB_TYPE_ID, VRL_DB_FLAG_NOTNULL, 0},
			{"name", "", nullptr, nullptr, 64, VRL_DB_TYPE_CHAR, VRL_DB_FLAG_NOTNULL, 0},
			{}
		},
		"name"
	},
	{}
};
// clang-format on
