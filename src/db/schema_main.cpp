// vorlan_schema: prints the SQL that creates an empty Vorlan database at version 3000000
// (tables, keys, foreign keys and the first rows, including the super-admin "Admin").
// The set-up scripts and the tests pipe its output into the mariadb client.  It uses the
// schema table and its SQL builder, and for the form of older databases the patch list.
#include "db/schema_sql.h"
#include "db/dbupgrade_old.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

const char *progname = "vorlan_schema";

void usage(FILE *out)
{
	// The arguments follow the order of the placeholders in the text, so a line with a placeholder
	// cannot be moved without moving its argument.
	fprintf(out,
			"Usage: %s [--admin-password PASSWORD | --admin-password-file FILE] [--at-version VERSION]\n"
			"       %s --list-columns\n"
			"       %s --help\n"
			"\n"
			"Prints on standard output the SQL that creates an empty Vorlan database at version %d\n"
			"(MariaDB/MySQL): every table with its keys, indexes and foreign keys, then the first rows:\n"
			"the database version, the global settings, the host group \"Discovered hosts\", the user\n"
			"group \"Vorlan administrators\" and the super-admin user \"%s\".  Load it into a new, empty\n"
			"database, for example:\n"
			"  mariadb -e 'create database vorlan character set utf8mb4 collate utf8mb4_bin'\n"
			"  %s --admin-password-file pass.txt | mariadb vorlan\n"
			"\n"
			"Options:\n"
			"  --admin-password PASSWORD     the password of the user \"%s\" (stored as its MD5 digest)\n"
			"  --admin-password-file FILE    read that password from the first line of FILE (\"-\" reads\n"
			"                                standard input), so it does not show in the process list\n"
			"  --at-version VERSION          the database of an older release instead, as the upgrade\n"
			"                                expects it: the tables with the upgrade patches after\n"
			"                                VERSION (2010000 or a patch version) undone; for testing\n"
			"                                the upgrade (the first rows stay as they are)\n"
			"  --list-columns                print the columns instead: table, column, type, length,\n"
			"                                default (\\N for none) and NOT NULL (1 or 0), tab-separated\n"
			"  -h, --help                    print this help and exit\n"
			"\n"
			"Without a password option the user \"%s\" gets the well-known default password \"%s\":\n"
			"change it at the first login.\n",
			progname, progname, progname, VRL_SCHEMA_VERSION, VRL_SCHEMA_ADMIN_ALIAS, progname,
			VRL_SCHEMA_ADMIN_ALIAS, VRL_SCHEMA_ADMIN_ALIAS, VRL_SCHEMA_DEFAULT_ADMIN_PASSWORD);
}

// Takes the first line only, without its line end. An empty file or first line is no error here;
// main rejects the empty password later.
bool read_password_file(const char *path, std::string &password)
{
	FILE *f = (0 == strcmp(path, "-") ? stdin : fopen(path, "r"));

	if (nullptr == f)
	{
		fprintf(stderr, "%s: cannot open \"%s\": %s\n", progname, path, strerror(errno));
		return false;
	}

	int c;

	password.clear();

	// c is an int so that EOF stays distinct from every byte value, including 0xFF.
	while (EOF != (c = fgetc(f)) && '\n' != c)
		password += (char)c;

	// Asked before fclose, after which the stream may no longer be used. EOF alone does not tell
	// the end of the file from a read error.
	bool failed = 0 != ferror(f);

	if (stdin != f)
		fclose(f);

	if (failed)
	{
		fprintf(stderr, "%s: cannot read \"%s\"\n", progname, path);
		return false;
	}

	// A file with Windows line ends leaves a carriage return before the newline, which would
	// otherwise become part of the password.
	if (!password.empty() && '\r' == password.back())
		password.pop_back();

	return true;
}

