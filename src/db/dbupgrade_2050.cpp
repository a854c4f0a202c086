// The patches of the 3.0 series (2050000 to 2050122, and 3000000 of its maintenance
// releases, the version this server requires): TLS settings of hosts, SMTP security of
// media types, log meta data in the proxy history, application prototypes, inventory
// operations, owners and sharing of maps, screens and slide shows, and new colour themes.
// Four of them convert rows in the server; the driver in dbupgrade.cpp runs them in order.
#include "db/dbupgrade_local.h"
#include "db/db.h"
#include "common/key.h"

#include <cstring>
#include <string>

/******************************************************************************
 * 2050001: SNMP discovery rule OIDs                                          *
 ******************************************************************************/

/* the OID of an SNMP discovery rule becomes the key form discovery[{#SNMPVALUE},oid] */
static int DBpatch_2050001(void)
{
	vrl_db_result_t result;
	vrl_db_row_t row;
	// ret is also the loop condition: the first failed update ends the loop, and the result is
	// still freed on the one way out below.
	int ret = SUCCEED;

	/* the discovery rules of the SNMPv1, SNMPv2c and SNMPv3 types */
	if (nullptr == (result = DBselect("select itemid,snmp_oid from items where flags=1 and type in (%d,%d,%d)",
			VRL_ITEM_TYPE_SNMPV1, VRL_ITEM_TYPE_SNMPV2C, VRL_ITEM_TYPE_SNMPV3)))
	{
		return FAIL;
	}

	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		// The copy is needed because quoting works on the string itself, while row[1] has to stay
		// as selected for the warning below.
		char *oid = vrl_strdup(nullptr, row[1]), *new_oid;

		// The OID is about to become a parameter inside the brackets of a key, where a comma or a
		// closing bracket would be read as key syntax. Quoting can lengthen the text, so it has to
		// come before the length check.
		quote_key_param(&oid, 0);
		// The wrapping adds 24 characters: 1.3.6.1.2.1.2.2.1.2, which has 19, becomes
		// discovery[{#SNMPVALUE},1.3.6.1.2.1.2.2.1.2], which has 43.
		new_oid = vrl_dsprintf(nullptr, "discovery[{#SNMPVALUE},%s]", oid);
		vrl_free(oid);

		// The limit counts characters, not bytes. An OID of 231 characters after quoting gives
		// exactly 255 and is stored; one of 232 gives 256 and is skipped.
		if (ITEM_KEY_LEN < vrl_strlen_utf8(new_oid))
		{
			// The row keeps its old OID and ret stays SUCCEED, so one overlong OID does not stop
			// the upgrade. Cutting the text instead would lose the closing bracket of the key,
			// which is also why the update below passes 0, no cutting, as its maximum length.
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot convert SNMP discovery OID \"%s\": resulting OID is too long",
					row[1]);
		}
		else
			ret = DBpatch_update_text("items", "snmp_oid", new_oid, 0, "itemid", DBpatch_row_id(row[0]));

		vrl_free(new_oid);
	}

	DBfree_result(result);

	return ret;
}

/******************************************************************************
 * 2050012: NTP service keys                                                  *
 ******************************************************************************/

/* SUCCEED with found set when the host has an item with the key */
static int host_has_key(uint64_t hostid, const char *key, int *found)
{
	// FAIL means that the query itself failed, and found is then left unset, so a caller must
	// check the return value before it reads found. The search covers items of every type on the
	// host, not just the three types being converted.
	vrl_db_result_t result;
	// Item keys can hold quotes of their own, so the key is escaped before it goes between the
	// quotes of the SQL text. The escaped copy belongs to this function and is freed as soon as
	// the query has been issued, before the failure check, so both ways out are covered.
	char *key_esc = DBdyn_escape_string(key);

	// No column is needed, since the mere presence of a row is the answer.
	result = DBselect("select null from items where hostid=" VRL_FS_UI64 " and key_='%s'", hostid, key_esc);
	vrl_free(key_esc);

	if (nullptr == result)
		return FAIL;

	*found = (nullptr != DBfetch(result));
	// The fetched row is only compared with nullptr and no pointer to it is kept, so the result
	// can go at once.
	DBfree_result(result);

	return SUCCEED;
}

