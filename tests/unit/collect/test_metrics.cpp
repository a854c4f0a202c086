// The metric registry: the built-in rows after start-up, rows added in order after them
// with unique exact keys, the dispatcher's checks in their order (key syntax, remote
// commands, lookup, module-only calls, parameters) with its messages and the handler's
// outcome, user parameters (the key shapes, the command their parameters are put into,
// the refusal of characters a shell acts on) and the test listing's lines.
#include "collect/sysinfo.h"
#include "common/alias.h"
#include "common/common.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace
{
int calls = 0;

/* stores the number of parameters and the first one */
int TEST_PARAMS(vrl_request_t *request, vrl_result_t *result)
{
	calls++;
	SET_UI64_RESULT(result, request->nparam);

	if (0 < request->nparam)
		SET_STR_RESULT(result, vrl_strdup(nullptr, VRL_NULL2STR(get_rparam(request, 0))));

	return SYSINFO_SUCCEED;
}

int TEST_FAIL(vrl_request_t *, vrl_result_t *)
{
	calls++;
	return SYSINFO_FAIL;
}

int TEST_FAIL_MESSAGE(vrl_request_t *, vrl_result_t *result)
{
	calls++;
	SET_MSG_RESULT(result, vrl_strdup(nullptr, "Cannot read it."));
	return SYSINFO_FAIL;
}

/* a value in every representation, and a message beside them */
int TEST_ALL(vrl_request_t *, vrl_result_t *result)
{
	SET_UI64_RESULT(result, 5);
	SET_DBL_RESULT(result, 1.5);
	SET_STR_RESULT(result, vrl_strdup(nullptr, "s"));
	SET_TEXT_RESULT(result, vrl_strdup(nullptr, "t"));
	SET_MSG_RESULT(result, vrl_strdup(nullptr, "m"));
	return SYSINFO_SUCCEED;
}

/* what the code prints on standard output while the object lives */
class stdout_capture
{
public:
	stdout_capture()
	{
		fflush(stdout);
		file = tmpfile();
		saved = dup(STDOUT_FILENO);
		dup2(fileno(file), STDOUT_FILENO);
	}

	~stdout_capture() { text(); }

	std::string text()
	{
		if (nullptr != file)
		{
			char buf[4096];
			size_t n;

			fflush(stdout);
			dup2(saved, STDOUT_FILENO);
			close(saved);
			rewind(file);

			while (0 < (n = fread(buf, 1, sizeof(buf), file)))
				captured.append(buf, n);

			fclose(file);
			file = nullptr;
		}

		return captured;
	}

private:
	FILE *file;
	int saved;
	std::string captured;
};

/* any non-zero answer is a failure */
int TEST_FAIL_OTHER(vrl_request_t *, vrl_result_t *)
{
	calls++;
	return -1;
}

class metrics : public testing::Test
{
protected:
	void SetUp() override
	{
		init_metrics();
		calls = 0;
	}

	void TearDown() override { free_metrics(); }

	static void add(const char *key, unsigned int flags, vrl_metric_func_t handler, const char *test_param = nullptr)
	{
		vrl_metric_t row = {key, flags, handler, test_param};
		char error[MAX_STRING_LEN];

		ASSERT_EQ(SUCCEED, add_metric(&row, error, sizeof(error))) << error;
	}

	/* the built-in rows: the agent-style metrics, then the four service checks */
	static constexpr int builtin_rows = 26;

	static int rows()
	{
		int n = 0;

		for (const vrl_metric_t *m = get_metrics(); nullptr != m->key; m++)
			n++;

		return n;
	}
};
}

