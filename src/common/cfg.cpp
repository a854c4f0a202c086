// Configuration-file parser used once by the server's main at start-up: reads
// "parameter=value" lines into the variables of the parameter table, follows "Include"
// of files, directories and name patterns up to ten files deep, and checks mandatory
// parameters at the end.  A configuration error never leaves a partly accepted file:
// every error ends the program with status 1 after a message on standard error.
#include "common/common.h"
#include "common/cfg.h"
#include "common/values.h"

#include <climits>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#define CFG_SECRET_MASK "******"

static int __parse_cfg_file(const char *cfg_file, vrl_cfg_line_t *cfg, int level, int optional, int strict);

[[noreturn]] static void cfg_exit(void)
{
	exit(EXIT_FAILURE);
}

/* values that never appear in a log: the database password and any TLS pre-shared key */
static int cfg_is_secret(const char *parameter)
{
	return 0 == strcmp(parameter, "DBPassword") || 0 == strncmp(parameter, "TLSPSK", 6);
}

static const char *cfg_shown_value(const char *parameter, const char *value)
{
	return 0 != cfg_is_secret(parameter) ? CFG_SECRET_MASK : value;
}

int cfg_match_pattern(const char *name, const char *pattern)
{
	const char *star = strchr(pattern, '*'), *last_star;
	size_t name_len = strlen(name), prefix_len, suffix_len;

	if (nullptr == star)
		return 0 == strcmp(name, pattern) ? SUCCEED : FAIL;

	/* the literal before the first "*" begins the name */
	prefix_len = (size_t)(star - pattern);

	if (0 != strncmp(name, pattern, prefix_len))
		return FAIL;

	/* the literal after the last "*" ends it, without overlapping the prefix */
	last_star = strrchr(pattern, '*');
	suffix_len = strlen(last_star + 1);

	if (prefix_len + suffix_len > name_len || 0 != strcmp(name + name_len - suffix_len, last_star + 1))
		return FAIL;

	/* each literal between two stars at its first occurrence after what matched so far */
	std::string_view rest(name + prefix_len, name_len - prefix_len - suffix_len);
	const char *p = star + 1;

	while (p < last_star)
	{
		const char *next = strchr(p, '*');
		std::string_view literal(p, (size_t)(next - p));

		if (!literal.empty())
		{
			size_t pos = rest.find(literal);

			if (std::string_view::npos == pos)
				return FAIL;

			rest = rest.substr(pos + literal.size());
		}

		p = next + 1;
	}

	return SUCCEED;
}

/* "Include": a file, a directory (ending in "/") or a directory with a name pattern */
static void parse_cfg_include(const char *value, vrl_cfg_line_t *cfg, int level, int strict)
{
	const char *star = strchr(value, '*');
	std::string base, pattern;
	bool has_pattern = false;
	struct stat sb;

	if (nullptr != star)
	{
		const char *slash = nullptr;

		if (nullptr != strchr(star, '/'))
		{
			vrl_error("%s: glob pattern should be the last component of the path", value);
			cfg_exit();
		}

		for (const char *p = value; p < star; p++)
		{
			if ('/' == *p)
				slash = p;
		}

		/* a pattern is only taken relative to nothing but the root */
		if (nullptr == slash || '/' != *value)
		{
			vrl_error("%s: path should be absolute", value);
			cfg_exit();
		}

		base.assign(value, (size_t)(slash - value));
		pattern = slash + 1;
		has_pattern = true;
	}
	else
	{
		base = value;

		if (!base.empty() && '/' == base.back())
		{
			pattern = "*";
			has_pattern = true;
		}
	}

	while (!base.empty() && '/' == base.back())
		base.pop_back();

	if (base.empty() && '/' == *value)
		base = "/";

	if (0 != stat(base.c_str(), &sb))
	{
		vrl_error("%s: %s", base.c_str(), strerror(errno));
		cfg_exit();
	}

	if (!S_ISDIR(sb.st_mode))
	{
		if (has_pattern)
		{
			vrl_error("%s: base path is not a directory", value);
			cfg_exit();
		}

		if (SUCCEED != __parse_cfg_file(base.c_str(), cfg, level + 1, VRL_CFG_FILE_REQUIRED, strict))
			cfg_exit();

		return;
	}

	DIR *dir = opendir(base.c_str());
	std::vector<std::string> names;
	struct dirent *entry;

	if (nullptr == dir)
	{
		vrl_error("%s: %s", base.c_str(), strerror(errno));
		cfg_exit();
	}

	while (nullptr != (entry = readdir(dir)))
		names.emplace_back(entry->d_name);

	if (0 != closedir(dir))
	{
		vrl_error("%s: %s", base.c_str(), strerror(errno));
		cfg_exit();
	}

	/* the listing order is not defined: read the files in name order, each once */
	std::sort(names.begin(), names.end());

	for (const std::string &name : names)
	{
		std::string path = ("/" == base ? "" : base) + "/" + name;

		/* only regular files; sub-directories are not descended into */
		if (0 != stat(path.c_str(), &sb) || !S_ISREG(sb.st_mode))
			continue;

		if (SUCCEED != cfg_match_pattern(name.c_str(), pattern.c_str()))
			continue;

		if (SUCCEED != __parse_cfg_file(path.c_str(), cfg, level + 1, VRL_CFG_FILE_REQUIRED, strict))
			cfg_exit();
	}
}