/* NTP runs over UDP: the service checks of NTP move from net.tcp to net.udp keys */
static int DBpatch_2050012(void)
{
	// Each candidate row goes through four steps: parse the key, build the converted key in a
	// copy, look for an item on the same host that already has it, and only then write it. A row
	// that fails one of the first checks is skipped with its old key, while a database error ends
	// the whole patch.
	vrl_db_result_t result;
	vrl_db_row_t row;
	int ret = SUCCEED;

	/* the agent, simple and active agent checks */
	if (nullptr == (result = DBselect("select hostid,itemid,key_ from items where type in (%d,%d,%d) and"
			" key_ like 'net.tcp.service%%[%%ntp%%'", VRL_ITEM_TYPE_AGENT, VRL_ITEM_TYPE_SIMPLE,
			VRL_ITEM_TYPE_AGENT_ACTIVE)))
	{
		return FAIL;
	}

	// The LIKE pattern, whose doubled percent signs are format escapes for single ones, is only a
	// coarse filter. It also selects a key such as net.tcp.service[http,ntp1], where ntp is part
	// of another parameter, so the loop decides on the parsed first parameter.
	while (SUCCEED == ret && nullptr != (row = DBfetch(result)))
	{
		vrl_request_t request;
		const char *service;
		std::string key;
		uint64_t hostid;
		int found;

		// The request is set up afresh for each row, before the parser fills it.
		init_request(&request);

		if (SUCCEED != parse_item_key(row[2], &request))
		{
			// A key that does not parse is logged and left as it is; ret is not touched, so the
			// remaining rows are still converted.
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot parse item key \"%s\"", row[2]);
			continue;
		}

		service = get_rparam(&request, 0);

		// The null test must come first, because strcmp needs a string. The comparison is exact,
		// so only the names "ntp" and "service.ntp" go on to be converted.
		if (nullptr == service || (0 != strcmp(service, "service.ntp") && 0 != strcmp(service, "ntp")))
		{
			free_request(&request);
			continue;
		}

		// The work is done on a copy, as the warning further down still prints the original
		// row[2]. For example, net.tcp.service[service.ntp,,123] first loses the 8 characters
		// "service." and becomes net.tcp.service[ntp,,123]; then the three characters at offset 4
		// are replaced, giving net.udp.service[ntp,,123].
		key = row[2];

		if (0 == strcmp(service, "service.ntp"))
			key.erase(key.find("service.ntp"), 8);

		// service was obtained from the request and is read for the last time just above, so the
		// request must not be freed any earlier.
		free_request(&request);

		/* the "tcp" of net.tcp */
		key.replace(4, 3, "udp");
		hostid = DBpatch_row_id(row[0]);

		// The lookup sees the rows already converted by this loop. If a host has both
		// net.tcp.service[ntp] and net.tcp.service[service.ntp], both turn into
		// net.udp.service[ntp]: the first is written, and the second then finds that key taken.
		if (SUCCEED != host_has_key(hostid, key.c_str(), &found))
		{
			ret = FAIL;
			// Leaving by break instead of return lets the result be freed below.
			break;
		}

		if (0 != found)
		{
			// The item keeps its old key and the patch still succeeds, since writing the new key
			// would give the host two items with the same key.
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot convert item key \"%s\": item with converted key \"%s\""
					" already exists on host ID [%s]", row[2], key.c_str(), row[0]);
			continue;
		}

		// The new key is never longer than the old one: "udp" is as long as "tcp", and the erase
		// only shortens it. That is why no length check is made here, unlike in DBpatch_2050001.
		ret = DBpatch_update_text("items", "key_", key.c_str(), 0, "itemid", DBpatch_row_id(row[1]));
	}

	DBfree_result(result);

	return ret;
}