/* the registry starts with the built-in rows in their order, each with its flags */
TEST_F(metrics, starts_with_the_builtin_rows)
{
	static const char *const keys[builtin_rows] = {"system.localtime", "system.run", "web.page.get",
			"web.page.perf", "web.page.regexp", "vfs.file.size", "vfs.file.time", "vfs.file.exists",
			"vfs.file.contents", "vfs.file.regexp", "vfs.file.regmatch", "vfs.file.md5sum", "vfs.file.cksum",
			"net.dns", "net.dns.record", "net.tcp.dns", "net.tcp.dns.query", "net.tcp.port", "system.users.num",
			"log", "logrt", "eventlog", "net.tcp.service", "net.tcp.service.perf", "net.udp.service",
			"net.udp.service.perf"};
	const vrl_metric_t *m = get_metrics();
	vrl_result_t result;

	ASSERT_EQ(builtin_rows, rows());

	for (int i = 0; i < builtin_rows; i++)
	{
		EXPECT_STREQ(keys[i], m[i].key);
		EXPECT_EQ(0 == strcmp(keys[i], "system.users.num") ? 0u : (unsigned int)VRL_METRIC_FLAG_PARAMS, m[i].flags)
				<< keys[i];
	}

	EXPECT_STREQ("ssh,127.0.0.1,22", m[22].test_param);
	EXPECT_STREQ("ntp,127.0.0.1,123", m[24].test_param);

	/* a key of a built-in row cannot be taken twice, by a module neither */
	vrl_metric_t again = {"net.tcp.service", VRL_METRIC_FLAG_MODULE, TEST_PARAMS, nullptr};
	char error[MAX_STRING_LEN];

	EXPECT_EQ(FAIL, add_metric(&again, error, sizeof(error)));
	EXPECT_STREQ("key \"net.tcp.service\" already exists", error);

	EXPECT_EQ(NOTSUPPORTED, process("agent.ping", 0, &result));
	ASSERT_TRUE(ISSET_MSG(&result));
	EXPECT_STREQ("Unsupported item key.", result.msg);
	free_result(&result);
}

/* rows are copied, kept in insertion order, and keys are unique and exact */
TEST_F(metrics, rows_are_unique_and_ordered)
{
	char key[] = "net.if.in", param[] = "lo";
	char error[MAX_STRING_LEN];
	vrl_metric_t row = {key, VRL_METRIC_FLAG_PARAMS, TEST_PARAMS, param};

	ASSERT_EQ(SUCCEED, add_metric(&row, error, sizeof(error)));

	/* the registry holds its own texts */
	strcpy(key, "changed!!");
	strcpy(param, "xx");

	add("system.cpu.num", VRL_METRIC_FLAG_PARAMS, TEST_PARAMS);
	add("Net.if.in", 0, TEST_PARAMS);
	add("mod.key", VRL_METRIC_FLAG_MODULE, TEST_PARAMS, "1,2");

	vrl_metric_t duplicate = {"system.cpu.num", 0, TEST_FAIL, nullptr};

	EXPECT_EQ(FAIL, add_metric(&duplicate, error, sizeof(error)));
	EXPECT_STREQ("key \"system.cpu.num\" already exists", error);

	const vrl_metric_t *m = get_metrics() + builtin_rows;
	const char *keys[] = {"net.if.in", "system.cpu.num", "Net.if.in", "mod.key"};

	ASSERT_EQ(builtin_rows + 4, rows());

	for (int i = 0; i < 4; i++)
		EXPECT_STREQ(keys[i], m[i].key);

	EXPECT_STREQ("lo", m[0].test_param);
	EXPECT_EQ(nullptr, m[1].test_param);
	EXPECT_STREQ("1,2", m[3].test_param);
	EXPECT_EQ(VRL_METRIC_FLAG_MODULE, m[3].flags);
	EXPECT_EQ(nullptr, m[4].key);

	/* a new start-up builds the registry again from the built-in rows */
	init_metrics();
	EXPECT_EQ(builtin_rows, rows());
	free_metrics();
	EXPECT_EQ(0, rows());
	add("net.if.in", 0, TEST_PARAMS);
	EXPECT_EQ(1, rows());
}