[[noreturn]] static void cfg_wrong_value(const vrl_cfg_line_t *row, const char *cfg_file, int line_no)
{
	vrl_error("wrong value of \"%s\" in config file \"%s\", line %d", row->parameter, cfg_file, line_no);
	cfg_exit();
}

static void cfg_store_value(const vrl_cfg_line_t *row, const char *value, const char *cfg_file, int line_no)
{
	uint64_t number;

	switch (row->type)
	{
		case VRL_CFG_TYPE_INT:
		case VRL_CFG_TYPE_UINT64:
			if (SUCCEED != str2uint64(value, "KMGT", &number) || number < row->min ||
					(0 != row->max && number > row->max))
			{
				cfg_wrong_value(row, cfg_file, line_no);
			}

			/* a value that does not fit the variable is refused, never wrapped */
			if (VRL_CFG_TYPE_INT == row->type)
			{
				if ((uint64_t)INT_MAX < number)
					cfg_wrong_value(row, cfg_file, line_no);

				*(int *)row->variable = (int)number;
			}
			else
				*(uint64_t *)row->variable = number;
			break;
		case VRL_CFG_TYPE_STRING:
			*(char **)row->variable = vrl_strdup(*(char **)row->variable, value);
			break;
		case VRL_CFG_TYPE_STRING_LIST:
		{
			char *list = vrl_strdup(nullptr, value);

			vrl_trim_str_list(list, ',');
			vrl_free(*(char **)row->variable);
			*(char **)row->variable = list;
			break;
		}
		case VRL_CFG_TYPE_MULTISTRING:
			vrl_strarr_add((char ***)row->variable, value);
			break;
		default:
			THIS_SHOULD_NEVER_HAPPEN;
			cfg_exit();
	}
}

static void cfg_check_mandatory(const char *cfg_file, const vrl_cfg_line_t *cfg)
{
	for (const vrl_cfg_line_t *row = cfg; nullptr != row->parameter; row++)
	{
		int missing;

		if (1 != row->mandatory)
			continue;

		switch (row->type)
		{
			case VRL_CFG_TYPE_INT:
				missing = (0 == *(int *)row->variable);
				break;
			case VRL_CFG_TYPE_STRING:
			case VRL_CFG_TYPE_STRING_LIST:
				missing = (nullptr == *(char **)row->variable);
				break;
			default:
				THIS_SHOULD_NEVER_HAPPEN;
				cfg_exit();
		}

		if (0 != missing)
		{
			vrl_error("missing mandatory parameter \"%s\" in config file \"%s\"", row->parameter,
					VRL_NULL2STR(cfg_file));
			cfg_exit();
		}
	}
}