/******************************************************************************
 * 2050055: severity colours                                                  *
 ******************************************************************************/

/* the new themes' colours replace the old default colours, never customised ones */
static int DBpatch_2050055(void)
{
	// The order has to match the columns of the select below, because entry i is compared with
	// column i, severity_color_i.
	static const char *const old_colours[] = {"DBDBDB", "D6F6FF", "FFF6A5", "FFB689", "FF9999", "FF3838"};
	vrl_db_result_t result;
	vrl_db_row_t row;
	// Starting with false means that a config table without rows leads to no update and the patch
	// still succeeds.
	bool defaults = false;

	if (nullptr == (result = DBselect("select severity_color_0,severity_color_1,severity_color_2,severity_color_3,"
			"severity_color_4,severity_color_5 from config")))
	{
		return FAIL;
	}

	// Only the first row is examined, yet the update below has no where clause, so the patch
	// relies on config holding a single row.
	if (nullptr != (row = DBfetch(result)))
	{
		defaults = true;

		// The six colours are judged as one set: a single different or NULL value keeps all of
		// them. The comparison is case-sensitive, so dbdbdb in place of DBDBDB counts as
		// customised.
		for (size_t i = 0; i < ARRSIZE(old_colours); i++)
		{
			if (nullptr == row[i] || 0 != strcmp(row[i], old_colours[i]))
				defaults = false;
		}
	}

	// The row pointers end with the result; from here on only the flag is needed.
	DBfree_result(result);

	// These six values are the same as the column defaults set by patches 2050056 to 2050061. Both
	// are needed, because a changed default applies only to rows inserted later and leaves the
	// existing row alone. A result below VRL_DB_OK is an error.
	if (defaults && VRL_DB_OK > DBexecute("update config set severity_color_0='97AAB3',severity_color_1='7499FF',"
			"severity_color_2='FFC859',severity_color_3='FFA059',severity_color_4='E97659',"
			"severity_color_5='E45959'"))
	{
		return FAIL;
	}

	return SUCCEED;
}

/******************************************************************************
 * owners of maps, screens and slide shows                                    *
 ******************************************************************************/

/*
 * The rows of table get the super administrator with the smallest id as their owner.
 * The owner column becomes NOT NULL next, so a database whose table has rows but that has
 * no such user is refused here, with a message naming what is missing, instead of failing
 * later on a NULL owner.
 */
static int set_super_admin_owner(const char *table, const char *sql)
{
	// table serves only the check for rows and the message, while sql is executed as given, so
	// both arguments must name the same table.
	vrl_db_result_t result;
	vrl_db_row_t row;
	bool have_admin, have_rows;

	if (nullptr == (result = DBselect("select min(userid) from users where type=3")))
		return FAIL;

	// min() without a matching user still returns one row, holding NULL, so the test of row[0] is
	// the one that detects a missing user. It has to be made before the result is freed.
	have_admin = (nullptr != (row = DBfetch(result)) && nullptr != row[0]);
	DBfree_result(result);

	// One row is enough to know that the table is not empty. The temporary string lives until the
	// end of the full expression, so its c_str() stays valid throughout the call.
	if (nullptr == (result = DBselectN(std::string("select null from ").append(table).c_str(), 1)))
		return FAIL;

	have_rows = (nullptr != DBfetch(result));
	DBfree_result(result);

	// An empty table passes even without such a user: the update then touches no rows, and the NOT
	// NULL step that follows has nothing to reject.
	if (have_rows && !have_admin)
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot give the rows of table \"%s\" an owner: there is no user of type 3"
				" (Super Admin). Create one and restart the process.", table);
		return FAIL;
	}

	// The statement is passed as an argument, not as the format, so a percent sign in it would do
	// no harm. Zero updated rows count as success.
	return VRL_DB_OK <= DBexecute("%s", sql) ? SUCCEED : FAIL;
}

