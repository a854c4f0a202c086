// The records of the host stage of discovery, shared by the making and matching of hosts
// and groups (lld_host.cpp) and their interfaces, links and saving (lld_host_save.cpp).
#pragma once

#include "common/common.h"

#include <string>
#include <vector>

/* lld_host_t.flags */
#define VRL_FLAG_LLD_HOST_DISCOVERED 0x0001
#define VRL_FLAG_LLD_HOST_UPDATE_HOST 0x0002
#define VRL_FLAG_LLD_HOST_UPDATE_NAME 0x0004
#define VRL_FLAG_LLD_HOST_UPDATE_PROXY 0x0008
#define VRL_FLAG_LLD_HOST_UPDATE_IPMI_AUTH 0x0010
#define VRL_FLAG_LLD_HOST_UPDATE_IPMI_PRIV 0x0020
#define VRL_FLAG_LLD_HOST_UPDATE_IPMI_USER 0x0040
#define VRL_FLAG_LLD_HOST_UPDATE_IPMI_PASS 0x0080
#define VRL_FLAG_LLD_HOST_UPDATE_TLS_CONNECT 0x0100
#define VRL_FLAG_LLD_HOST_UPDATE_TLS_ACCEPT 0x0200
#define VRL_FLAG_LLD_HOST_UPDATE_TLS_ISSUER 0x0400
#define VRL_FLAG_LLD_HOST_UPDATE_TLS_SUBJECT 0x0800
#define VRL_FLAG_LLD_HOST_UPDATE_TLS_PSK_IDENTITY 0x1000
#define VRL_FLAG_LLD_HOST_UPDATE_TLS_PSK 0x2000
#define VRL_FLAG_LLD_HOST_UPDATE                                                                       \
	(VRL_FLAG_LLD_HOST_UPDATE_HOST | VRL_FLAG_LLD_HOST_UPDATE_NAME | VRL_FLAG_LLD_HOST_UPDATE_PROXY |    \
	VRL_FLAG_LLD_HOST_UPDATE_IPMI_AUTH | VRL_FLAG_LLD_HOST_UPDATE_IPMI_PRIV |                             \
	VRL_FLAG_LLD_HOST_UPDATE_IPMI_USER | VRL_FLAG_LLD_HOST_UPDATE_IPMI_PASS |                             \
	VRL_FLAG_LLD_HOST_UPDATE_TLS_CONNECT | VRL_FLAG_LLD_HOST_UPDATE_TLS_ACCEPT |                          \
	VRL_FLAG_LLD_HOST_UPDATE_TLS_ISSUER | VRL_FLAG_LLD_HOST_UPDATE_TLS_SUBJECT |                          \
	VRL_FLAG_LLD_HOST_UPDATE_TLS_PSK_IDENTITY | VRL_FLAG_LLD_HOST_UPDATE_TLS_PSK)

/* lld_group_t.flags */
#define VRL_FLAG_LLD_GROUP_DISCOVERED 0x01
#define VRL_FLAG_LLD_GROUP_UPDATE_NAME 0x02

/* lld_interface_t.flags */
#define VRL_FLAG_LLD_INTERFACE_UPDATE_TYPE 0x01
#define VRL_FLAG_LLD_INTERFACE_UPDATE_MAIN 0x02
#define VRL_FLAG_LLD_INTERFACE_UPDATE_USEIP 0x04
#define VRL_FLAG_LLD_INTERFACE_UPDATE_IP 0x08
#define VRL_FLAG_LLD_INTERFACE_UPDATE_DNS 0x10
#define VRL_FLAG_LLD_INTERFACE_UPDATE_PORT 0x20
#define VRL_FLAG_LLD_INTERFACE_UPDATE_BULK 0x40
#define VRL_FLAG_LLD_INTERFACE_UPDATE 0x7f
#define VRL_FLAG_LLD_INTERFACE_REMOVE 0x80

/* an interface of a discovered host: a copy of a parent host's interface, or one of the
 * host's own that no parent interface stands for any more */
