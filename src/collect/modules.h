// Loadable modules: shared libraries named by "LoadModule" in "LoadModulePath" that add
// item keys to the metric registry.  The main process loads them once at start-up, before
// it forks, so that every worker inherits them, and unloads them at shutdown.
#pragma once

/* loads each module "path/name" in order; SUCCEED, or FAIL after a critical message */
int load_modules(const char *path, char **module_names, int timeout, int verbose);
void unload_modules(void);
