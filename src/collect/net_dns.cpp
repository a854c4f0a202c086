// The DNS record query of the built-in keys "net.dns" and "net.dns.record" (and their
// "net.tcp.dns" twins): one query through a resolver state of its own, so that the
// server, retry interval, tries and protocol asked for change nothing of the process's
// resolver, and the answer printed record by record.  Every length and name of the
// answer is checked against the bytes received: the answer comes from the network.
#include "collect/sysinfo_common.h"
#include "common/common.h"
#include "common/values.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

#include <string>

/* the zone asked for when the key names none */
#define DNS_DEFAULT_ZONE "example.com"
// Sizes both the query and the answer buffer; 512 bytes is the classic limit of a DNS message over
// UDP without extensions.
#define DNS_ANSWER_LEN 512
// Bounds the printed answer with its terminator, and also the length of the zone parameter.
#define DNS_TEXT_LEN 2048
// A name takes at most 255 bytes in a message, but dn_expand writes an unprintable byte as four
// characters, so the expanded form needs far more room.
#define DNS_NAME_LEN 1025

typedef struct
{
	const char *name;
	int type;
}
dns_type_t;

// Read in both directions: name to number for the third key parameter, number to name when a
// record is printed. The null name ends both loops. A type added here also needs a case in
// dns_record_data, or its records print without data.
static const dns_type_t dns_types[] = {
	{"ANY", 255}, {"A", 1}, {"NS", 2}, {"MD", 3}, {"MF", 4}, {"CNAME", 5}, {"SOA", 6}, {"MB", 7}, {"MG", 8},
	{"MR", 9}, {"NULL", 10}, {"WKS", 11}, {"PTR", 12}, {"HINFO", 13}, {"MINFO", 14}, {"MX", 15}, {"TXT", 16},
	{"SRV", 33}, {nullptr, 0}
};

// Returns either a table string or the caller's buf, so buf must live as long as the result is
// used. A number that isn't in the table, such as 28, gives "T_28".
static const char *dns_type_name(int type, char *buf, size_t len)
{
	for (const dns_type_t *t = dns_types; nullptr != t->name; t++)
	{
		// 255 is only asked for and is no type of a stored record, so it is printed as a number.
		if (t->type == type && 255 != type)
			return t->name;
	}

	vrl_snprintf(buf, len, "T_%d", type);

	return buf;
}

/* reading the answer: a cursor that never passes the end of the received bytes */
typedef struct
{
	// Start of the whole message, which dn_expand needs because a compressed name points back to
	// an offset from here.
	const unsigned char *msg;
	const unsigned char *end;
	const unsigned char *p;
}
dns_reader_t;

// Expands the name at *p and moves *p by the bytes it takes there, not by its expanded length: a
// name that is only a compression pointer moves it by 2. On FAIL *p stays where it was.
static int dns_name(dns_reader_t *r, const unsigned char **p, char *name)
{
	int len;

	if (*p >= r->end || 0 > (len = dn_expand(r->msg, r->end, *p, name, DNS_NAME_LEN)))
		return FAIL;

	*p += len;

	return SUCCEED;
}

// Network byte order, high byte first: the bytes 1 and 44 give 300. The value is left unset on
// FAIL.
static int dns_u16(const unsigned char *p, const unsigned char *end, int *value)
{
	if (p + 2 > end)
		return FAIL;

	*value = (int)((unsigned int)p[0] << 8 | p[1]);

	return SUCCEED;
}

static int dns_u32(const unsigned char *p, const unsigned char *end, uint32_t *value)
{
	if (p + 4 > end)
		return FAIL;

	*value = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];

	return SUCCEED;
}

