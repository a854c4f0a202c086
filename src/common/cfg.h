// The configuration-file parser: "parameter=value" lines read into the variables of a
// caller's parameter table, with range checks of numbers (K, M, G, T suffixes), nested
// "Include" of files, directories and name patterns, and a final mandatory check.  Every
// error is reported on standard error and ends the program with status 1.
#pragma once

#include <cstdint>

#define VRL_CFG_TYPE_INT 0		/* int */
#define VRL_CFG_TYPE_STRING 1		/* char *, heap, replaced by a later occurrence */
#define VRL_CFG_TYPE_MULTISTRING 2	/* char **, null-terminated, every occurrence appended */
#define VRL_CFG_TYPE_UINT64 3		/* uint64_t */
#define VRL_CFG_TYPE_STRING_LIST 4	/* char *, heap, a comma list with blanks around commas removed */

#define VRL_CFG_FILE_REQUIRED 0
#define VRL_CFG_FILE_OPTIONAL 1

#define VRL_CFG_NOT_STRICT 0
#define VRL_CFG_STRICT 1

#define VRL_CFG_LTRIM_CHARS "\t "
#define VRL_CFG_RTRIM_CHARS VRL_CFG_LTRIM_CHARS "\r\n"
/* longest line, without its line end */
#define VRL_CFG_MAX_LINE_LEN 2048
/* files read at most one inside the other, counting the top-level file */
#define VRL_CFG_MAX_INCLUDE_DEPTH 10

/* one row of a parameter table; the table ends with a row whose parameter is null */
typedef struct
{
	const char *parameter;
	void *variable;
	int type;
	int mandatory;
	uint64_t min;
	uint64_t max;	/* 0: no upper limit (an int still has to fit an int) */
} vrl_cfg_line_t;

/*
 * Reads the file into the table's variables, which must hold their defaults already
 * (a string null, a multi-string an empty array).  Returns SUCCEED when the file was
 * read and the mandatory check passed, or when an optional file does not exist; every
 * error ends the program with status 1 after its message.
 */
int parse_cfg_file(const char *cfg_file, vrl_cfg_line_t *cfg, int optional, int strict);

/* the name test of "Include" patterns: "*" matches any run, other characters themselves */
int cfg_match_pattern(const char *name, const char *pattern);
