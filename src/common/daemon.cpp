// Daemon start, the PID file, the signal handlers and the fork helpers.  main() calls
// daemon_start(), which ends in the program's main body (MAIN_VORLAN_ENTRY, registered
// with vrl_set_main_entry()); the main process forks its workers
// with vrl_thread_start().  Handlers of the main process that would end the server only
// record the reason: the main process's own loop performs the shutdown.
#include "common/daemon.h"
#include "common/common.h"
#include "common/control.h"
#include "common/mutexs.h"
#include "common/tls.h"
#include "common/values.h"
#include "common/settings.h"

#include <atomic>
#include <climits>
#include <execinfo.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

pid_t sig_parent_pid = -1;
pid_t parent_pid = -1;
volatile sig_atomic_t sig_exiting = 0;

pid_t *threads = nullptr;
int threads_num = 0;

/* the open PID file: kept open while the server runs so that its lock stays held */
static FILE *fpid = nullptr;
static int fdpid = -1;

static vrl_sigusr_handler_t sigusr_handler = nullptr;

/* the program's main body, in which daemon_start() goes on */
static vrl_main_entry_t main_entry = nullptr;

/* what the main process's termination and child handlers saw */
static volatile sig_atomic_t shutdown_reason = VRL_SHUTDOWN_NONE;
static volatile sig_atomic_t shutdown_signal = 0;
static volatile sig_atomic_t shutdown_pid = -1;		/* sender, or the child that ended */
static volatile sig_atomic_t shutdown_uid = -1;
static volatile sig_atomic_t shutdown_code = -1;	/* reason code, or the child's status */
static volatile sig_atomic_t shutdown_no_info = 0;	/* 1: no siginfo, 2: no context */

/******************************************************************************
 * PID file                                                                   *
 ******************************************************************************/

int create_pid_file(const char *pidfile)
{
	struct stat buf;
	struct flock fl;
	int fd, exists;

	memset(&fl, 0, sizeof(fl));
	fl.l_type = F_WRLCK;
	fl.l_whence = SEEK_SET;
	fl.l_start = 0;
	fl.l_len = 0;

	exists = (0 == stat(pidfile, &buf));

	/*
	 * One descriptor for the test and for the lock: the file is truncated only once this
	 * process holds the lock, so a second server can neither run beside the first one nor
	 * empty its PID file.
	 */
	if (-1 == (fd = open(pidfile, O_WRONLY | O_CREAT | O_CLOEXEC, 0666)))
	{
		if (0 != exists)
			vrl_error("cannot open PID file [%s]: %s", pidfile, strerror(errno));
		else
			vrl_error("cannot create PID file [%s]: %s", pidfile, strerror(errno));

		return FAIL;
	}

	if (-1 == fcntl(fd, F_SETLK, &fl))
	{
		int err = errno;

		close(fd);
		vrl_error("Is this process already running? Could not lock PID file [%s]: %s", pidfile,
				strerror(err));
		return FAIL;
	}

	if (-1 == ftruncate(fd, 0) || nullptr == (fpid = fdopen(fd, "w")))
	{
		vrl_error("cannot create PID file [%s]: %s", pidfile, strerror(errno));
		close(fd);
		return FAIL;
	}

	fdpid = fd;

	fprintf(fpid, "%d", (int)getpid());
	fflush(fpid);

	return SUCCEED;
}

int read_pid_file(const char *pidfile, pid_t *pid, char *error, size_t max_error_len)
{
	FILE *f;
	long value;
	int ret = FAIL;

	if (nullptr == (f = fopen(pidfile, "r")))
	{
		vrl_snprintf(error, max_error_len, "cannot open PID file [%s]: %s", pidfile, strerror(errno));
		return FAIL;
	}

	if (1 == fscanf(f, "%ld", &value) && 0 < value && value <= INT32_MAX)
	{
		*pid = (pid_t)value;
		ret = SUCCEED;
	}
	else
		vrl_snprintf(error, max_error_len, "cannot retrieve PID from file [%s]", pidfile);

	fclose(f);

	return ret;
}

void drop_pid_file(const char *pidfile)
{
	struct flock fl;

	memset(&fl, 0, sizeof(fl));
	fl.l_type = F_UNLCK;
	fl.l_whence = SEEK_SET;

	if (-1 != fdpid)
		fcntl(fdpid, F_SETLK, &fl);

	vrl_fclose(fpid);
	fdpid = -1;

	unlink(pidfile);
}

void daemon_stop(void)
{
	/* workers end with _exit(), but a process forked otherwise may still get here */
	if (parent_pid != getpid())
		return;

	drop_pid_file(CONFIG_PID_FILE);
}