/* the data of one record (the bytes from p to end); FAIL when it cannot be decoded */
static int dns_record_data(dns_reader_t *r, int type, int class_, const unsigned char *p, const unsigned char *end,
		std::string &out)
{
	char name[DNS_NAME_LEN], buf[64];
	int value;

	// Each printed value brings its own leading space. A type without a case adds nothing and
	// still succeeds, so an unknown record doesn't spoil the rest of the answer.
	switch (type)
	{
		case 1: /* A */
			// Only the Internet (1) and Hesiod (4) classes are printed as an IPv4 address; for
			// another class the record stays without data.
			if (1 != class_ && 4 != class_)
				break;
			if (p + 4 > end)
				return FAIL;
			out += " ";
			out += inet_ntop(AF_INET, p, buf, sizeof(buf));
			break;
		case 2: case 3: case 4: case 5: case 7: case 8: case 9: case 12: /* names */
			if (SUCCEED != dns_name(r, &p, name))
				return FAIL;
			out += std::string(" ") + name;
			break;
		case 6: /* SOA */
			for (int i = 0; i < 2; i++)
			{
				if (SUCCEED != dns_name(r, &p, name))
					return FAIL;
				out += std::string(" ") + name;
			}
			// The two names are followed by serial, refresh, retry, expire and minimum, 32 bits
			// each.
			for (int i = 0; i < 5; i++, p += 4)
			{
				uint32_t number;

				if (SUCCEED != dns_u32(p, end, &number))
					return FAIL;
				vrl_snprintf(buf, sizeof(buf), " %d", (int)number);
				out += buf;
			}
			break;
		case 10: /* NULL */
			vrl_snprintf(buf, sizeof(buf), " len:%d", (int)(end - p));
			out += buf;
			break;
		case 11: /* WKS */
		{
			const struct protoent *proto;
			const char *proto_name = nullptr;

			// Four address bytes and the protocol byte must be there; the port bitmap after them
			// may be empty.
			if (4 >= end - p)
				return FAIL;
			out += " ";
			out += inet_ntop(AF_INET, p, buf, sizeof(buf));
			p += 4;

			// When the protocol is unknown, proto_name stays null and getservbyport below then
			// matches a service of any protocol.
			if (nullptr != (proto = getprotobynumber(*p)))
			{
				proto_name = proto->p_name;
				out += std::string(" ") + proto_name;
			}
			else
			{
				vrl_snprintf(buf, sizeof(buf), " %d", (int)*p);
				out += buf;
			}

			p++;

			// Each bit stands for one port, highest bit first, and port advances for clear bits
			// too. In the fourth byte, which starts at port 24, the value 0x40 means port 25.
			for (int port = 0; p < end; p++)
			{
				for (int bit = 7; 0 <= bit; bit--, port++)
				{
					const struct servent *serv;

					if (0 == (*p & (1 << bit)))
						continue;

					if (nullptr != (serv = getservbyport(htons((uint16_t)port), proto_name)))
						out += std::string(" ") + serv->s_name;
					else
					{
						vrl_snprintf(buf, sizeof(buf), " #%d", port);
						out += buf;
					}
				}
			}
			break;
		}
		case 13: /* HINFO: two character strings */
			for (int i = 0; i < 2; i++)
			{
				size_t len;

				// The length byte is read only after p is known to be inside the record. An empty
				// string prints nothing but its length byte is still stepped over.
				if (p >= end || p + 1 + (len = *p) > end)
					return FAIL;
				if (0 != len)
					out += " \"" + std::string((const char *)p + 1, len) + "\"";
				p += 1 + len;
			}
			break;
		case 14: /* MINFO */
			for (int i = 0; i < 2; i++)
			{
				if (SUCCEED != dns_name(r, &p, name))
					return FAIL;
				out += std::string(" ") + name;
			}
			break;
		case 15: /* MX */
			if (SUCCEED != dns_u16(p, end, &value))
				return FAIL;
			p += 2;
			if (SUCCEED != dns_name(r, &p, name))
				return FAIL;
			vrl_snprintf(buf, sizeof(buf), " %d", value);
			out += buf + std::string(" ") + name;
			break;
		case 16: /* TXT: the strings joined inside one pair of quotes */
			out += " \"";
			// The bytes 2 'a' 'b' 1 'c' print as "abc". An empty string or one that runs past the
			// record ends the loop, and what was gathered so far is kept.
			while (p < end)
			{
				size_t len = *p;

				if (0 == len || p + 1 + len > end)
					break;
				out.append((const char *)p + 1, len);
				p += 1 + len;
			}
			out += "\"";
			break;
		case 33: /* SRV */
			// Priority, weight and port come before the target name.
			for (int i = 0; i < 3; i++, p += 2)
			{
				if (SUCCEED != dns_u16(p, end, &value))
					return FAIL;
				vrl_snprintf(buf, sizeof(buf), " %d", value);
				out += buf;
			}
			if (SUCCEED != dns_name(r, &p, name))
				return FAIL;
			out += std::string(" ") + name;
			break;
	}

	return SUCCEED;
}