// This runs between 2050077, which adds sysmaps.userid as a nullable column, and 2050079, which
// makes it NOT NULL. Existing maps would hold NULL there without it.
static int DBpatch_2050078(void)
{
	return set_super_admin_owner("sysmaps", "update sysmaps set userid=(select min(userid) from users where type=3)");
}

// The same step for slide shows, between 2050107 and 2050109. Screens do not use the helper:
// 2050094 gives an owner only to screens whose templateid is null, and their userid column stays
// nullable for the others.
static int DBpatch_2050108(void)
{
	return set_super_admin_owner("slideshows",
			"update slideshows set userid=(select min(userid) from users where type=3)");
}

/******************************************************************************
 * 2050092: users' start pages                                                *
 ******************************************************************************/

/* The start pages of users move from front-end pages to the front end's actions; the
 * names of those pages and actions belong to the front end and are not known here, so the
 * patch only records its version and leaves the users' URLs as they are. */
static int DBpatch_2050092(void)
{
	return SUCCEED;
}

// templateid is the one nullable column, as it refers to another row of this same table (2050034)
// and a prototype need not have one. That key cascades, so deleting a prototype also deletes those
// that refer to it. The empty record closes the field list.
static const vrl_db_table_t table_application_prototype = {
	"application_prototype", "application_prototypeid", 0, {
		field_id("application_prototypeid", N),
		field_id("itemid", N),
		field_id("templateid", 0),
		field_char("name", 255, "", N),
		{}
	}, nullptr};

// Links prototypes to items. The unique index of 2050036 allows each pair once; since it begins
// with application_prototypeid, 2050037 adds a separate index for finding rows by itemid.
static const vrl_db_table_t table_item_application_prototype = {
	"item_application_prototype", "item_application_prototypeid", 0, {
		field_id("item_application_prototypeid", N),
		field_id("application_prototypeid", N),
		field_id("itemid", N),
		{}
	}, nullptr};

// Ties an application to the prototype named in the row. Both foreign keys cascade, so the row
// goes when either side is deleted. Its two indexes are not unique, so an application may have
// rows for several prototypes.
static const vrl_db_table_t table_application_discovery = {
	"application_discovery", "application_discoveryid", 0, {
		field_id("application_discoveryid", N),
		field_id("applicationid", N),
		field_id("application_prototypeid", N),
		field_char("name", 255, "", N),
		field_int("lastcheck", "0", N),
		field_int("ts_delete", "0", N),
		{}
	}, nullptr};

// The operation's id is the key of the table and also its foreign key (2050054), so an operation
// has at most one row here, which is deleted with it.
static const vrl_db_table_t table_opinventory = {"opinventory", "operationid", 0, {
		field_id("operationid", N),
		field_int("inventory_mode", "0", N),
		{}
	}, nullptr};

// The column order matters: the inserts of 2050075 and 2050076 list no column names and give 12
// values by position, so the eighth, 1F2C33 for blue-theme, lands in textcolor. Adding or moving a
// column here means changing both inserts. The previous table of this name is dropped by 2050072
// just before this one is created.
static const vrl_db_table_t table_graph_theme = {"graph_theme", "graphthemeid", 0, {
		field_id("graphthemeid", N),
		field_char("theme", 64, "", N),
		field_char("backgroundcolor", 6, "", N),
		field_char("graphcolor", 6, "", N),
		field_char("gridcolor", 6, "", N),
		field_char("maingridcolor", 6, "", N),
		field_char("gridbordercolor", 6, "", N),
		field_char("textcolor", 6, "", N),
		field_char("highlightcolor", 6, "", N),
		field_char("leftpercentilecolor", 6, "", N),
		field_char("rightpercentilecolor", 6, "", N),
		field_char("nonworktimecolor", 6, "", N),
		{}
	}, nullptr};

static const vrl_db_table_t table_sysmap_user = {"sysmap_user", "sysmapuserid", 0, {
		field_id("sysmapuserid", N),
		field_id("sysmapid", N),
		field_id("userid", N),
		field_int("permission", "2", N),
		{}
	}, nullptr};