/* the dispatcher: each check in its order, its message, and the handler's outcome */
TEST_F(metrics, process)
{
	add("test.params", VRL_METRIC_FLAG_PARAMS, TEST_PARAMS);
	add("test.plain", 0, TEST_PARAMS);
	add("test.fail", VRL_METRIC_FLAG_PARAMS, TEST_FAIL);
	add("test.fail.message", 0, TEST_FAIL_MESSAGE);
	add("test.fail.other", 0, TEST_FAIL_OTHER);
	add("mod.echo", VRL_METRIC_FLAG_PARAMS | VRL_METRIC_FLAG_MODULE, TEST_PARAMS);
	add("mod.fail", VRL_METRIC_FLAG_MODULE, TEST_FAIL);
	add("mod.fail.message", VRL_METRIC_FLAG_MODULE, TEST_FAIL_MESSAGE);

	struct
	{
		const char *key;
		unsigned int flags;
		int ret;
		const char *message;  /* nullptr: no message */
		int nparam;           /* the value stored on success */
		int handler_calls;
	}
	cases[] = {
		{"test.params", 0, SUCCEED, nullptr, 0, 1},
		{"test.params[a,b]", 0, SUCCEED, nullptr, 2, 1},
		{"test.params[]", 0, SUCCEED, nullptr, 1, 1},
		{"test.params[\"a,b\",[c,d],e]", 0, SUCCEED, nullptr, 3, 1},
		{"test.plain", 0, SUCCEED, nullptr, 0, 1},
		{"test.plain[]", 0, NOTSUPPORTED, "Item does not allow parameters.", 0, 0},
		{"test.plain[a]", 0, NOTSUPPORTED, "Item does not allow parameters.", 0, 0},
		{"test.params[", 0, NOTSUPPORTED, "Invalid item key format.", 0, 0},
		{"test.params [a]", 0, NOTSUPPORTED, "Invalid item key format.", 0, 0},
		{"test.params[a]x", 0, NOTSUPPORTED, "Invalid item key format.", 0, 0},
		{"", 0, NOTSUPPORTED, "Invalid item key format.", 0, 0},
		{"test.params[\"a]", 0, NOTSUPPORTED, "Invalid item key format.", 0, 0},
		{"Test.params", 0, NOTSUPPORTED, "Unsupported item key.", 0, 0},
		{"test", 0, NOTSUPPORTED, "Unsupported item key.", 0, 0},
		{"test.params.x", 0, NOTSUPPORTED, "Unsupported item key.", 0, 0},
		/* remote commands: refused before the lookup and before the module-only test */
		{"system.run[ls]", 0, NOTSUPPORTED, "Remote commands are not enabled.", 0, 0},
		{"system.run", 0, NOTSUPPORTED, "Remote commands are not enabled.", 0, 0},
		{"system.run[ls]", VRL_PROCESS_FLAG_MODULE_ONLY, NOTSUPPORTED, "Remote commands are not enabled.", 0, 0},
		{"system.run[ls]", VRL_PROCESS_FLAG_LOCAL | VRL_PROCESS_FLAG_MODULE_ONLY, NOTSUPPORTED,
				"Unsupported item key.", 0, 0},
		{"system.run.x[ls]", 0, NOTSUPPORTED, "Unsupported item key.", 0, 0},
		/* module-only calls */
		{"test.params[a]", VRL_PROCESS_FLAG_MODULE_ONLY, NOTSUPPORTED, "Unsupported item key.", 0, 0},
		{"mod.echo[a]", VRL_PROCESS_FLAG_MODULE_ONLY, SUCCEED, nullptr, 1, 1},
		{"mod.echo[a]", 0, SUCCEED, nullptr, 1, 1},
		/* the alias list of the server is empty: the key stays as it is */
		{"test.params[a]", VRL_PROCESS_FLAG_ALIAS, SUCCEED, nullptr, 1, 1},
		/* failures: a module always leaves a message, a built-in handler may leave none */
		{"mod.fail", 0, NOTSUPPORTED, "Unknown error.", 0, 1},
		{"mod.fail.message", 0, NOTSUPPORTED, "Cannot read it.", 0, 1},
		{"test.fail[x]", 0, NOTSUPPORTED, nullptr, 0, 1},
		{"test.fail.message", 0, NOTSUPPORTED, "Cannot read it.", 0, 1},
		{"test.fail.other", 0, NOTSUPPORTED, nullptr, 0, 1},
	};

	for (const auto &c : cases)
	{
		vrl_result_t result;

		SCOPED_TRACE(std::string(c.key) + " flags " + std::to_string(c.flags));
		calls = 0;

		EXPECT_EQ(c.ret, process(c.key, c.flags, &result));
		EXPECT_EQ(c.handler_calls, calls);

		if (nullptr != c.message)
		{
			ASSERT_TRUE(ISSET_MSG(&result));
			EXPECT_STREQ(c.message, result.msg);
		}
		else
			EXPECT_FALSE(ISSET_MSG(&result));

		if (SUCCEED == c.ret)
		{
			ASSERT_TRUE(ISSET_UI64(&result));
			EXPECT_EQ((uint64_t)c.nparam, result.ui64);
		}
		else
			EXPECT_FALSE(ISSET_VALUE(&result));

		free_result(&result);
	}

	/* with the local flag the built-in row runs the command */
	vrl_result_t result;

	ASSERT_EQ(SUCCEED, process("system.run[echo 7]", VRL_PROCESS_FLAG_LOCAL, &result));
	ASSERT_TRUE(ISSET_TEXT(&result));
	EXPECT_STREQ("7", result.text);
	free_result(&result);

	/* the handler gets the parameters unquoted */

	ASSERT_EQ(SUCCEED, process("test.params[\"a,\\\"b\\\"\",c]", 0, &result));
	ASSERT_TRUE(ISSET_STR(&result));
	EXPECT_STREQ("a,\"b\"", result.str);
	free_result(&result);
}