// Writes the terminated text only on SUCCEED; on FAIL it sets *error to a literal that must not be
// freed. text_len must be at least 1.
int dns_answer_text(const unsigned char *answer, size_t answer_len, char *text, size_t text_len, const char **error)
{
	dns_reader_t r = {answer, answer + answer_len, answer};
	std::string out;
	int qdcount, ancount;
	char name[DNS_NAME_LEN];

	// The length test comes first so that the header bytes can be read. The low four bits of byte
	// 3 are the response code, bytes 4-5 count the questions and bytes 6-7 the answers; an error
	// code and an answer without records end the same way.
	if (HFIXEDSZ > answer_len || 0 != (answer[3] & 0x0f) || SUCCEED != dns_u16(answer + 4, r.end, &qdcount) ||
			SUCCEED != dns_u16(answer + 6, r.end, &ancount) || 0 == ancount)
	{
		*error = "Cannot perform DNS query.";
		return FAIL;
	}

	r.p = answer + HFIXEDSZ;

	/* the questions: a name and type and class each */
	for (int i = 0; i < qdcount && r.p < r.end; i++)
	{
		int len;

		if (0 > (len = dn_skipname(r.p, r.end)))
		{
			*error = "Cannot decode DNS response.";
			return FAIL;
		}

		r.p += len + QFIXEDSZ;
	}

	// Stops at the announced count or at the end of the bytes, whichever comes first. A record cut
	// in the middle fails the whole text.
	for (int i = 0; i < ancount && r.p < r.end; i++)
	{
		int type, class_, rdlength;
		char type_buf[16], owner[32];
		const unsigned char *data;

		// dns_name moves r.p past the owner name first, so the offsets count from there: type at
		// 0, class at 2, time to live at 4 (not printed), data length at 8, data at 10.
		if (SUCCEED != dns_name(&r, &r.p, name) || SUCCEED != dns_u16(r.p, r.end, &type) ||
				SUCCEED != dns_u16(r.p + 2, r.end, &class_) || SUCCEED != dns_u16(r.p + 8, r.end, &rdlength))
		{
			*error = "Cannot decode DNS response.";
			return FAIL;
		}

		data = r.p + 10;

		if (data + rdlength > r.end)
		{
			*error = "Cannot decode DNS response.";
			return FAIL;
		}

		// Pads short names to 20 columns; a longer one is taken from name, since owner holds only
		// 31 characters. Once copied to out, owner is reused as scratch space for the type name.
		vrl_snprintf(owner, sizeof(owner), "%-20s", name);
		out += (20 < strlen(name) ? std::string(name) : std::string(owner));
		vrl_snprintf(type_buf, sizeof(type_buf), " %-8s", dns_type_name(type, owner, sizeof(owner)));
		out += type_buf;

		if (SUCCEED != dns_record_data(&r, type, class_, data, data + rdlength, out))
		{
			*error = "Cannot decode DNS response.";
			return FAIL;
		}

		out += "\n";
		// Moves by the stated length, not by how far the decoding got, so undecoded types and
		// leftover bytes are skipped.
		r.p = data + rdlength;
	}

	// Leaves room for the terminator: with a 2048-byte buffer at most 2047 characters remain.
	if (out.size() >= text_len)
		out.resize(text_len - 1);

	if (!out.empty() && '\n' == out.back())
		out.pop_back();

	memcpy(text, out.c_str(), out.size() + 1);

	return SUCCEED;
}

/* a whole number of 1 to 2147483647 in the parameter, or the default when it is empty */
static int dns_number_param(const char *param, int default_value, int *value)
{
	if (nullptr == param || '\0' == *param)
	{
		*value = default_value;
		return SUCCEED;
	}

	return SUCCEED == is_uint_n_range(param, VRL_SIZE_T_MAX, value, sizeof(int), 1, 2147483647) ? SUCCEED : FAIL;
}

