// A loadable module of the module tests, built in several variants from this one source:
// good (its keys echo, fail, answer nothing, take no parameters and carry the user
// parameter flag), second (one more key), v2 (interface version 2), noinit (its
// initialisation fails), nolist (no item list) and dup (a key the server has built in).
// Every call of its init and time-out functions is appended to the file named by
// VRL_TEST_MODULE_LOG, so that a test sees how often the server called them.
#include "collect/sysinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static void note(const char *what, int value)
{
	const char *path = getenv("VRL_TEST_MODULE_LOG");
	FILE *f;

	if (nullptr == path || nullptr == (f = fopen(path, "a")))
		return;

	fprintf(f, "%s %s %d\n", VRL_TEST_MODULE_NAME, what, value);
	fclose(f);
}

extern "C" int vrl_module_api_version(void)
{
#ifdef VRL_TEST_MODULE_v2
	return 2;
#else
	return 1;
#endif
}

extern "C" int vrl_module_init(void)
{
	note("init", 0);
#ifdef VRL_TEST_MODULE_noinit
	return 1;
#else
	return 0;
#endif
}

extern "C" void vrl_module_item_timeout(int timeout)
{
	note("timeout", timeout);
}

extern "C" int vrl_module_uninit(void)
{
	note("uninit", 0);
	return 0;
}

#ifndef VRL_TEST_MODULE_nolist

/* the first parameter, or the module's name without one */
static int TEST_ECHO(vrl_request_t *request, vrl_result_t *result)
{
	const char *param = get_rparam(request, 0);

	SET_STR_RESULT(result, strdup(nullptr != param ? param : VRL_TEST_MODULE_NAME));
	return SYSINFO_SUCCEED;
}

[[maybe_unused]] static int TEST_FAIL(vrl_request_t *, vrl_result_t *)
{
	return SYSINFO_FAIL;
}

[[maybe_unused]] static int TEST_NOTHING(vrl_request_t *, vrl_result_t *)
{
	return SYSINFO_SUCCEED;
}

static vrl_metric_t keys[] = {
#if defined(VRL_TEST_MODULE_good)
	{"test.echo", VRL_METRIC_FLAG_PARAMS, TEST_ECHO, "hello"},
	{"test.fail", 0, TEST_FAIL, nullptr},
	{"test.nothing", 0, TEST_NOTHING, nullptr},
	{"test.noparams", 0, TEST_ECHO, nullptr},
	{"test.userparam", VRL_METRIC_FLAG_USERPARAM | VRL_METRIC_FLAG_PARAMS, TEST_ECHO, "x"},
#elif defined(VRL_TEST_MODULE_dup)
	{"net.tcp.service", VRL_METRIC_FLAG_PARAMS, TEST_ECHO, nullptr},
#else
	{"test.second", 0, TEST_ECHO, nullptr},
#endif
	{nullptr, 0, nullptr, nullptr}
};

extern "C" vrl_metric_t *vrl_module_item_list(void)
{
	return keys;
}

#endif