bool write_stdout(const std::string &text)
{
	// fwrite may only fill the buffer, so the flush is what reveals a full disk or another late
	// error while the exit status can still report it.
	if (text.size() != fwrite(text.data(), 1, text.size(), stdout) || 0 != fflush(stdout))
	{
		fprintf(stderr, "%s: cannot write the output: %s\n", progname, strerror(errno));
		return false;
	}

	return true;
}

}	/* namespace */

int main(int argc, char **argv)
{
	std::string password;
	bool have_password = false, list_columns = false;
	// Zero means the option was not given, which is why the parser below refuses zero and negative
	// numbers.
	int at_version = 0;

	for (int i = 1; i < argc; i++)
	{
		const char *arg = argv[i];

		if (0 == strcmp(arg, "-h") || 0 == strcmp(arg, "--help"))
		{
			usage(stdout);
			return 0;
		}
		else if (0 == strcmp(arg, "--list-columns"))
		{
			list_columns = true;
		}
		else if (0 == strcmp(arg, "--at-version"))
		{
			char *end;

			// The order of the tests matters: the argument must exist before strtol reads it, and
			// strtol must set end before it is looked at. "abc" gives 0 and "2010000x" leaves "x"
			// behind, so both are refused.
			if (i + 1 >= argc || 0 >= (at_version = (int)strtol(argv[i + 1], &end, 10)) || '\0' != *end)
			{
				fprintf(stderr, "%s: option \"%s\" needs a version number\n", progname, arg);
				usage(stderr);
				return 1;
			}

			i++;
		}
		else if (0 == strcmp(arg, "--admin-password") || 0 == strcmp(arg, "--admin-password-file"))
		{
			if (i + 1 >= argc)
			{
				fprintf(stderr, "%s: option \"%s\" needs a value\n", progname, arg);
				usage(stderr);
				return 1;
			}

			// One flag serves both password options, so giving one of each is refused just like
			// giving the same one twice.
			if (have_password)
			{
				fprintf(stderr, "%s: the admin password is given twice\n", progname);
				return 1;
			}

			if (0 == strcmp(arg, "--admin-password"))
				password = argv[++i];
			else if (!read_password_file(argv[++i], password))
				return 1;

			have_password = true;
		}
		else
		{
			fprintf(stderr, "%s: unknown argument \"%s\"\n", progname, arg);
			usage(stderr);
			return 1;
		}
	}

	// Takes precedence over building the schema: a password or version given along with it is
	// parsed but has no effect.
	if (list_columns)
		return write_stdout(vrl_schema_list_columns()) ? 0 : 1;

	if (!have_password)
	{
		password = VRL_SCHEMA_DEFAULT_ADMIN_PASSWORD;
		// Goes to standard error because standard output carries the SQL and is usually piped
		// straight into the database client.
		fprintf(stderr, "%s: no admin password given: the user \"%s\" gets the default password \"%s\";"
				" change it at the first login\n", progname, VRL_SCHEMA_ADMIN_ALIAS,
				VRL_SCHEMA_DEFAULT_ADMIN_PASSWORD);
	}
	else if (password.empty())
	{
		fprintf(stderr, "%s: the admin password must not be empty\n", progname);
		return 1;
	}

	std::string sql, error;

	// Always the current schema, even for an older version, since the statements for the older
	// form start from these tables.
	if (!vrl_schema_sql(password, sql, error))
	{
		fprintf(stderr, "%s: cannot build the schema: %s\n", progname, error.c_str());
		return 1;
	}

	if (0 != at_version)
	{
		std::string old_sql;

		if (!DBupgrade_old_form_sql(at_version, old_sql, error))
		{
			fprintf(stderr, "%s: cannot build the database at version %d: %s\n", progname, at_version,
					error.c_str());
			return 1;
		}

		// Appended after the full schema, so one load first creates the current tables and then
		// turns them back to the older form.
		sql += "\n" + old_sql;
	}

	// Nothing is written before this point on the SQL path, so a failed build leaves standard
	// output empty instead of handing half a schema to the client.
	return write_stdout(sql) ? 0 : 1;
}