/******************************************************************************
 * signals                                                                    *
 ******************************************************************************/

const char *get_signal_name(int sig)
{
	switch (sig)
	{
		case SIGINT:
			return "SIGINT";
		case SIGQUIT:
			return "SIGQUIT";
		case SIGILL:
			return "SIGILL";
		case SIGBUS:
			return "SIGBUS";
		case SIGFPE:
			return "SIGFPE";
		case SIGUSR1:
			return "SIGUSR1";
		case SIGSEGV:
			return "SIGSEGV";
		case SIGPIPE:
			return "SIGPIPE";
		case SIGALRM:
			return "SIGALRM";
		case SIGTERM:
			return "SIGTERM";
		default:
			return "unknown";
	}
}

/* the missing-information lines every handler begins with */
static void check_signal_info(int sig, const siginfo_t *siginfo, const void *context)
{
	if (nullptr == siginfo)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL siginfo", sig,
				get_signal_name(sig));
	}

	if (nullptr == context)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL context", sig,
				get_signal_name(sig));
	}
}

#define SIG_CHECKED_FIELD(siginfo, field) (nullptr == (siginfo) ? -1 : (int)(siginfo)->field)

static void alarm_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	(void)sig;
	(void)siginfo;
	(void)context;

	vrl_timed_out = 1;
}

static void pipe_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	check_signal_info(sig, siginfo, context);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "Got signal [signal:%d(%s),sender_pid:%d]. Ignoring ...", sig,
			get_signal_name(sig), SIG_CHECKED_FIELD(siginfo, si_pid));
}

/* main process: remember the first request; the main loop acts on it */
static void record_shutdown(int reason, int sig, const siginfo_t *siginfo, const void *context, int pid, int code)
{
	shutdown_no_info = (nullptr == siginfo ? 1 : 0) | (nullptr == context ? 2 : 0);
	shutdown_signal = sig;
	shutdown_pid = pid;
	shutdown_uid = SIG_CHECKED_FIELD(siginfo, si_uid);
	shutdown_code = code;
	shutdown_reason = reason;
	sig_exiting = 1;
}

/* what the exit of a worker ends or removes: see vrl_exit_kill_group() */
static volatile sig_atomic_t exit_group = 0;
static char exit_file[PATH_MAX];
static volatile sig_atomic_t exit_file_set = 0;

void vrl_exit_kill_group(pid_t pgid)
{
	exit_group = (sig_atomic_t)pgid;
}

void vrl_exit_remove_file(const char *path)
{
	/* a handler never sees the path half written */
	exit_file_set = 0;
	std::atomic_signal_fence(std::memory_order_seq_cst);

	if (nullptr == path || sizeof(exit_file) <= strlen(path))
		return;

	memcpy(exit_file, path, strlen(path) + 1);
	std::atomic_signal_fence(std::memory_order_seq_cst);
	exit_file_set = 1;
}

/* only calls that are safe in a signal handler */
static void worker_leftovers(void)
{
	if (0 < exit_group)
		kill(-(pid_t)exit_group, SIGKILL);

	if (0 != exit_file_set)
		unlink(exit_file);
}

static void worker_exit(void)
{
	worker_leftovers();
	vrl_tls_free_on_signal();

	/* no exit handlers: they are not safe here, and a worker owns nothing they would release */
	_exit(EXIT_FAILURE);
}

static void terminate_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	if (sig_parent_pid == getpid())
	{
		/* the shutdown is already on its way: nothing more to do */
		if (0 != sig_exiting)
			return;

		record_shutdown(VRL_SHUTDOWN_SIGNAL, sig, siginfo, context, SIG_CHECKED_FIELD(siginfo, si_pid),
				SIG_CHECKED_FIELD(siginfo, si_code));
		return;
	}

	check_signal_info(sig, siginfo, context);

	/* a worker: Ctrl+C reaches the whole process group, only the main process acts on it */
	if (SIGINT == sig)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG,
				"Got signal [signal:%d(%s),sender_pid:%d,sender_uid:%d,reason:%d]. %s ...", sig,
				get_signal_name(sig), SIG_CHECKED_FIELD(siginfo, si_pid),
				SIG_CHECKED_FIELD(siginfo, si_uid), SIG_CHECKED_FIELD(siginfo, si_code), "Ignoring");
		return;
	}

	vorlan_log(sig_parent_pid == SIG_CHECKED_FIELD(siginfo, si_pid) ? VRL_LOG_LEVEL_DEBUG : VRL_LOG_LEVEL_WARNING,
			"Got signal [signal:%d(%s),sender_pid:%d,sender_uid:%d,reason:%d]. %s ...", sig,
			get_signal_name(sig), SIG_CHECKED_FIELD(siginfo, si_pid), SIG_CHECKED_FIELD(siginfo, si_uid),
			SIG_CHECKED_FIELD(siginfo, si_code), "Exiting");

	/* a worker in the middle of changing a shared cache finishes that change first */
	if (SUCCEED == vrl_mutex_defer_exit(worker_exit))
		return;

	worker_exit();
}

