// The Jabber medium: one alert as one XMPP message.  Each message opens a new client
// stream with iksemel: the server is found by a DNS SRV look-up, the stream is upgraded
// to verified TLS when the server offers STARTTLS, authenticated with SASL, bound and
// given a session.  Called by execute_action (alerter and database watchdog).
#pragma once

#include "common/common.h"

/* SUCCEED, or FAIL with the reason in error (required) */
int send_jabber(const char *jabber_id, const char *password, const char *to, const char *subject,
		const char *message, char *error, size_t max_error_len);

/*
 * The SRV look-up runs the item key "net.dns.record[,_xmpp-client._tcp.<domain>,SRV]"
 * through the metric registry, which lives in a library above this one: the server
 * registers the call at start.  The function returns SUCCEED with the owned text value
 * in *value, or FAIL.  Without it the domain itself is contacted on port 5222.
 */
typedef int (*vrl_jabber_metric_func_t)(const char *key, char **value);
void vrl_jabber_set_metric_func(vrl_jabber_metric_func_t func);

/*
 * The best record of an SRV answer (one record a line, as "net.dns.record" prints it):
 * the lowest priority, among those the greatest weight, the first of equals.  SUCCEED
 * with its target and port, FAIL when no line is an SRV record of the domain.
 */
int jabber_best_srv(const char *answer, const char *domain, char *server, size_t server_len, int *port);
