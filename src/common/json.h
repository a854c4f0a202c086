// JSON for every exchange of the server: an incremental builder (vrl_json_t) whose text is
// complete and well formed after every call, and an in-place reader (vrl_json_parse_t), a
// window over one object or array of a received text that is validated once when opened
// and then walked element by element.  Used by the response messages, the trapper, the
// proxy exchanges, discovery and the front-end requests.
#pragma once

#include <cstddef>
#include <cstdint>

#define VRL_JSON_STAT_BUF_LEN 4096

#define VRL_JSON_STATUS_FIRST 0
#define VRL_JSON_STATUS_NEXT 1

typedef enum
{
	VRL_JSON_VALUE_UNKNOWN = 0,
	VRL_JSON_VALUE_STRING = 1,
	VRL_JSON_VALUE_NUMBER = 2,
	VRL_JSON_VALUE_ARRAY = 3,
	VRL_JSON_VALUE_OBJECT = 4,
	VRL_JSON_VALUE_NULL = 5
} vrl_json_type_t;

typedef struct
{
	char *buffer;
	char buf_stat[VRL_JSON_STAT_BUF_LEN];
	size_t buffer_allocated;
	size_t buffer_offset;
	size_t buffer_size;
	int status;
	int level;
} vrl_json_t;

typedef struct vrl_json_parse
{
	const char *start;
	const char *end;
} vrl_json_parse_t;

/* builder */
void vrl_json_init(vrl_json_t *j, size_t allocate);
void vrl_json_clean(vrl_json_t *j);
void vrl_json_free(vrl_json_t *j);
void vrl_json_addobject(vrl_json_t *j, const char *name);
void vrl_json_addarray(vrl_json_t *j, const char *name);
void vrl_json_addstring(vrl_json_t *j, const char *name, const char *string, vrl_json_type_t type);
void vrl_json_adduint64(vrl_json_t *j, const char *name, uint64_t value);
int vrl_json_close(vrl_json_t *j);

/* reader: positions point into the caller's text, null means none */
int vrl_json_open(const char *buffer, vrl_json_parse_t *jp);
int vrl_json_brackets_open(const char *p, vrl_json_parse_t *jp);
int vrl_json_brackets_by_name(const vrl_json_parse_t *jp, const char *name, vrl_json_parse_t *out);
const char *vrl_json_next(const vrl_json_parse_t *jp, const char *p);
const char *vrl_json_pair_next(const vrl_json_parse_t *jp, const char *p, char *name, size_t len);
const char *vrl_json_pair_by_name(const vrl_json_parse_t *jp, const char *name);
int vrl_json_value_by_name(const vrl_json_parse_t *jp, const char *name, char *string, size_t len);
int vrl_json_value_by_name_dyn(const vrl_json_parse_t *jp, const char *name, char **string, size_t *string_alloc);
const char *vrl_json_next_value(const vrl_json_parse_t *jp, const char *p, char *string, size_t len, int *is_null);
const char *vrl_json_next_value_dyn(const vrl_json_parse_t *jp, const char *p, char **string, size_t *string_alloc,
		int *is_null);
const char *vrl_json_decodevalue(const char *p, char *string, size_t size, int *is_null);
const char *vrl_json_decodevalue_dyn(const char *p, char **string, size_t *string_alloc, int *is_null);
int vrl_json_count(const vrl_json_parse_t *jp);
int vrl_json_object_is_empty(const vrl_json_parse_t *jp);
vrl_json_type_t __vrl_json_type(const char *p);

/* the last reader or builder error of this process */
const char *vrl_json_strerror(void);
void __vrl_vrl_set_json_strerror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#define vrl_set_json_strerror __vrl_vrl_set_json_strerror