/* with the registry freed, nothing answers and nothing breaks */
TEST_F(metrics, freed_registry_answers_nothing)
{
	vrl_result_t result;

	add("test.params", VRL_METRIC_FLAG_PARAMS, TEST_PARAMS);
	free_metrics();

	EXPECT_EQ(NOTSUPPORTED, process("test.params", 0, &result));
	EXPECT_STREQ("Unsupported item key.", result.msg);
	free_result(&result);
	free_metrics();
}

/* the two shapes of a user parameter's key, and the refusal of every other one */
TEST_F(metrics, user_parameter_keys)
{
	char error[MAX_STRING_LEN];

	ASSERT_EQ(SUCCEED, add_user_parameter("up.bare", "echo 1", error, sizeof(error))) << error;
	ASSERT_EQ(SUCCEED, add_user_parameter("up-params_2[*]", "echo $1", error, sizeof(error))) << error;

	const vrl_metric_t *m = get_metrics() + builtin_rows;

	ASSERT_EQ(builtin_rows + 2, rows());
	EXPECT_STREQ("up.bare", m[0].key);
	EXPECT_EQ((unsigned int)VRL_METRIC_FLAG_USERPARAM, m[0].flags);
	EXPECT_STREQ("echo 1", m[0].test_param);
	EXPECT_STREQ("up-params_2", m[1].key);
	EXPECT_EQ((unsigned int)(VRL_METRIC_FLAG_PARAMS | VRL_METRIC_FLAG_USERPARAM), m[1].flags);
	EXPECT_STREQ("echo $1", m[1].test_param);

	struct
	{
		const char *key;
		const char *error;
	}
	refused[] = {
		{"", "syntax error"},
		{"[*]", "syntax error"},
		{"up.x[]", "syntax error"},
		{"up.x[a]", "syntax error"},
		{"up.x[*", "syntax error"},
		{"up.x[*]x", "syntax error"},
		{"up.x[**]", "syntax error"},
		{"up.x [*]", "syntax error"},
		{"up.x ", "syntax error"},
		{"up/x", "syntax error"},
		{"up.bare", "key \"up.bare\" already exists"},
		{"up-params_2[*]", "key \"up-params_2\" already exists"},
		{"system.run[*]", "key \"system.run\" already exists"},
	};

	for (const auto &c : refused)
	{
		SCOPED_TRACE(c.key);
		EXPECT_EQ(FAIL, add_user_parameter(c.key, "echo 1", error, sizeof(error)));
		EXPECT_STREQ(c.error, error);
	}

	EXPECT_EQ(builtin_rows + 2, rows());

	/* the rows run their command through the shell, with the parameters put in */
	struct
	{
		const char *key;
		int ret;
		const char *value;
	}
	runs[] = {
		{"up.bare", SUCCEED, "1"},
		{"up.bare[]", NOTSUPPORTED, "Item does not allow parameters."},
		{"up-params_2[a b,c]", SUCCEED, "a b"},
		{"up-params_2", SUCCEED, ""},
	};

	for (const auto &c : runs)
	{
		vrl_result_t result;

		SCOPED_TRACE(c.key);
		ASSERT_EQ(c.ret, process(c.key, 0, &result));

		if (SUCCEED == c.ret)
		{
			ASSERT_TRUE(ISSET_TEXT(&result));
			EXPECT_STREQ(c.value, result.text);
		}
		else
		{
			ASSERT_TRUE(ISSET_MSG(&result));
			EXPECT_STREQ(c.value, result.msg);
		}

		free_result(&result);
	}
}