// The counterpart of sysmap_user for user groups, with a unique index on map and group (2050087)
// and cascading keys to both.
static const vrl_db_table_t table_sysmap_usrgrp = {"sysmap_usrgrp", "sysmapusrgrpid", 0, {
		field_id("sysmapusrgrpid", N),
		field_id("sysmapid", N),
		field_id("usrgrpid", N),
		field_int("permission", "2", N),
		{}
	}, nullptr};

// A screen and a user form a unique pair (2050098), and the row disappears with either of them.
// The permission default matches that of the other sharing tables.
static const vrl_db_table_t table_screen_user = {"screen_user", "screenuserid", 0, {
		field_id("screenuserid", N),
		field_id("screenid", N),
		field_id("userid", N),
		field_int("permission", "2", N),
		{}
	}, nullptr};

// Shares a screen with a whole user group; 2050102 to 2050104 add the unique pair and the two
// cascading keys once the table exists.
static const vrl_db_table_t table_screen_usrgrp = {"screen_usrgrp", "screenusrgrpid", 0, {
		field_id("screenusrgrpid", N),
		field_id("screenid", N),
		field_id("usrgrpid", N),
		field_int("permission", "2", N),
		{}
	}, nullptr};

// Follows the same pattern for slide shows: 2050113 makes the pair unique, and 2050114 and 2050115
// let the row go with the slide show or the user.
static const vrl_db_table_t table_slideshow_user = {"slideshow_user", "slideshowuserid", 0, {
		field_id("slideshowuserid", N),
		field_id("slideshowid", N),
		field_id("userid", N),
		field_int("permission", "2", N),
		{}
	}, nullptr};

// Group shares of slide shows. The referenced tables slideshows and usrgrp are not created by this
// series, so they must already exist when 2050118 and 2050119 run.
static const vrl_db_table_t table_slideshow_usrgrp = {"slideshow_usrgrp", "slideshowusrgrpid", 0, {
		field_id("slideshowusrgrpid", N),
		field_id("slideshowid", N),
		field_id("usrgrpid", N),
		field_int("permission", "2", N),
		{}
	}, nullptr};

