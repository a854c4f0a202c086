// Service checks: whether a network service answers like the service it claims to be
// (SSH, LDAP, SMTP, FTP, HTTP, POP, NNTP, IMAP, plain TCP, HTTPS, telnet and NTP), and
// how long that took.  Simple checks call check_service with the item's interface
// address; the registry rows net.tcp.service[.perf] and net.udp.service[.perf] default
// to 127.0.0.1.
#pragma once

#include "collect/sysinfo.h"

/* SYSINFO_SUCCEED with the unsigned flag 1 (the service answered well) or 0, or with the
 * perf flag the seconds it took as a double (0 when down); SYSINFO_FAIL with a message
 * for a bad key */
int check_service(vrl_request_t *request, const char *default_addr, vrl_result_t *result, int perf);

/* The registry's handlers of net.tcp.service and net.udp.service (and their .perf forms):
 * check_service() for 127.0.0.1 by default. */
int CHECK_SERVICE(vrl_request_t *request, vrl_result_t *result);
int CHECK_SERVICE_PERF(vrl_request_t *request, vrl_result_t *result);

/* the registry rows of the four service keys, ended by a row whose key is null */
extern const vrl_metric_t parameters_simple[];

/* validators of a received line: 0 a good answer, -1 a bad one, 1 not decided yet */
int validate_smtp(const char *line);
int validate_ftp(const char *line);
int validate_pop(const char *line);
int validate_nntp(const char *line);
int validate_imap(const char *line);

/*
 * Connects (time-out seconds, "SourceIP"), sends request when given, gives each received
 * line to the validator when given until it decides, and on success sends the closing
 * text when given.  Always SYSINFO_SUCCEED; *value_int is 1 when the service answered
 * well (or, without a validator, when the connection and request succeeded).
 */
int tcp_expect(const char *host, unsigned short port, int timeout, const char *request,
		int (*validate_func)(const char *), const char *sendtoclose, int *value_int);

/* the dialogues of their own: always SYSINFO_SUCCEED, the outcome in *value_int */
int check_ssh(const char *host, unsigned short port, int timeout, int *value_int);
int check_https(const char *host, unsigned short port, int timeout, int *value_int);
int check_telnet(const char *host, unsigned short port, int timeout, int *value_int);
int check_ntp(const char *host, unsigned short port, int timeout, int *value_int);
int check_ldap(const char *host, unsigned short port, int timeout, int *value_int);

/* an NTP answer against the transmit time stamp of its request (seconds and fraction of
 * the 32.32 fixed-point number): SUCCEED when the server answered well */
int ntp_check_answer(const unsigned char *data, size_t len, uint32_t sent_sec, uint32_t sent_frac);