static void child_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	if (sig_parent_pid == getpid())
	{
		if (0 != sig_exiting)
			return;

		record_shutdown(VRL_SHUTDOWN_CHILD, sig, siginfo, context, SIG_CHECKED_FIELD(siginfo, si_pid),
				SIG_CHECKED_FIELD(siginfo, si_status));
		return;
	}

	check_signal_info(sig, siginfo, context);
	vrl_tls_free_on_signal();
	_exit(EXIT_FAILURE);
}

#if defined(__x86_64__) && defined(__linux__)
static const char *const register_names[] = {
	"r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15", "rdi", "rsi", "rbp", "rbx", "rdx", "rax", "rcx",
	"rsp", "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
#endif

static void print_fatal_info(void *context)
{
	void *program_counter = nullptr;

	vorlan_log(VRL_LOG_LEVEL_CRIT, "====== Fatal information: ======");

#if defined(__x86_64__) && defined(__linux__)
	if (nullptr != context)
		program_counter = (void *)((ucontext_t *)context)->uc_mcontext.gregs[REG_RIP];
#endif
	vorlan_log(VRL_LOG_LEVEL_CRIT, "Program counter: %p", program_counter);
	vorlan_log(VRL_LOG_LEVEL_CRIT, "=== Registers: ===");

#if defined(__x86_64__) && defined(__linux__)
	if (nullptr != context)
	{
		const greg_t *gregs = ((ucontext_t *)context)->uc_mcontext.gregs;

		for (int i = 0; i < (int)ARRSIZE(register_names); i++)
		{
			vorlan_log(VRL_LOG_LEVEL_CRIT, "%-7s = %16lx = %20lu = %20ld", register_names[i],
					(unsigned long)gregs[i], (unsigned long)gregs[i], (long)gregs[i]);
		}
	}
#endif

	vorlan_log(VRL_LOG_LEVEL_CRIT, "=== Backtrace: ===");

	void *frames[60];
	int frames_num = backtrace(frames, (int)ARRSIZE(frames));
	char **symbols = backtrace_symbols(frames, frames_num);

	if (nullptr != symbols)
	{
		for (int i = 0; i < frames_num; i++)
			vorlan_log(VRL_LOG_LEVEL_CRIT, "%d: %s", frames_num - i - 1, symbols[i]);

		free(symbols);
	}
	else
	{
		vorlan_log(VRL_LOG_LEVEL_CRIT, "error in backtrace_symbols(): %s", strerror(errno));

		for (int i = 0; i < frames_num; i++)
			vorlan_log(VRL_LOG_LEVEL_CRIT, "%d: %p", frames_num - i - 1, frames[i]);
	}

	vorlan_log(VRL_LOG_LEVEL_CRIT, "=== Memory map: ===");

	FILE *f;

	if (nullptr != (f = fopen("/proc/self/maps", "r")))
	{
		char line[1024];

		while (nullptr != fgets(line, sizeof(line), f))
		{
			size_t len = strlen(line);

			if (0 != len && '\n' == line[len - 1])
				line[len - 1] = '\0';

			vorlan_log(VRL_LOG_LEVEL_CRIT, "%s", line);
		}

		fclose(f);
	}
	else
		vorlan_log(VRL_LOG_LEVEL_CRIT, "memory map not available for this platform");

	vorlan_log(VRL_LOG_LEVEL_CRIT, "================================");
	vorlan_log(VRL_LOG_LEVEL_CRIT, "Please consider attaching a disassembly listing to your bug report.");
	vorlan_log(VRL_LOG_LEVEL_CRIT, "This listing can be produced with, e.g., objdump -DSswx %s.",
			VRL_NULL2EMPTY_STR(progname));
	vorlan_log(VRL_LOG_LEVEL_CRIT, "================================");
}

static void fatal_signal_handler(int sig, siginfo_t *siginfo, void *context)
{
	check_signal_info(sig, siginfo, context);

	vorlan_log(VRL_LOG_LEVEL_CRIT, "Got signal [signal:%d(%s),reason:%d,refaddr:%p]. Crashing ...", sig,
			get_signal_name(sig), SIG_CHECKED_FIELD(siginfo, si_code),
			nullptr == siginfo ? nullptr : siginfo->si_addr);

	print_fatal_info(context);
	vrl_tls_free_on_signal();

	/* a crashed main process leaves no workers behind to run without it, nor its IPC objects */
	if (sig_parent_pid == getpid())
	{
		if (nullptr != threads)
		{
			for (int i = 0; i < threads_num; i++)
			{
				if (0 < threads[i])
					kill(threads[i], SIGTERM);
			}
		}

		vrl_ipc_remove_created();
	}
	else
		worker_leftovers();

	_exit(EXIT_FAILURE);
}

static void set_handler(int sig, void (*handler)(int, siginfo_t *, void *), int extra_flags)
{
	struct sigaction phan;

	memset(&phan, 0, sizeof(phan));
	sigemptyset(&phan.sa_mask);
	phan.sa_sigaction = handler;
	phan.sa_flags = SA_SIGINFO | extra_flags;

	sigaction(sig, &phan, nullptr);
}

void vrl_set_common_signal_handlers(void)
{
	set_handler(SIGINT, terminate_signal_handler, 0);
	set_handler(SIGQUIT, terminate_signal_handler, 0);
	set_handler(SIGTERM, terminate_signal_handler, 0);
	set_handler(SIGILL, fatal_signal_handler, 0);
	set_handler(SIGFPE, fatal_signal_handler, 0);
	set_handler(SIGSEGV, fatal_signal_handler, 0);
	set_handler(SIGBUS, fatal_signal_handler, 0);
	set_handler(SIGALRM, alarm_signal_handler, 0);
}

void vrl_set_child_signal_handler(void)
{
	/* stopped children are not reported */
	set_handler(SIGCHLD, child_signal_handler, SA_NOCLDSTOP);
}

static void set_daemon_signal_handlers(void)
{
	set_handler(SIGUSR1, user1_signal_handler, 0);
	set_handler(SIGPIPE, pipe_signal_handler, 0);
}

void vrl_set_sigusr_handler(vrl_sigusr_handler_t handler)
{
	sigusr_handler = handler;
}

vrl_sigusr_handler_t vrl_get_sigusr_handler(void)
{
	return sigusr_handler;
}

int vrl_shutdown_requested(void)
{
	return shutdown_reason;
}

void vrl_shutdown_log_reason(void)
{
	int sig = shutdown_signal;

	if (0 != (shutdown_no_info & 1))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL siginfo", sig,
				get_signal_name(sig));
	}

	if (0 != (shutdown_no_info & 2))
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "received [signal:%d(%s)] with NULL context", sig,
				get_signal_name(sig));
	}

	switch (shutdown_reason)
	{
		case VRL_SHUTDOWN_SIGNAL:
			vorlan_log(sig_parent_pid == shutdown_pid ? VRL_LOG_LEVEL_DEBUG : VRL_LOG_LEVEL_WARNING,
					"Got signal [signal:%d(%s),sender_pid:%d,sender_uid:%d,reason:%d]. Exiting ...",
					sig, get_signal_name(sig), (int)shutdown_pid, (int)shutdown_uid,
					(int)shutdown_code);
			break;
		case VRL_SHUTDOWN_CHILD:
			vorlan_log(VRL_LOG_LEVEL_CRIT, "One child process died (PID:%d,exitcode/signal:%d). Exiting ...",
					(int)shutdown_pid, (int)shutdown_code);
			break;
	}

	vrl_tls_free_on_signal();
}