// Versions ascend, with gaps, up to the empty row of patch_end(). Later rows build on earlier
// ones: 2050105 renames the meta column added by 2050004 to flags, and 2050106 then turns its
// value 1 into 3. The private columns are added with default 1, which existing rows receive too,
// so 2050120 to 2050122 reset those to 0 and only later rows start with 1. The extern declaration
// in the header gives this const array external linkage; without it the array would be local to
// this file.
const vrl_dbpatch_t vrl_dbpatches_2050[] = {
	patch_set_default(2050000, MANDATORY, "httptest", field_char("agent", 255, "Vorlan", N)),
	patch_function(2050001, MANDATORY, DBpatch_2050001),
	patch_add_field(2050002, MANDATORY, "proxy_history", field_uint("lastlogsize", "0", N)),
	patch_add_field(2050003, MANDATORY, "proxy_history", field_int("mtime", "0", N)),
	patch_add_field(2050004, MANDATORY, "proxy_history", field_int("meta", "0", N)),
	patch_drop_index(2050005, OPTIONAL, "triggers", "triggers_2"),
	patch_create_index(2050006, OPTIONAL, "triggers", "triggers_2", "value,lastchange", 0),
	patch_modify_field(2050007, MANDATORY, "hosts", field_char("error", 2048, "", N)),
	patch_modify_field(2050008, MANDATORY, "hosts", field_char("ipmi_error", 2048, "", N)),
	patch_modify_field(2050009, MANDATORY, "hosts", field_char("snmp_error", 2048, "", N)),
	patch_modify_field(2050010, MANDATORY, "hosts", field_char("jmx_error", 2048, "", N)),
	patch_sql(2050011, MANDATORY, "update items set trends=0 where value_type in (1,2,4)"),
	patch_function(2050012, MANDATORY, DBpatch_2050012),
	patch_drop_table(2050013, OPTIONAL, "user_history"),
	patch_sql(2050014, MANDATORY,
			"update config set default_theme=case when default_theme in ('classic',"
			" 'originalblue') then 'blue-theme' else 'dark-theme' end"),
	patch_sql(2050015, MANDATORY,
			"update users set theme=case when theme in ('classic', 'originalblue') then"
			" 'blue-theme' else 'dark-theme' end where theme<>'default'"),
	patch_add_field(2050019, MANDATORY, "media_type", field_int("smtp_port", "25", N)),
	patch_add_field(2050020, MANDATORY, "media_type", field_int("smtp_security", "0", N)),
	patch_add_field(2050021, MANDATORY, "media_type", field_int("smtp_verify_peer", "0", N)),
	patch_add_field(2050022, MANDATORY, "media_type", field_int("smtp_verify_host", "0", N)),
	patch_add_field(2050023, MANDATORY, "media_type", field_int("smtp_authentication", "0", N)),
	patch_set_default(2050029, MANDATORY, "config", field_char("default_theme", 128, "blue-theme", N)),
	patch_create_table(2050030, MANDATORY, &table_application_prototype),
	patch_create_index(2050031, MANDATORY, "application_prototype", "application_prototype_1", "itemid", 0),
	patch_create_index(2050032, MANDATORY, "application_prototype",
			"application_prototype_2", "templateid", 0),
	patch_add_foreign_key(2050033, MANDATORY, "application_prototype",
			1, field_ref("itemid", "items", "itemid", CASCADE)),
	patch_add_foreign_key(2050034, MANDATORY, "application_prototype",
			2, field_ref("templateid", "application_prototype", "application_prototypeid", CASCADE)),
	patch_create_table(2050035, MANDATORY, &table_item_application_prototype),
	patch_create_index(2050036, MANDATORY, "item_application_prototype",
			"item_application_prototype_1", "application_prototypeid,itemid", 1),
	patch_create_index(2050037, MANDATORY, "item_application_prototype",
			"item_application_prototype_2", "itemid", 0),
	patch_add_foreign_key(2050038, MANDATORY, "item_application_prototype",
			1, field_ref("application_prototypeid", "application_prototype", "application_prototypeid", CASCADE)),
	patch_add_foreign_key(2050039, MANDATORY, "item_application_prototype",
			2, field_ref("itemid", "items", "itemid", CASCADE)),
	patch_create_table(2050040, MANDATORY, &table_application_discovery),
	patch_create_index(2050041, MANDATORY, "application_discovery",
			"application_discovery_1", "applicationid", 0),
	patch_create_index(2050042, MANDATORY, "application_discovery",
			"application_discovery_2", "application_prototypeid", 0),
	patch_add_foreign_key(2050043, MANDATORY, "application_discovery",
			1, field_ref("applicationid", "applications", "applicationid", CASCADE)),
	patch_add_foreign_key(2050044, MANDATORY, "application_discovery",
			2, field_ref("application_prototypeid", "application_prototype", "application_prototypeid", CASCADE)),
	patch_add_field(2050045, MANDATORY, "applications", field_int("flags", "0", N)),
	patch_modify_field(2050051, MANDATORY, "drules", field_char("iprange", 2048, "", N)),
	patch_add_field(2050052, MANDATORY, "config", field_int("default_inventory_mode", "-1", N)),
	patch_create_table(2050053, MANDATORY, &table_opinventory),
	patch_add_foreign_key(2050054, MANDATORY, "opinventory",
			1, field_ref("operationid", "operations", "operationid", CASCADE)),
	patch_function(2050055, MANDATORY, DBpatch_2050055),
	patch_set_default(2050056, MANDATORY, "config", field_char("severity_color_0", 6, "97AAB3", N)),
	patch_set_default(2050057, MANDATORY, "config", field_char("severity_color_1", 6, "7499FF", N)),
	patch_set_default(2050058, MANDATORY, "config", field_char("severity_color_2", 6, "FFC859", N)),
	patch_set_default(2050059, MANDATORY, "config", field_char("severity_color_3", 6, "FFA059", N)),
	patch_set_default(2050060, MANDATORY, "config", field_char("severity_color_4", 6, "E97659", N)),
	patch_set_default(2050061, MANDATORY, "config", field_char("severity_color_5", 6, "E45959", N)),
	patch_add_field(2050062, MANDATORY, "media_type", field_char("exec_params", 255, "", N)),
	patch_sql(2050063, MANDATORY,
			"update media_type set exec_params='{ALERT.SENDTO}\n{ALERT.SUBJECT}\n{ALERT.MESSAGE}\n' where type=1"),
	patch_add_field(2050064, MANDATORY, "hosts", field_int("tls_connect", "1", N)),
	patch_add_field(2050065, MANDATORY, "hosts", field_int("tls_accept", "1", N)),
	patch_add_field(2050066, MANDATORY, "hosts", field_char("tls_issuer", 1024, "", N)),
	patch_add_field(2050067, MANDATORY, "hosts", field_char("tls_subject", 1024, "", N)),
	patch_add_field(2050068, MANDATORY, "hosts", field_char("tls_psk_identity", 128, "", N)),
	patch_add_field(2050069, MANDATORY, "hosts", field_char("tls_psk", 512, "", N)),
	patch_modify_field(2050070, MANDATORY, "globalmacro", field_char("macro", 255, "", N)),
	patch_modify_field(2050071, MANDATORY, "hostmacro", field_char("macro", 255, "", N)),
	patch_drop_table(2050072, MANDATORY, "graph_theme"),
	patch_create_table(2050073, MANDATORY, &table_graph_theme),
	patch_create_index(2050074, MANDATORY, "graph_theme", "graph_theme_1", "theme", 1),
	patch_sql(2050075, MANDATORY,
			"insert into graph_theme values"
			" (1,'blue-theme','FFFFFF','FFFFFF','CCD5D9','ACBBC2','ACBBC2','1F2C33','E33734','429E47','E33734','EBEBEB')"),
	patch_sql(2050076, MANDATORY,
			"insert into graph_theme values"
			" (2,'dark-theme','2B2B2B','2B2B2B','454545','4F4F4F','4F4F4F','F2F2F2','E45959','59DB8F','E45959','333333')"),
	patch_add_field(2050077, MANDATORY, "sysmaps", field_id("userid", 0)),
	patch_function(2050078, MANDATORY, DBpatch_2050078),
	patch_set_not_null(2050079, MANDATORY, "sysmaps", field_id("userid", N)),
	patch_add_foreign_key(2050080, MANDATORY, "sysmaps", 3, field_ref("userid", "users", "userid", 0)),
	patch_add_field(2050081, MANDATORY, "sysmaps", field_int("private", "1", N)),
	patch_create_table(2050082, MANDATORY, &table_sysmap_user),
	patch_create_index(2050083, MANDATORY, "sysmap_user", "sysmap_user_1", "sysmapid,userid", 1),
	patch_add_foreign_key(2050084, MANDATORY, "sysmap_user",
			1, field_ref("sysmapid", "sysmaps", "sysmapid", CASCADE)),
	patch_add_foreign_key(2050085, MANDATORY, "sysmap_user",
			2, field_ref("userid", "users", "userid", CASCADE)),
	patch_create_table(2050086, MANDATORY, &table_sysmap_usrgrp),
	patch_create_index(2050087, MANDATORY, "sysmap_usrgrp", "sysmap_usrgrp_1", "sysmapid,usrgrpid", 1),
	patch_add_foreign_key(2050088, MANDATORY, "sysmap_usrgrp",
			1, field_ref("sysmapid", "sysmaps", "sysmapid", CASCADE)),
	patch_add_foreign_key(2050089, MANDATORY, "sysmap_usrgrp",
			2, field_ref("usrgrpid", "usrgrp", "usrgrpid", CASCADE)),
	patch_profiles(2050090, MANDATORY),
	patch_profiles(2050091, MANDATORY),
	patch_function(2050092, MANDATORY, DBpatch_2050092),
	patch_add_field(2050093, MANDATORY, "screens", field_id("userid", 0)),
	patch_sql(2050094, MANDATORY,
			"update screens set userid=(select min(userid) from users where type=3) where"
			" templateid is null"),
	patch_add_foreign_key(2050095, MANDATORY, "screens", 3, field_ref("userid", "users", "userid", 0)),
	patch_add_field(2050096, MANDATORY, "screens", field_int("private", "1", N)),
	patch_create_table(2050097, MANDATORY, &table_screen_user),
	patch_create_index(2050098, MANDATORY, "screen_user", "screen_user_1", "screenid,userid", 1),
	patch_add_foreign_key(2050099, MANDATORY, "screen_user",
			1, field_ref("screenid", "screens", "screenid", CASCADE)),
	patch_add_foreign_key(2050100, MANDATORY, "screen_user",
			2, field_ref("userid", "users", "userid", CASCADE)),
	patch_create_table(2050101, MANDATORY, &table_screen_usrgrp),
	patch_create_index(2050102, MANDATORY, "screen_usrgrp", "screen_usrgrp_1", "screenid,usrgrpid", 1),
	patch_add_foreign_key(2050103, MANDATORY, "screen_usrgrp",
			1, field_ref("screenid", "screens", "screenid", CASCADE)),
	patch_add_foreign_key(2050104, MANDATORY, "screen_usrgrp",
			2, field_ref("usrgrpid", "usrgrp", "usrgrpid", CASCADE)),
	patch_rename_field(2050105, MANDATORY, "proxy_history", "meta", field_int("flags", "0", N)),
	patch_sql(2050106, MANDATORY, "update proxy_history set flags=3 where flags=1"),
	patch_add_field(2050107, MANDATORY, "slideshows", field_id("userid", 0)),
	patch_function(2050108, MANDATORY, DBpatch_2050108),
	patch_set_not_null(2050109, MANDATORY, "slideshows", field_id("userid", N)),
	patch_add_foreign_key(2050110, MANDATORY, "slideshows", 3, field_ref("userid", "users", "userid", 0)),
	patch_add_field(2050111, MANDATORY, "slideshows", field_int("private", "1", N)),
	patch_create_table(2050112, MANDATORY, &table_slideshow_user),
	patch_create_index(2050113, MANDATORY, "slideshow_user", "slideshow_user_1", "slideshowid,userid", 1),
	patch_add_foreign_key(2050114, MANDATORY, "slideshow_user",
			1, field_ref("slideshowid", "slideshows", "slideshowid", CASCADE)),
	patch_add_foreign_key(2050115, MANDATORY, "slideshow_user",
			2, field_ref("userid", "users", "userid", CASCADE)),
	patch_create_table(2050116, MANDATORY, &table_slideshow_usrgrp),
	patch_create_index(2050117, MANDATORY, "slideshow_usrgrp",
			"slideshow_usrgrp_1", "slideshowid,usrgrpid", 1),
	patch_add_foreign_key(2050118, MANDATORY, "slideshow_usrgrp",
			1, field_ref("slideshowid", "slideshows", "slideshowid", CASCADE)),
	patch_add_foreign_key(2050119, MANDATORY, "slideshow_usrgrp",
			2, field_ref("usrgrpid", "usrgrp", "usrgrpid", CASCADE)),
	patch_sql(2050120, MANDATORY, "update sysmaps set private=0"),
	patch_sql(2050121, MANDATORY, "update screens set private=0"),
	patch_sql(2050122, MANDATORY, "update slideshows set private=0"),
	patch_end()
};

// The single row names no table, function or SQL; it only carries the version number 3000000,
// marked mandatory, so that the series has a version to record without any change to the schema.
const vrl_dbpatch_t vrl_dbpatches_3000[] = {
	patch_noop(3000000, MANDATORY),
	patch_end()
};