/* the command a user parameter's handler gets, and the parameters it refuses */
TEST_F(metrics, user_parameter_commands)
{
	static const char refusal[] = "Special characters \"\\, ', \", `, *, ?, [, ], {, }, ~, $, !, &, ;, (, ), <, >, |, #,"
			" @, 0x0a\" are not allowed in the parameters.";

	add("up.bare", VRL_METRIC_FLAG_USERPARAM, TEST_PARAMS, "cmd $1 $$ $0");
	add("up.p", VRL_METRIC_FLAG_PARAMS | VRL_METRIC_FLAG_USERPARAM, TEST_PARAMS, "cmd $0|$1|$2|$10|$$|$$1|$a|$9|$");
	add("up.one", VRL_METRIC_FLAG_PARAMS | VRL_METRIC_FLAG_USERPARAM, TEST_PARAMS, "cmd $1");
	add("up.none", VRL_METRIC_FLAG_PARAMS | VRL_METRIC_FLAG_USERPARAM, TEST_PARAMS, nullptr);

	struct
	{
		const char *key;
		int ret;
		const char *text;	/* the command the handler got, or the message */
	}
	cases[] = {
		/* without parameters in its key the command is kept as it is */
		{"up.bare", SUCCEED, "cmd $1 $$ $0"},
		{"up.bare[a]", NOTSUPPORTED, "Item does not allow parameters."},
		/* $0 the command itself, $1-$9 a parameter or nothing, $$ one dollar, a dollar
		 * before anything else or at the end stays */
		{"up.p[a,b]", SUCCEED, "cmd cmd $0|$1|$2|$10|$$|$$1|$a|$9|$|a|b|a0|$|$1|$a||$"},
		{"up.p", SUCCEED, "cmd cmd $0|$1|$2|$10|$$|$$1|$a|$9|$|||0|$|$1|$a||$"},
		{"up.p[,\"x,y\"]", SUCCEED, "cmd cmd $0|$1|$2|$10|$$|$$1|$a|$9|$||x,y|0|$|$1|$a||$"},
		{"up.one[a,b,c,d,e,f,g,h,i,j]", SUCCEED, "cmd a"},
		{"up.none[a]", SUCCEED, ""},
		/* a parameter that is not put in is not looked at */
		{"up.one[ok,a;b]", SUCCEED, "cmd ok"},
		{"up.one[a b/c-d.e_f=g+h%i^j:k,l]", SUCCEED, "cmd a b/c-d.e_f=g+h%i^j:k"},
		/* each of the characters, in a parameter that is put in */
		{"up.one[\"x\\y\"]", NOTSUPPORTED, refusal},
		{"up.one[x'y]", NOTSUPPORTED, refusal},
		{"up.one[\"x\\\"y\"]", NOTSUPPORTED, refusal},
		{"up.one[x`y]", NOTSUPPORTED, refusal},
		{"up.one[x*y]", NOTSUPPORTED, refusal},
		{"up.one[x?y]", NOTSUPPORTED, refusal},
		{"up.one[\"x[y\"]", NOTSUPPORTED, refusal},
		{"up.one[\"x]y\"]", NOTSUPPORTED, refusal},
		{"up.one[x{y]", NOTSUPPORTED, refusal},
		{"up.one[x}y]", NOTSUPPORTED, refusal},
		{"up.one[x~y]", NOTSUPPORTED, refusal},
		{"up.one[x$y]", NOTSUPPORTED, refusal},
		{"up.one[x!y]", NOTSUPPORTED, refusal},
		{"up.one[x&y]", NOTSUPPORTED, refusal},
		{"up.one[x;y]", NOTSUPPORTED, refusal},
		{"up.one[x(y]", NOTSUPPORTED, refusal},
		{"up.one[x)y]", NOTSUPPORTED, refusal},
		{"up.one[x<y]", NOTSUPPORTED, refusal},
		{"up.one[x>y]", NOTSUPPORTED, refusal},
		{"up.one[x|y]", NOTSUPPORTED, refusal},
		{"up.one[x#y]", NOTSUPPORTED, refusal},
		{"up.one[x@y]", NOTSUPPORTED, refusal},
		{"up.one[x\ny]", NOTSUPPORTED, refusal},
		{"up.p[a,b;c]", NOTSUPPORTED, refusal},
	};

	for (const auto &c : cases)
	{
		vrl_result_t result;

		SCOPED_TRACE(c.key);
		calls = 0;
		ASSERT_EQ(c.ret, process(c.key, 0, &result));

		if (SUCCEED == c.ret)
		{
			EXPECT_EQ(1, calls);
			EXPECT_EQ(1u, result.ui64);
			ASSERT_TRUE(ISSET_STR(&result));
			EXPECT_STREQ(c.text, result.str);
		}
		else
		{
			EXPECT_EQ(0, calls);
			ASSERT_TRUE(ISSET_MSG(&result));
			EXPECT_STREQ(c.text, result.msg);
		}

		free_result(&result);
	}
}