// Serves both keys: short_answer 1 gives 1 or 0, otherwise the records as text. Parameters are
// checked before the resolver state exists, so those failures return directly; after res_ninit
// every exit goes through out to close the state.
static int dns_query(vrl_request_t *request, vrl_result_t *result, int short_answer)
{
	const char *server, *zone, *type_str, *protocol;
	unsigned char query[DNS_ANSWER_LEN], answer[DNS_ANSWER_LEN];
	char text[DNS_TEXT_LEN];
	const char *error;
	struct __res_state state;
	// Type 6, SOA, is asked for when the third parameter is empty.
	int type = 6, retrans, retry, use_tcp = 0, query_len, answer_len, ret = SYSINFO_FAIL;

	if (6 < request->nparam)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Too many parameters."));
		return SYSINFO_FAIL;
	}

	server = get_rparam(request, 0);
	zone = get_rparam(request, 1);

	if (nullptr == zone || '\0' == *zone)
		zone = DNS_DEFAULT_ZONE;

	if (DNS_TEXT_LEN <= strlen(zone))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid second parameter."));
		return SYSINFO_FAIL;
	}

	if (nullptr != (type_str = get_rparam(request, 2)) && '\0' != *type_str)
	{
		const dns_type_t *t;

		// Case doesn't matter, so "mx" gives 15; without a match t stops at the null row.
		for (t = dns_types; nullptr != t->name; t++)
		{
			if (0 == strcasecmp(t->name, type_str))
				break;
		}

		if (nullptr == t->name)
		{
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid third parameter."));
			return SYSINFO_FAIL;
		}

		type = t->type;
	}

	if (SUCCEED != dns_number_param(get_rparam(request, 3), 1, &retrans))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid fourth parameter."));
		return SYSINFO_FAIL;
	}

	if (SUCCEED != dns_number_param(get_rparam(request, 4), 2, &retry))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid fifth parameter."));
		return SYSINFO_FAIL;
	}

	if (nullptr != (protocol = get_rparam(request, 5)) && '\0' != *protocol)
	{
		if (0 == strcmp(protocol, "tcp"))
			use_tcp = 1;
		else if (0 != strcmp(protocol, "udp"))
		{
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid sixth parameter."));
			return SYSINFO_FAIL;
		}
	}

	/* a state of this query only: the process's resolver settings stay as they are */
	memset(&state, 0, sizeof(state));

	// Also loads the system's resolver configuration, whose name servers are used when the key
	// gives none.
	if (-1 == res_ninit(&state))
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Cannot initialize DNS subsystem: %s", vrl_strerror(errno)));
		return SYSINFO_FAIL;
	}

	if (-1 == (query_len = res_nmkquery(&state, QUERY, zone, C_IN, type, nullptr, 0, nullptr, query,
			sizeof(query))))
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "Cannot create DNS query: %s", vrl_strerror(errno)));
		goto out;
	}

	// Must follow res_ninit, which fills the server list. With nscount 1 only the given server is
	// asked, with no fallback to the configured ones; it must be a numeric IPv4 address.
	if (nullptr != server && '\0' != *server)
	{
		struct in_addr addr;

		if (1 != inet_pton(AF_INET, server, &addr))
		{
			SET_MSG_RESULT(result, vrl_strdup(nullptr, "Invalid IP address."));
			goto out;
		}

		state.nscount = 1;
		state.nsaddr_list[0].sin_family = AF_INET;
		state.nsaddr_list[0].sin_addr = addr;
		state.nsaddr_list[0].sin_port = htons(NAMESERVER_PORT);
	}

	// retrans is the wait in seconds and retry the number of tries, 1 and 2 by default.
	state.retrans = retrans;
	state.retry = retry;

	if (1 == use_tcp)
		state.options |= RES_USEVC;

	answer_len = res_nsend(&state, query, query_len, answer, sizeof(answer));

	if (1 == short_answer)
	{
		// Only the header is looked at. No reply, an error code or zero answers give the value 0
		// rather than a failed item.
		SET_UI64_RESULT(result, -1 != answer_len && HFIXEDSZ <= answer_len && 0 == (answer[3] & 0x0f) &&
				0 != (answer[6] << 8 | answer[7]) ? 1 : 0);
		ret = SYSINFO_SUCCEED;
		goto out;
	}

	if (-1 == answer_len)
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "Cannot perform DNS query."));
		goto out;
	}

	/* a longer answer than the buffer: only what fits is decoded */
	if (SUCCEED != dns_answer_text(answer, (size_t)(answer_len > (int)sizeof(answer) ? (int)sizeof(answer) :
			answer_len), text, sizeof(text), &error))
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, error));
		goto out;
	}

	SET_TEXT_RESULT(result, vrl_strdup(nullptr, text));
	ret = SYSINFO_SUCCEED;
out:
	res_nclose(&state);

	return ret;
}

int NET_DNS(vrl_request_t *request, vrl_result_t *result)
{
	return dns_query(request, result, 1);
}

int NET_DNS_RECORD(vrl_request_t *request, vrl_result_t *result)
{
	return dns_query(request, result, 0);
}
