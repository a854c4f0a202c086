// Recognisers and converters for values that arrive as text: numbers with unit
// suffixes, octal and hexadecimal numbers, booleans, hexadecimal byte strings, IPv4 and
// IPv6 addresses, integer lists; sorted arrays of 64-bit ids; host-name repair; and the
// process alarm that bounds every blocking network or command operation.
// IP ranges and address lists live in common/iprange.h.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#define VRL_SIZE_T_MAX (~(size_t)0)
#define VRL_MAX_UINT64_LEN 21

/* numbers: all answer SUCCEED or FAIL */
int is_double(const char *str);
int is_double_suffix(const char *str);
int is_uint_suffix(const char *str, unsigned int *value);
int is_int_prefix(const char *str);
int is_uint_n_range(const char *str, size_t n, void *value, size_t size, uint64_t min, uint64_t max);
int is_hex_n_range(const char *str, size_t n, void *value, size_t size, uint64_t min, uint64_t max);
int is_uoct(const char *str);
int is_uhex(const char *str);
int is_hex_string(const char *str);
int is_boolean(const char *str, uint64_t *value);

/* short forms of the unsigned parser over the whole text */
#define is_ushort(str, value) is_uint_n_range(str, VRL_SIZE_T_MAX, value, sizeof(unsigned short), 0x0, 0xFFFF)
#define is_uint32(str, value) is_uint_n_range(str, VRL_SIZE_T_MAX, value, 4, 0x0, 0xFFFFFFFF)
#define is_uint64(str, value) is_uint_n_range(str, VRL_SIZE_T_MAX, value, 8, 0x0, VRL_MAX_UINT64)
#define is_uint64_n(str, n, value) is_uint_n_range(str, n, value, 8, 0x0, VRL_MAX_UINT64)
#define is_uint31(str, value) is_uint_n_range(str, VRL_SIZE_T_MAX, value, 4, 0x0, 0x7FFFFFFF)
#define is_uint31_1(str, value) is_uint_n_range(str, VRL_SIZE_T_MAX, value, 4, 0x0, VRL_MAX_UINT31_1)
#define is_uint_range(str, value, min, max) \
	is_uint_n_range(str, VRL_SIZE_T_MAX, value, sizeof(unsigned int), min, max)
#define is_hex_uint64(str, value) is_hex_n_range(str, VRL_SIZE_T_MAX, value, 8, 0x0, VRL_MAX_UINT64)

/* conversions */
uint64_t suffix2factor(char c);
int str2uint64(const char *str, const char *suffixes, uint64_t *value);
double str2double(const char *str);
int vrl_double_compare(double a, double b);

/* lists */
int int_in_list(char *list, int value);
int is_time_function(const char *func);

/* addresses */
int is_ip4(const char *ip);
int is_ip6(const char *ip);
int is_ip(const char *ip);
int parse_serveractive_element(char *str, char **host, unsigned short *port, unsigned short port_default);

/* host names made from discovered DNS names or addresses */
void make_hostname(char *host);

/* sorted arrays of unsigned 64-bit ids (the first 8 bytes of every element) */
int get_nearestindex(const void *p, size_t sz, int num, uint64_t id);
int uint64_array_add(uint64_t **values, int *alloc, int *num, uint64_t value, int alloc_step);
int uint64_array_exists(const uint64_t *values, int num, uint64_t value);
void uint64_array_remove(uint64_t *values, int *num, const uint64_t *rm_values, int rm_num);

/*
 * The process alarm.  A process has one alarm, so its time-outs never overlap.
 *
 * vrl_timed_out is set to 1 by the SIGALRM handler and cleared by vrl_alarm_on() and
 * vrl_alarm_off().  The process's signal set-up (daemon start) installs the real
 * SIGALRM handler, which only sets this flag.  Until it does, vrl_alarm_on() installs a
 * minimal handler of its own that does the same whenever SIGALRM has no handler yet (its
 * disposition is the default or ignore), so that an alarm never ends a process that
 * runs without the daemon's handlers (tools, tests).  The handler is installed without
 * SA_RESTART: the blocked system call fails with EINTR when the alarm fires.
 */
extern volatile sig_atomic_t vrl_timed_out;

/* both return the seconds that were left of an earlier alarm, as alarm() does */
unsigned int vrl_alarm_on(unsigned int seconds);
unsigned int vrl_alarm_off(void);
/* SUCCEED when the alarm fired since the last vrl_alarm_on(), else FAIL */
int vrl_alarm_timed_out(void);
