// Loading and unloading of the loadable modules: the library is opened, its interface
// version checked, it is initialised and told the item time-out, its item keys join the
// metric registry as module rows, and its handle is kept until the shutdown.  The list
// is owned by the main process; the workers inherit it and the registry through fork.
#include "collect/modules.h"
#include "collect/sysinfo.h"
#include "common/common.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#define VRL_MODULE_API_VERSION_ONE 1
#define VRL_MODULE_OK 0

static std::vector<void *> *modules = nullptr;

/* keeps the handle; FAIL when this library is already in the list */
static int register_module(void *lib)
{
	if (nullptr == modules)
		modules = new std::vector<void *>();

	for (void *loaded : *modules)
	{
		if (loaded == lib)
			return FAIL;
	}

	modules->push_back(lib);

	return SUCCEED;
}

/* the module's rows as module rows of the registry (only their parameters flag is kept);
 * FAIL after the critical message when a key is already there */
static int register_module_metrics(const char *name, const vrl_metric_t *metrics)
{
	char error[MAX_STRING_LEN];

	for (const vrl_metric_t *row = metrics; nullptr != row && nullptr != row->key; row++)
	{
		vrl_metric_t metric = *row;

		metric.flags = (row->flags & VRL_METRIC_FLAG_PARAMS) | VRL_METRIC_FLAG_MODULE;

		if (SUCCEED != add_metric(&metric, error, sizeof(error)))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot load module \"%s\": %s", name, error);
			return FAIL;
		}
	}

	return SUCCEED;
}

int load_modules(const char *path, char **module_names, int timeout, int verbose)
{
	const char *__function_name = "load_modules";
	std::string loaded;
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	for (char **name = module_names; nullptr != name && nullptr != *name; name++)
	{
		std::string module = std::string(VRL_NULL2EMPTY_STR(path)) + "/" + *name;
		void *lib;
		int (*func_init)(void), (*func_version)(void), version;
		void (*func_timeout)(int);
		vrl_metric_t *(*func_list)(void);

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "loading module \"%s\"", module.c_str());

		if (nullptr == (lib = dlopen(module.c_str(), RTLD_NOW)))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot load module \"%s\": %s", *name, dlerror());
			ret = FAIL;
			break;
		}

		if (nullptr == (func_version = (int (*)(void))dlsym(lib, "vrl_module_api_version")))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot find \"vrl_module_api_version()\" function in module"
					" \"%s\": %s", *name, dlerror());
			dlclose(lib);
			ret = FAIL;
			break;
		}

		if (VRL_MODULE_API_VERSION_ONE != (version = func_version()))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "unsupported module \"%s\" version: %d", *name, version);
			dlclose(lib);
			ret = FAIL;
			break;
		}

		if (nullptr == (func_init = (int (*)(void))dlsym(lib, "vrl_module_init")))
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot find \"vrl_module_init()\" function in module \"%s\": %s",
					*name, dlerror());
			dlclose(lib);
			ret = FAIL;
			break;
		}

		if (VRL_MODULE_OK != func_init())
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "cannot initialize module \"%s\"", *name);
			dlclose(lib);
			ret = FAIL;
			break;
		}

		if (nullptr != (func_timeout = (void (*)(int))dlsym(lib, "vrl_module_item_timeout")))
			func_timeout(timeout);
		else
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot find \"vrl_module_item_timeout()\" function in module"
					" \"%s\": %s", *name, dlerror());
		}

		if (nullptr == (func_list = (vrl_metric_t *(*)(void))dlsym(lib, "vrl_module_item_list")))
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot find \"vrl_module_item_list()\" function in module"
					" \"%s\": %s", *name, dlerror());
			dlclose(lib);
			continue;
		}

		if (SUCCEED != register_module(lib))
			continue;

		if (SUCCEED != register_module_metrics(*name, func_list()))
			exit(EXIT_FAILURE);

		if (0 != verbose)
		{
			if (!loaded.empty())
				loaded += ", ";
			loaded += *name;
		}
	}

	if (SUCCEED == ret && !loaded.empty())
		vorlan_log(VRL_LOG_LEVEL_WARNING, "loaded modules: %s", loaded.c_str());

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

void unload_modules(void)
{
	if (nullptr == modules)
		return;

	for (void *lib : *modules)
	{
		int (*func_uninit)(void);

		if (nullptr == (func_uninit = (int (*)(void))dlsym(lib, "vrl_module_uninit")))
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot find \"vrl_module_uninit()\" function: %s", dlerror());
		else if (VRL_MODULE_OK != func_uninit())
			vorlan_log(VRL_LOG_LEVEL_WARNING, "uninitialization failed");

		dlclose(lib);
	}

	delete modules;
	modules = nullptr;
}
