// The result of one check (vrl_result_t) with its conversions between received text and
// values: the checks fill results, the history cache takes values from them, the metric
// registry (collect/sysinfo.h) hands them back.  The parsed item key a check works with
// (vrl_request_t) comes with common/key.h, included here.
#pragma once

#include "common/key.h"

#include <cstddef>
#include <cstdint>

/******************************************************************************
 * check results                                                              *
 ******************************************************************************/

/* the value of a log item */
typedef struct
{
	char *value;
	char *source; /* null when the line has none */
	int timestamp;
	int severity;
	int logeventid;
} vrl_log_t;

/* which members of a vrl_result_t are valid */
#define VRL_RESULT_UINT64 0x01
#define VRL_RESULT_DBL 0x02
#define VRL_RESULT_STR 0x04
#define VRL_RESULT_TEXT 0x08
#define VRL_RESULT_LOG 0x10
#define VRL_RESULT_MSG 0x20
#define VRL_RESULT_META 0x40

/* the bits of the value representations */
#define VRL_RESULT_VALUES (VRL_RESULT_UINT64 | VRL_RESULT_DBL | VRL_RESULT_STR | VRL_RESULT_TEXT | VRL_RESULT_LOG)

/*
 * The outcome of one check.  It may hold several representations of one value at once;
 * the type bits say which members are valid.  str, text, msg and log are owned by the
 * record.  A record with VRL_RESULT_MSG set is an error report.
 */
struct vrl_result_t
{
	uint64_t lastlogsize;
	uint64_t ui64;
	double dbl;
	char *str;
	char *text;
	char *msg;
	vrl_log_t *log;
	unsigned int type;
	int mtime;
};

#define ISSET_UI64(res) (0 != ((res)->type & VRL_RESULT_UINT64))
#define ISSET_DBL(res) (0 != ((res)->type & VRL_RESULT_DBL))
#define ISSET_STR(res) (0 != ((res)->type & VRL_RESULT_STR))
#define ISSET_TEXT(res) (0 != ((res)->type & VRL_RESULT_TEXT))
#define ISSET_LOG(res) (0 != ((res)->type & VRL_RESULT_LOG))
#define ISSET_MSG(res) (0 != ((res)->type & VRL_RESULT_MSG))
#define ISSET_META(res) (0 != ((res)->type & VRL_RESULT_META))
#define ISSET_VALUE(res) (0 != ((res)->type & VRL_RESULT_VALUES))

/* a handler stores a value: the member takes the value (texts are handed over) and its bit is set */
#define SET_UI64_RESULT(res, val) ((res)->type |= VRL_RESULT_UINT64, (res)->ui64 = (uint64_t)(val))
#define SET_DBL_RESULT(res, val) ((res)->type |= VRL_RESULT_DBL, (res)->dbl = (double)(val))
#define SET_STR_RESULT(res, val) ((res)->type |= VRL_RESULT_STR, (res)->str = (char *)(val))
#define SET_TEXT_RESULT(res, val) ((res)->type |= VRL_RESULT_TEXT, (res)->text = (char *)(val))
#define SET_LOG_RESULT(res, val) ((res)->type |= VRL_RESULT_LOG, (res)->log = (vrl_log_t *)(val))
#define SET_MSG_RESULT(res, val) ((res)->type |= VRL_RESULT_MSG, (res)->msg = (char *)(val))

/* init_result() empties a result; free_result() frees the values and the message it holds
 * (the log position stays); set_result_meta() stores a log item's position and file time;
 * vrl_log_free() frees a log value. */
void init_result(struct vrl_result_t *result);
void free_result(struct vrl_result_t *result);
void set_result_meta(struct vrl_result_t *result, uint64_t lastlogsize, int mtime);
void vrl_log_free(vrl_log_t *log);

/* converts the received text (changed in place) into the item's value type; FAIL with
 * the message in result->msg */
int set_result_type(struct vrl_result_t *result, int value_type, int data_type, char *c);

/* the member of the representation type_bit, converted from one that is present and kept
 * in the record; for VRL_RESULT_LOG the log record itself (vrl_log_t *), for the others a
 * pointer to the member; null when no conversion is possible */
void *get_result_value_by_type(struct vrl_result_t *result, int type_bit);

/* what a check handler answers (the metric handlers of collect/sysinfo.h, the VMware
 * checks): it stored a value in the result, or it did not */
#define SYSINFO_SUCCEED 0
#define SYSINFO_FAIL 1
