// Shared helpers of the unit-test programs of the database library and above (see
// testutil.h): the fixture whose tests run on the database layer over a test database.
#include "testutil.h"

#include "db/db.h"

#include <cerrno>
#include <string>

/* ---- the database layer on a test database ------------------------------------------ */

namespace
{

std::string test_dbname;
bool test_db_created = false;

/* the program's database goes with the program */
class test_db_environment : public testing::Environment
{
public:
	void TearDown() override
	{
		DBclose();

		if (test_db_created)
			vrl_test_drop_database(test_dbname);

		test_db_created = false;
	}
};

testing::Environment *const test_db_env = testing::AddGlobalTestEnvironment(new test_db_environment);

char *env_dup(const char *name, char *old)
{
	const char *value = getenv(name);

	vrl_free(old);

	return nullptr != value ? vrl_strdup(nullptr, value) : nullptr;
}

}	/* namespace */

void vrl_test_db_configure(const std::string &name)
{
	const char *port = getenv("VRL_TEST_DB_PORT");

	CONFIG_DBHOST = env_dup("VRL_TEST_DB_HOST", CONFIG_DBHOST);
	CONFIG_DBUSER = env_dup("VRL_TEST_DB_USER", CONFIG_DBUSER);
	CONFIG_DBPASSWORD = env_dup("VRL_TEST_DB_PASSWORD", CONFIG_DBPASSWORD);
	vrl_free(CONFIG_DBSOCKET);
	vrl_free(CONFIG_DBNAME);
	CONFIG_DBNAME = vrl_strdup(nullptr, name.c_str());
	CONFIG_DBPORT = nullptr != port ? atoi(port) : 0;
}

void vrl_test_db_fixture::open_database(bool fresh)
{
	if (test_dbname.empty())
	{
		std::string program = program_invocation_short_name;

		for (char &c : program)
		{
			if (0 == isalnum((unsigned char)c))
				c = '_';
		}

		test_dbname = vrl_test_db_name("vrl_" + program.substr(0, 40));
	}

	if (fresh || !test_db_created)
		test_db_created = vrl_test_create_database(test_dbname);

	vrl_test_db_configure(test_dbname);
	DBset_retry_delay(1);
}

const std::string &vrl_test_db_fixture::dbname = test_dbname;

void vrl_test_db_fixture::SetUp()
{
	ASSERT_TRUE(test_db_created) << "the test database could not be created";
	vrl_test_db_configure(test_dbname);
	ASSERT_EQ(VRL_DB_OK, DBconnect(VRL_DB_CONNECT_ONCE));
}

void vrl_test_db_fixture::TearDown()
{
	if (SUCCEED == DBtxn_ongoing())
		DBrollback();

	DBclose();
}

void vrl_test_db_fixture::sql(const std::string &statements)
{
	size_t start = 0;

	while (start < statements.size())
	{
		size_t end = statements.find(';', start);
		std::string statement = statements.substr(start, std::string::npos == end ? std::string::npos : end - start);

		start = (std::string::npos == end ? statements.size() : end + 1);

		if (statement.find_first_not_of(" \t\n") == std::string::npos)
			continue;

		ASSERT_LE(0, DBexecute("%s", statement.c_str())) << statement;
	}
}

std::string vrl_test_db_fixture::sql_value(const std::string &query)
{
	vrl_db_result_t result = DBselect("%s", query.c_str());
	vrl_db_row_t row;
	std::string value;

	if (nullptr != (row = DBfetch(result)) && nullptr != row[0])
		value = row[0];

	DBfree_result(result);

	return value;
}

std::vector<std::string> vrl_test_db_fixture::rows(const std::string &query)
{
	std::vector<std::string> out;
	vrl_db_result_t result = DBselect("%s", query.c_str());
	vrl_db_row_t row;
	int columns = nullptr != result && VRL_DB_RESULT_DOWN != result ? (int)mysql_num_fields(result) : 0;

	while (nullptr != (row = DBfetch(result)))
	{
		std::string line;

		for (int i = 0; i < columns; i++)
		{
			if (0 != i)
				line += "|";
			line += (nullptr != row[i] ? row[i] : "NULL");
		}

		out.push_back(line);
	}

	DBfree_result(result);

	return out;
}
