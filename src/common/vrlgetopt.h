// The command-line option scanner of the server's entry: short option groups and long
// options in the manner of getopt_long, with exact long names (no abbreviations) and the
// program's own messages on standard error.  Set vrl_optind to 0 to scan a new vector.
#pragma once

/* the argument of the option just returned, null if none */
extern char *vrl_optarg;
/* index of the next element to scan; 0 before the first call */
extern int vrl_optind;
/* print messages when not 0 (initially 1) */
extern int vrl_opterr;
/* the offending option character after an error */
extern int vrl_optopt;

/* one row of the long-option table; a row with a null name ends it */
struct vrl_option
{
	const char *name;
	int has_arg;	/* 0 none, 1 required, 2 optional (attached with "=" only) */
	int *flag;	/* when not null, val is stored here and 0 is returned */
	int val;
};

typedef struct vrl_option vrl_option_t;

#define vrl_no_argument 0
#define vrl_required_argument 1
#define vrl_optional_argument 2

/*
 * Returns the option character (for a long option its val, or 0 after storing val
 * through flag), 1 for a non-option argument when optstring begins with "-", 0 after
 * an error has been reported (":" instead when the option letters begin with ":" and an
 * argument is missing), and -1 when no options are left.  In the default (permute)
 * order the skipped non-option arguments are moved behind the options, so that
 * vrl_optind then points at the first of them.
 */
int vrl_getopt_long(int argc, char **argv, const char *optstring, const vrl_option_t *longopts, int *longindex);

#define vrl_getopt(argc, argv, optstring) vrl_getopt_long(argc, argv, optstring, nullptr, nullptr)