static int __parse_cfg_file(const char *cfg_file, vrl_cfg_line_t *cfg, int level, int optional, int strict)
{
	char line[VRL_CFG_MAX_LINE_LEN + 3];
	int line_no = 0;
	FILE *file;

	if (VRL_CFG_MAX_INCLUDE_DEPTH < level + 1)
	{
		vrl_error("Recursion detected! Skipped processing of '%s'.", cfg_file);
		return FAIL;
	}

	/* no file: only the mandatory check */
	if (nullptr == cfg_file)
	{
		if (0 == level)
			cfg_check_mandatory(cfg_file, cfg);

		return SUCCEED;
	}

	if (nullptr == (file = fopen(cfg_file, "r")))
	{
		if (VRL_CFG_FILE_OPTIONAL == optional)
			return SUCCEED;

		vrl_error("cannot open config file \"%s\": %s", cfg_file, strerror(errno));
		cfg_exit();
	}

	{
		/* a directory opens for reading but never reads: it is no configuration file */
		struct stat sb;

		if (0 == fstat(fileno(file), &sb) && S_ISDIR(sb.st_mode))
		{
			fclose(file);

			if (VRL_CFG_FILE_OPTIONAL == optional)
				return SUCCEED;

			vrl_error("cannot open config file \"%s\": %s", cfg_file, strerror(EISDIR));
			cfg_exit();
		}
	}

	while (nullptr != fgets(line, sizeof(line), file))
	{
		char *name, *value, *eq;
		int matched = 0;

		line_no++;

		if (VRL_CFG_MAX_LINE_LEN < strlen(line) && '\r' != line[VRL_CFG_MAX_LINE_LEN] &&
				'\n' != line[VRL_CFG_MAX_LINE_LEN])
		{
			vrl_error("line %d exceeds %d byte length limit in config file \"%s\"", line_no,
					VRL_CFG_MAX_LINE_LEN, cfg_file);
			cfg_exit();
		}

		vrl_ltrim(line, VRL_CFG_LTRIM_CHARS);
		vrl_rtrim(line, VRL_CFG_RTRIM_CHARS);

		if ('#' == *line || '\0' == *line)
			continue;

		if (SUCCEED != vrl_is_utf8(line))
		{
			vrl_error("non-UTF-8 character at line %d \"%s\" in config file \"%s\"", line_no, line, cfg_file);
			cfg_exit();
		}

		if (nullptr == (eq = strchr(line, '=')))
		{
			vrl_error("invalid entry \"%s\" (not following \"parameter=value\" notation) in config file \"%s\","
					" line %d", line, cfg_file, line_no);
			cfg_exit();
		}

		*eq = '\0';
		name = line;
		value = eq + 1;

		vrl_rtrim(name, VRL_CFG_RTRIM_CHARS);
		vrl_ltrim(value, VRL_CFG_LTRIM_CHARS);

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "cfg: para: [%s] val [%s]", name, cfg_shown_value(name, value));

		if (0 == strcmp(name, "Include"))
		{
			parse_cfg_include(value, cfg, level, strict);
			continue;
		}

		for (vrl_cfg_line_t *row = cfg; nullptr != row->parameter; row++)
		{
			if (0 != strcmp(row->parameter, name))
				continue;

			matched = 1;

			vorlan_log(VRL_LOG_LEVEL_DEBUG, "accepted configuration parameter: '%s' = '%s'", row->parameter,
					cfg_shown_value(row->parameter, value));

			cfg_store_value(row, value, cfg_file, line_no);
		}

		if (0 == matched && VRL_CFG_STRICT == strict)
		{
			vrl_error("unknown parameter \"%s\" in config file \"%s\", line %d", name, cfg_file, line_no);
			cfg_exit();
		}
	}

	/* a read error must not pass for the end of the file */
	if (0 != ferror(file))
	{
		vrl_error("cannot read config file \"%s\": %s", cfg_file, strerror(errno));
		cfg_exit();
	}

	fclose(file);

	if (0 == level)
		cfg_check_mandatory(cfg_file, cfg);

	return SUCCEED;
}

int parse_cfg_file(const char *cfg_file, vrl_cfg_line_t *cfg, int optional, int strict)
{
	return __parse_cfg_file(cfg_file, cfg, 0, optional, strict);
}
