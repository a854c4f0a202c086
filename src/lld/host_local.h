// What the steps of template linking share: the copy of template items, triggers, graphs,
// web scenarios and host prototypes that DBcopy_template_elements runs in order, the
// graph item lists compared by key, the host's main interfaces by type and the link
// failure text.
#pragma once

#include "common/common.h"
#include "common/algodefs.h"

#include <string>
#include <vector>

/* the host's main interfaces, one slot per interface type agent, SNMP, IPMI and JMX (the
 * type less one), 0 where the host has none */
#define VRL_MAIN_INTERFACE_SLOTS 4

/* the host's link rows to the templates, and the items, item prototypes and discovery
 * rules of the templates with their conditions, applications (when the templates have
 * some) and prototype links, bound to the host's main interfaces (the slots above); FAIL
 * when no ids could be reserved for the rows */
int DBcopy_template_items(uint64_t hostid, const vrl_vector_uint64_t *templateids, const uint64_t *interfaceids,
		bool applications);

/* SUCCEED, or FAIL with the reason in error when a trigger uses an item key the host
 * does not have */
int DBcopy_template_triggers(uint64_t hostid, const vrl_vector_uint64_t *templateids, std::string &error);
void DBcopy_template_graphs(uint64_t hostid, const vrl_vector_uint64_t *templateids);
void DBcopy_template_httptests(uint64_t hostid, const vrl_vector_uint64_t *templateids);

void DBcopy_template_host_prototypes(uint64_t hostid, const vrl_vector_uint64_t *templateids);

/* one item of a graph with its drawing attributes and its item's key and flags */
struct vrl_graph_item_t
{
	uint64_t gitemid;
	uint64_t itemid;
	std::string key;
	int drawtype;
	int sortorder;
	std::string color;
	int yaxisside;
	int calc_fnc;
	int type;
	unsigned char flags;
};

/* the rows of a select of gitemid, itemid, key, drawtype, sortorder, color, yaxisside,
 * calc_fnc, type and flags, in the order returned */
void DBget_graphitems(const char *sql, std::vector<vrl_graph_item_t> &items);

/* SUCCEED when both lists hold the same keys in the same order */
int DBcmp_graphitems(const std::vector<vrl_graph_item_t> &items1, const std::vector<vrl_graph_item_t> &items2);

/* the host's item with the key of the template item, 0 when there is none */
uint64_t DBget_same_itemid(uint64_t hostid, uint64_t templateid);
