// The database version check of the start-up: reads the version table, refuses a
// database that is too old or belongs to a newer server, and brings an older database up
// to date by running the pending upgrade patches in order, one transaction each.  Called
// once by the main process before the caches are loaded and the workers are forked.
#pragma once

/* one upgrade patch: applied to databases whose optional version is below version */
typedef struct
{
	int (*function)(void);
	int version;          /* 0 in the row that ends a table */
	int duplicates;       /* the version that made the same change in another series, or 0 */
	unsigned char mandatory;
}
vrl_dbpatch_t;

/* one release series of patches; the list ends with a row whose patches is null */
typedef struct
{
	const vrl_dbpatch_t *patches;
	const char *description;
}
vrl_dbversion_t;

/* the version of a 2.0 database, the oldest that can be upgraded */
#define VRL_DB_VERSION_2_0 2010000

/* the version the compiled-in schema table describes */
#define VRL_DB_VERSION_REQUIRED 3000000

/* SUCCEED when the database has the required version, upgraded if need be */
int DBcheck_version(void);

/* the same check against another patch list (the upgrade tests use small ones) */
int DBcheck_version_list(const vrl_dbversion_t *list);

/* the mandatory version a patch list requires */
int DBget_required_version(const vrl_dbversion_t *list);
