// The JSON validator: a recursive-descent check that a received text is exactly one JSON
// object followed by nothing but blanks, with a message that points at the offending
// place.  The JSON reader (common/json.h) validates every text once when it opens it and
// measures single values with json_parse_value().
#pragma once

#include <cstddef>

/* deepest nesting of arrays and objects that a received text may have */
#define VRL_JSON_MAX_DEPTH 128

/* length of the object (leading blanks included, through its closing brace), 0 when invalid */
size_t vrl_json_validate(const char *start, char **error);

/* length of one value at start, leading blanks included; 0 when invalid */
size_t json_parse_value(const char *start, char **error);

size_t json_parse_object(const char *start, char **error);
size_t json_parse_string(const char *start, char **error);
size_t json_parse_literal(const char *start, const char *text, char **error);
size_t json_error(const char *message, const char *ptr, char **error);