struct lld_interface_t
{
	uint64_t interfaceid;        /* 0 for one to create */
	uint64_t parent_interfaceid; /* 0 for none */
	std::string ip;
	std::string dns;
	std::string port;
	unsigned char main;
	unsigned char main_orig;
	unsigned char type;
	unsigned char type_orig;
	unsigned char useip;
	unsigned char bulk;
	uint64_t flags;
};

struct lld_hostmacro_t
{
	uint64_t hostmacroid; /* 0 for one to create */
	std::string macro;
	std::string value;
};

struct lld_host_t
{
	uint64_t hostid; /* 0 for one to create */
	std::vector<uint64_t> new_groupids;
	std::vector<uint64_t> lnk_templateids;
	std::vector<uint64_t> del_templateids;
	std::vector<lld_hostmacro_t> new_hostmacros;
	std::vector<lld_interface_t> interfaces;
	std::string host_proto; /* the pattern the host was made from */
	std::string host;
	std::string host_orig;
	std::string name;
	std::string name_orig;
	int lastcheck;
	int ts_delete;
	uint64_t flags;
	signed char inventory_mode; /* -1 without an inventory row */
};

struct lld_group_t
{
	uint64_t groupid; /* 0 for one to create */
	uint64_t group_prototypeid;
	std::vector<lld_host_t *> hosts; /* not owned */
	std::string name_proto;
	std::string name;
	std::string name_orig;
	int lastcheck;
	int ts_delete;
	uint64_t flags;
};

struct lld_group_prototype_t
{
	uint64_t group_prototypeid;
	std::string name;
};

/* the settings discovered hosts take from the host of the rule */
struct lld_parent_t
{
	uint64_t proxy_hostid;
	signed char ipmi_authtype;
	unsigned char ipmi_privilege;
	std::string ipmi_username;
	std::string ipmi_password;
	unsigned char tls_connect;
	unsigned char tls_accept;
	std::string tls_issuer;
	std::string tls_subject;
	std::string tls_psk_identity;
	std::string tls_psk;
	std::vector<lld_interface_t> interfaces;
	std::vector<lld_hostmacro_t> hostmacros;
};

/* a host prototype of the rule */
struct lld_host_prototype_t
{
	uint64_t hostid;
	std::string host;
	std::string name;
	unsigned char status;
	signed char inventory_mode; /* -1: inventory disabled */
};

/* what one host prototype's hosts need besides their records */
struct lld_host_links_t
{
	std::vector<uint64_t> groupids; /* the prototype's fixed groups, sorted */
	std::vector<uint64_t> del_hostgroupids;
	std::vector<uint64_t> del_hostmacroids;
};

/* the hosts (sorted by id) and groups are the ones of one prototype */
void lld_interfaces_get(uint64_t lld_ruleid, std::vector<lld_interface_t> &interfaces);
void lld_interfaces_make(const std::vector<lld_interface_t> &parent_interfaces, std::vector<lld_host_t *> &hosts);
void lld_interfaces_validate(std::vector<lld_host_t *> &hosts, char **error);
void lld_hostgroups_make(const std::vector<uint64_t> &groupids, std::vector<lld_host_t *> &hosts,
		const std::vector<lld_group_t *> &groups, std::vector<uint64_t> &del_hostgroupids);
void lld_templates_make(uint64_t parent_hostid, std::vector<lld_host_t *> &hosts);
void lld_hostmacros_make(const std::vector<lld_hostmacro_t> &hostmacros, std::vector<lld_host_t *> &hosts,
		std::vector<uint64_t> &del_hostmacroids);
/* FAIL when the groups could not be written: the new ones are then left out */
int lld_groups_save(std::vector<lld_group_t *> &groups, const std::vector<lld_group_prototype_t> &group_prototypes);
/* FAIL when the hosts could not be written: the new ones then have no id */
int lld_hosts_save(const lld_host_prototype_t *prototype, std::vector<lld_host_t *> &hosts,
		const lld_parent_t *parent, lld_host_links_t &links);
void lld_templates_link(const std::vector<lld_host_t *> &hosts, char **error);
