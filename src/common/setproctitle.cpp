// Process-title support: moves the argument and environment strings the kernel placed
// one after another to the heap and reuses their memory as the title area.  main()
// calls setproctitle_save_env() first, every process loop sets its status through
// vrl_setproctitle(), and the shutdown gives the environment back last.
#include "common/common.h"
#include "common/setproctitle.h"

extern char **environ;

static char empty_string[] = "";

/* heap copies; the first argv_copied/env_copied entries are ours, the rest borrowed */
static char **argv_copy = nullptr, **environ_copy = nullptr;
static int argv_copied = 0, env_copied = 0;
/* the environment the process started with */
static char **environ_old = nullptr;

/* the title area: starts at the first argument, later right behind its ": " */
static char *ps_buf = nullptr;
static size_t ps_buf_size = 0;
static size_t prev_msg_size = 0;
static int title_written = 0;

char **setproctitle_save_env(int argc, char **argv, char **envp)
{
	char *area_end;
	int i, contiguous = 1;

	if (0 == argc || nullptr == argv)
		return argv;

	argv_copy = (char **)vrl_calloc(argv_copy, (size_t)argc + 1, sizeof(char *));
	area_end = argv[0];

	for (i = 0; i < argc; i++)
	{
		if (0 != contiguous && argv[i] == area_end)
		{
			area_end = argv[i] + strlen(argv[i]) + 1;
			argv_copy[i] = vrl_strdup(nullptr, argv[i]);
			argv_copied = i + 1;

			/* the first argument's text stays: the title is appended to it */
			if (0 != i)
				argv[i] = empty_string;
		}
		else
		{
			contiguous = 0;
			argv_copy[i] = argv[i];
		}
	}
	argv_copy[argc] = nullptr;

	if (0 != contiguous && nullptr != envp)
	{
		int envc = 0;

		while (nullptr != envp[envc])
			envc++;

		environ_copy = (char **)vrl_calloc(environ_copy, (size_t)envc + 1, sizeof(char *));

		for (i = 0; i < envc; i++)
		{
			if (0 != contiguous && envp[i] == area_end)
			{
				area_end = envp[i] + strlen(envp[i]) + 1;
				environ_copy[i] = vrl_strdup(nullptr, envp[i]);
				env_copied = i + 1;
				envp[i] = empty_string;
			}
			else
			{
				contiguous = 0;
				environ_copy[i] = envp[i];
			}
		}
		environ_copy[envc] = nullptr;

		environ_old = environ;
		environ = environ_copy;
	}

	ps_buf = argv[0];
	ps_buf_size = (size_t)(area_end - argv[0]);

	return argv_copy;
}

void setproctitle_set_status(const char *status)
{
	size_t len;

	if (nullptr == ps_buf)
		return;

	if (0 == title_written)
	{
		size_t start = strlen(ps_buf);

		/* no room behind the program path: titles are never shown */
		if (start + 2 >= ps_buf_size)
		{
			ps_buf = nullptr;
			return;
		}

		memcpy(ps_buf + start, ": ", 2);
		ps_buf += start + 2;
		ps_buf_size -= start + 2;
		memset(ps_buf, '\0', ps_buf_size);
		title_written = 1;
	}

	len = strlen(status);

	if (len > ps_buf_size - 1)
		len = ps_buf_size - 1;

	memcpy(ps_buf, status, len);
	ps_buf[len] = '\0';

	/* no remnant of a longer title may stay visible */
	if (len < prev_msg_size)
		memset(ps_buf + len, '\0', ps_buf_size - len);

	prev_msg_size = len;
}

void setproctitle_free_env(void)
{
	if (nullptr != environ_copy && environ == environ_copy)
		environ = environ_old;

	if (nullptr != argv_copy)
	{
		for (int i = 0; i < argv_copied; i++)
			vrl_free(argv_copy[i]);

		vrl_free(argv_copy);
	}

	if (nullptr != environ_copy)
	{
		for (int i = 0; i < env_copied; i++)
			vrl_free(environ_copy[i]);

		vrl_free(environ_copy);
	}

	argv_copied = env_copied = 0;
	ps_buf = nullptr;
}
