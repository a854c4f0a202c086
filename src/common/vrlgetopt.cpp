// Command-line option scanner used by the server's main: short option groups with
// required or optional arguments, exact long options with "=" (or "#") arguments,
// and the three orderings (permute, stop at the first non-option, return in order).
// Messages go to standard error with the program name and process id.
#include "common/common.h"
#include "common/vrlgetopt.h"

#include <algorithm>

char *vrl_optarg = nullptr;
int vrl_optind = 0;
int vrl_opterr = 1;
int vrl_optopt = '?';

enum scan_ordering
{
	REQUIRE_ORDER,
	PERMUTE,
	RETURN_IN_ORDER
};

/* position inside a group of short options; null or empty: take the next element */
static char *nextchar = nullptr;
static scan_ordering ordering = PERMUTE;
/* the block of non-option elements already skipped: [first_nonopt, last_nonopt) */
static int first_nonopt = 1, last_nonopt = 1;

static int is_nonoption(const char *arg)
{
	return '-' != arg[0] || '\0' == arg[1];
}

/* moves the skipped non-options behind the options scanned since, keeping both orders */
static void exchange(char **argv)
{
	std::rotate(argv + first_nonopt, argv + last_nonopt, argv + vrl_optind);

	first_nonopt += vrl_optind - last_nonopt;
	last_nonopt = vrl_optind;
}

static int scan_long_option(int argc, char **argv, const vrl_option_t *longopts, int *longindex, int colon_mode)
{
	char *name = argv[vrl_optind] + 2, *nameend = name;
	const vrl_option_t *row = nullptr;
	int index = 0;

	while ('\0' != *nameend && '=' != *nameend && '#' != *nameend)
		nameend++;

	for (const vrl_option_t *p = longopts; nullptr != p->name; p++, index++)
	{
		if (strlen(p->name) == (size_t)(nameend - name) && 0 == strncmp(p->name, name, nameend - name))
		{
			row = p;
			break;
		}
	}

	vrl_optind++;
	nextchar = nullptr;

	if (nullptr == row)
	{
		if (0 != vrl_opterr)
			vrl_error("unrecognized option `--%.*s'", (int)(nameend - name), name);

		vrl_optopt = 0;
		return 0;
	}

	if ('\0' != *nameend)
	{
		if (0 == row->has_arg)
		{
			if (0 != vrl_opterr)
				vrl_error("option `--%s' doesn't allow an argument", row->name);

			vrl_optopt = row->val;
			return 0;
		}

		vrl_optarg = nameend + 1;
	}
	else if (1 == row->has_arg)
	{
		if (vrl_optind >= argc)
		{
			if (0 != vrl_opterr)
				vrl_error("option `--%s%s' requires an argument", row->name, "");

			vrl_optopt = row->val;
			return 0 != colon_mode ? ':' : 0;
		}

		vrl_optarg = argv[vrl_optind++];
	}

	if (nullptr != longindex)
		*longindex = index;

	if (nullptr != row->flag)
	{
		*row->flag = row->val;
		return 0;
	}

	return row->val;
}

int vrl_getopt_long(int argc, char **argv, const char *optstring, const vrl_option_t *longopts, int *longindex)
{
	const char *letters = optstring, *spec;
	int colon_mode;
	char c;

	vrl_optarg = nullptr;

	if (0 == vrl_optind)
	{
		vrl_optind = 1;
		first_nonopt = last_nonopt = 1;
		nextchar = nullptr;

		if ('-' == optstring[0])
			ordering = RETURN_IN_ORDER;
		else if ('+' == optstring[0])
			ordering = REQUIRE_ORDER;
		else
			ordering = PERMUTE;
	}

	if ('-' == letters[0] || '+' == letters[0])
		letters++;

	colon_mode = (':' == letters[0]);

	if (nullptr == nextchar || '\0' == *nextchar)
	{
		/* the caller may have moved vrl_optind back */
		if (last_nonopt > vrl_optind)
			last_nonopt = vrl_optind;
		if (first_nonopt > vrl_optind)
			first_nonopt = vrl_optind;

		if (PERMUTE == ordering)
		{
			if (first_nonopt != last_nonopt && last_nonopt != vrl_optind)
				exchange(argv);
			else if (last_nonopt != vrl_optind)
				first_nonopt = vrl_optind;

			while (vrl_optind < argc && is_nonoption(argv[vrl_optind]))
				vrl_optind++;

			last_nonopt = vrl_optind;
		}

		/* "--" ends the options and is consumed; everything after it is a non-option */
		if (vrl_optind != argc && 0 == strcmp(argv[vrl_optind], "--"))
		{
			vrl_optind++;

			if (first_nonopt != last_nonopt && last_nonopt != vrl_optind)
				exchange(argv);
			else if (first_nonopt == last_nonopt)
				first_nonopt = vrl_optind;

			last_nonopt = argc;
			vrl_optind = argc;
		}

		if (vrl_optind == argc)
		{
			if (first_nonopt != last_nonopt)
				vrl_optind = first_nonopt;

			return -1;
		}

		if (is_nonoption(argv[vrl_optind]))
		{
			if (REQUIRE_ORDER == ordering)
				return -1;

			vrl_optarg = argv[vrl_optind++];
			return 1;
		}

		if (nullptr != longopts && '-' == argv[vrl_optind][1])
			return scan_long_option(argc, argv, longopts, longindex, colon_mode);

		nextchar = argv[vrl_optind] + 1;
	}

	c = *nextchar++;
	spec = (':' != c ? strchr(letters, c) : nullptr);

	if ('\0' == *nextchar)
		vrl_optind++;

	if (nullptr == spec)
	{
		if (0 != vrl_opterr)
			vrl_error("invalid option -- %c", c);

		vrl_optopt = c;
		return 0;
	}

	if (':' == spec[1])
	{
		if (':' == spec[2])
		{
			/* an optional argument is only taken from the rest of the element */
			if ('\0' != *nextchar)
			{
				vrl_optarg = nextchar;
				vrl_optind++;
			}
		}
		else if ('\0' != *nextchar)
		{
			vrl_optarg = nextchar;
			vrl_optind++;
		}
		else if (vrl_optind == argc)
		{
			if (0 != vrl_opterr)
				vrl_error("option requires an argument -- %c", c);

			vrl_optopt = c;
			c = (0 != colon_mode ? ':' : 0);
		}
		else
			vrl_optarg = argv[vrl_optind++];

		nextchar = nullptr;
	}

	return c;
}