void vrl_block_shutdown_signals(sigset_t *orig_mask)
{
	sigset_t mask;

	sigemptyset(&mask);
	sigaddset(&mask, SIGINT);
	sigaddset(&mask, SIGQUIT);
	sigaddset(&mask, SIGTERM);
	sigaddset(&mask, SIGCHLD);

	sigprocmask(SIG_BLOCK, &mask, orig_mask);
}

/******************************************************************************
 * process helpers                                                            *
 ******************************************************************************/

int vrl_coredump_disable(void)
{
	struct rlimit limit;

	limit.rlim_cur = 0;
	limit.rlim_max = 0;

	if (0 != setrlimit(RLIMIT_CORE, &limit))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "cannot set resource limit: %s", strerror(errno));
		return FAIL;
	}

	return SUCCEED;
}

pid_t vrl_fork(void)
{
	fflush(stdout);
	fflush(stderr);

	return fork();
}

pid_t vrl_child_fork(void)
{
	pid_t pid;
	sigset_t mask, orig_mask;

	/* the child must not act on these before it has set itself up */
	sigemptyset(&mask);
	sigaddset(&mask, SIGTERM);
	sigaddset(&mask, SIGINT);
	sigaddset(&mask, SIGCHLD);

	sigprocmask(SIG_BLOCK, &mask, &orig_mask);

	pid = vrl_fork();

	sigprocmask(SIG_SETMASK, &orig_mask, nullptr);

	/* workers reap their own children (commands, scripts) */
	if (0 == pid)
		signal(SIGCHLD, SIG_DFL);

	return pid;
}