/* the listing: each key padded to its column, then what it answered, every row but the
 * performance-counter one, then the aliases */
TEST_F(metrics, test_listing)
{
	char error[MAX_STRING_LEN];
	std::string long_key(45, 'k'), text;

	free_metrics();
	add("t.all", VRL_METRIC_FLAG_PARAMS, TEST_ALL, "1,2");
	add("t.fail", 0, TEST_FAIL);
	add("t.fail.message", 0, TEST_FAIL_MESSAGE, "x");
	add("__UserPerfCounter", VRL_METRIC_FLAG_PARAMS, TEST_ALL, "a");
	add(long_key.c_str(), VRL_METRIC_FLAG_PARAMS, TEST_PARAMS, "a,b");
	ASSERT_EQ(SUCCEED, add_user_parameter("up.p[*]", "printf %s '<$1>'", error, sizeof(error))) << error;
	add_alias("t.alias", "t.all[3]");

	{
		stdout_capture out;

		test_parameters();
		test_parameter("");
		test_parameter(std::string(44, 'x').c_str());
		text = out.text();
	}

	alias_list_free();

	std::string pad = std::string(45 - strlen("t.all[1,2]"), ' ');

	EXPECT_EQ("t.all[1,2]" + pad + " [u|5] [d|1.500000] [s|s] [t|t] [m|m]\n" +
			"t.fail" + std::string(39, ' ') + " [m|VRL_NOTSUPPORTED]\n" +
			"t.fail.message[x]" + std::string(28, ' ') + " [m|VRL_NOTSUPPORTED] [Item does not allow parameters.]\n" +
			long_key + "[a,b] [u|2] [s|a]\n" +
			"up.p" + std::string(41, ' ') + " [t|<>]\n" +
			"t.alias" + std::string(38, ' ') + " [u|5] [d|1.500000] [s|s] [t|t] [m|m]\n" +
			" [m|VRL_NOTSUPPORTED] [Invalid item key format.]\n" +
			std::string(44, 'x') + "  [m|VRL_NOTSUPPORTED] [Unsupported item key.]\n", text);
}
