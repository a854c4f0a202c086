// The ICMP pingers: workers that answer the icmpping, icmppingloss and icmppingsec items
// of the configuration cache's pinger queue by running the fping programs on groups of
// targets with equal options.  The main process forks "StartPingers" of them
// (pinger_thread); network discovery pings its ICMP checks through do_ping.
#pragma once

#include "common/daemon.h"

#include <string>

/* what an ICMP item asks for */
#define ICMPPING 0
#define ICMPPINGSEC 1
#define ICMPPINGLOSS 2

/* the statistic an icmppingsec item takes */
#define ICMPPINGSEC_MIN 0
#define ICMPPINGSEC_AVG 1
#define ICMPPINGSEC_MAX 2

/* the statistics of one target address within one run of the programs */
typedef struct
{
	const char *addr;	/* borrowed from the caller */
	double min;		/* seconds */
	double sum;
	double max;
	int rcv;		/* replies counted */
	int cnt;		/* packets sent, as reported; 0 when the target got no summary */
	char *status;		/* while parsing: 1 for each packet number that was answered */
}
vrl_fping_host_t;

/* process entry; args: the vrl_thread_args_t of the start-up; never returns */
void pinger_thread(vrl_thread_args_t *args);

/*
 * Pings the targets with count packets each; interval (milliseconds between the packets
 * to one target), size (bytes) and timeout (milliseconds) are left to the program when 0.
 * SUCCEED with the statistics of every target filled in (cnt 0 for a target the programs
 * gave no summary for), or NOTSUPPORTED with the reason in error, which is also logged.
 */
int do_ping(vrl_fping_host_t *hosts, int hosts_count, int count, int interval, int size, int timeout,
		char *error, int max_error_len);

/* a line of the programs' output is read up to this length; the rest of it is dropped */
#define VRL_FPING_LINE_MAX (1024 * 1024)

/*
 * The reading of the programs' output as it comes, in pieces cut anywhere: each line is
 * read into the statistics of the targets, whose status arrays of count bytes the caller
 * has set up.  clear_marks: both programs run on one file, so a target may have two
 * summaries.  Exposed for the fuzz target.
 */
typedef struct
{
	vrl_fping_host_t *hosts;
	int hosts_count;
	int count;
	bool clear_marks;
	std::string line;	/* the line being read, at most VRL_FPING_LINE_MAX bytes */
	std::string last_line;	/* the last whole line */
	int lines;
	bool summary;		/* a summary of a target was read */
}
vrl_fping_output_t;

void fping_output_init(vrl_fping_output_t *out, vrl_fping_host_t *hosts, int hosts_count, int count,
		bool clear_marks);
void fping_output_add(vrl_fping_output_t *out, const char *data, size_t len);
/* the last line when the output did not end with a line end */
void fping_output_end(vrl_fping_output_t *out);

/* the longest a run of the programs may take, in milliseconds: every packet of every
 * target at its period or the program's pace between packets, the last time-out, and a
 * margin for starting and resolving the targets, for each program that runs */
int64_t fping_time_limit_ms(int hosts_count, int count, int interval, int timeout, int programs);