pid_t vrl_thread_start(vrl_thread_entry_t entry, vrl_thread_args_t *args)
{
	pid_t pid, parent = getpid();

	if (0 == (pid = vrl_child_fork()))
	{
		/*
		 * A worker never outlives the main process, however that ends (a SIGKILL
		 * included): the caches it writes are nobody's once the main process has gone.
		 * A main process that ended before this line leaves the worker a new parent.
		 */
		prctl(PR_SET_PDEATHSIG, SIGKILL);

		if (getppid() != parent)
			_exit(EXIT_FAILURE);

		entry(args);

		/* no exit handlers: a worker never touches the PID file */
		_exit(EXIT_SUCCESS);
	}

	if (-1 == pid)
	{
		vrl_error("failed to fork: %s", strerror(errno));
		return -1;
	}

	return pid;
}

pid_t vrl_get_thread_id(void)
{
	return getpid();
}

/******************************************************************************
 * daemon start                                                               *
 ******************************************************************************/

static void switch_user(const char *user, unsigned int flags)
{
	struct passwd *pwd;

	if (0 != (flags & VRL_TASK_FLAG_FOREGROUND))
	{
		vrl_error("cannot run as root!");
		exit(EXIT_FAILURE);
	}

	if (nullptr == user)
		user = "vorlan";

	if (nullptr == (pwd = getpwnam(user)))
	{
		vrl_error("user %s does not exist", user);
		vrl_error("cannot run as root!");
		exit(EXIT_FAILURE);
	}

	if (0 == pwd->pw_uid)
	{
		vrl_error("User=%s contradicts AllowRoot=0", user);
		vrl_error("cannot run as root!");
		exit(EXIT_FAILURE);
	}

	if (-1 == setgid(pwd->pw_gid))
	{
		vrl_error("cannot setgid to %s: %s", user, strerror(errno));
		exit(EXIT_FAILURE);
	}

	if (-1 == initgroups(user, pwd->pw_gid))
	{
		vrl_error("cannot initgroups to %s: %s", user, strerror(errno));
		exit(EXIT_FAILURE);
	}

	if (-1 == setuid(pwd->pw_uid))
	{
		vrl_error("cannot setuid to %s: %s", user, strerror(errno));
		exit(EXIT_FAILURE);
	}

	if (-1 == setegid(pwd->pw_gid) || -1 == seteuid(pwd->pw_uid))
	{
		vrl_error("cannot setegid or seteuid to %s: %s", user, strerror(errno));
		exit(EXIT_FAILURE);
	}
}

/* the parent's side of each fork of the detaching */
[[noreturn]] static void daemon_fork_parent_exit(pid_t pid)
{
	if (-1 == pid)
	{
		vrl_error("failed to fork: %s", strerror(errno));
		exit(EXIT_FAILURE);
	}

	exit(EXIT_SUCCESS);
}

void vrl_set_main_entry(vrl_main_entry_t entry)
{
	main_entry = entry;
}

int daemon_start(int allow_root, const char *user, unsigned int flags)
{
	pid_t pid;

	if (nullptr == main_entry)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		exit(EXIT_FAILURE);
	}

	if (0 == allow_root && 0 == getuid())
		switch_user(user, flags);

	umask(0002);

	if (0 == (flags & VRL_TASK_FLAG_FOREGROUND))
	{
		if (0 != (pid = vrl_fork()))
			daemon_fork_parent_exit(pid);

		setsid();
		signal(SIGHUP, SIG_IGN);

		if (0 != (pid = vrl_fork()))
			daemon_fork_parent_exit(pid);

		if (-1 == chdir("/"))
		{
			THIS_SHOULD_NEVER_HAPPEN;
			exit(EXIT_FAILURE);
		}

		vrl_redirect_stdio(VRL_LOG_TYPE_FILE == CONFIG_LOG_TYPE ? CONFIG_LOG_FILE : nullptr);
	}

	if (FAIL == create_pid_file(CONFIG_PID_FILE))
		exit(EXIT_FAILURE);

	atexit(daemon_stop);

	parent_pid = getpid();

	vrl_set_common_signal_handlers();

	sig_parent_pid = getpid();

	set_daemon_signal_handlers();
	vrl_set_child_signal_handler();

	return main_entry((int)flags);
}
