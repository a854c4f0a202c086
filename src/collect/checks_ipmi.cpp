// IPMI checks through OpenIPMI with its non-threaded POSIX handler.  Each process keeps
// its own list of IPMI hosts, one per set of connection settings, each with the domain the
// library opened for it and the sensors and controls the library reported.  A read or a
// set is a request with a completion callback; the library's event loop is turned until
// the callback came, but never past "Timeout" seconds from the start of the check, so a
// controller that stops answering is a network error and never a hung poller.  Callbacks
// find their host and request by number: one that comes after its wait gave up is dropped.
#include "collect/checks_ipmi.h"
#include "collect/collect_local.h"
#include "common/common.h"
#include "common/values.h"

#include <OpenIPMI/ipmi_auth.h>
#include <OpenIPMI/ipmi_conn.h>
#include <OpenIPMI/ipmi_lan.h>
#include <OpenIPMI/ipmi_posix.h>
#include <OpenIPMI/ipmiif.h>

#include <sys/time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <string>

/* the longest sensor id */
#define IPMI_SENSOR_ID_SZ 36
/* hosts unused for longer than this are closed by the hourly clean-up, seconds */
#define IPMI_INACTIVE_HOST_SEC 10800
/* one turn of the library's event loop waits at most this long, seconds */
#define IPMI_TURN_SEC 10

/* the most turns of the event loop that finish the work of a closed domain */
#define IPMI_CLOSE_TURNS 10

/* event reading types: threshold, generic discrete and sensor-specific or OEM ones */
#define IPMI_READING_TYPE_THRESHOLD 1
// The bounds are inclusive. read_ipmi_sensor reads types 2 to 12 and 111 to 127 as states; a type
// outside these ranges and other than 1, such as 13 or 110, is reported as not supported.
#define IPMI_READING_TYPE_DISCRETE_MIN 2
#define IPMI_READING_TYPE_DISCRETE_MAX 12
#define IPMI_READING_TYPE_SPECIFIC_MIN 111
#define IPMI_READING_TYPE_SPECIFIC_MAX 127

/* discrete sensors report the states 0 to 14 */
#define IPMI_DISCRETE_STATES 15

// One sensor as the library reported it, with its id copied so that a lookup by name needs no
// library call. The records lie in an array that is reallocated and shifted, so a pointer to one
// must not be relied on after the event loop has turned.
typedef struct
{
	// Owned by the library and used as the key to find the record again after a wait.
	ipmi_sensor_t *sensor;
	// The bytes as the library gave them, which need not be text: id_type and id_sz tell how to
	// print them.
	char id[IPMI_SENSOR_ID_SZ + 1];
	enum ipmi_str_type_e id_type;
	int id_sz;
	// reading_type tells which member holds the reading: threshold for type 1, discrete for the
	// state types.
	union
	{
		double threshold;
		uint64_t discrete;
	}
	value;
	int reading_type;
	int type;
}
vrl_ipmi_sensor_t;

// One control of the host. The name and the value array belong to the record and are freed with
// it, while the control itself belongs to the library.
typedef struct
{
	ipmi_control_t *control;
	char *c_name;
	int num_values;
	int *val;
}
vrl_ipmi_control_t;

/* where the host's domain is: none, being opened, open, being closed */
#define IPMI_DOMAIN_NONE 0
#define IPMI_DOMAIN_OPENING 1
// Goes together with domain_up being 1; in the other three states domain_up is 0.
#define IPMI_DOMAIN_UP 2
#define IPMI_DOMAIN_CLOSING 3

// One set of connection settings and what is known about it. The first check with these settings
// creates the record, and later ones share it until the clean-up closes it or the handler is
// replaced or freed. The strings and both arrays are owned by the record.
typedef struct vrl_ipmi_host
{
	char *ip;
	int port;
	// -1 asks for the library's default authentication type.
	signed char authtype;
	unsigned char privilege;
	// Set to a failure only by ipmi_set_error, which writes err as well, so a value other than
	// SUCCEED comes with a message.
	int ret;
	char *username;
	char *password;
	vrl_ipmi_sensor_t *sensors;
	vrl_ipmi_control_t *controls;
	int sensor_count;
	int control_count;
	// Closed by this code only while no domain has been opened on it; after that it goes with the
	// domain.
	ipmi_con_t *con;
	int domain_up;
	// Set by the callbacks to end ipmi_wait. It has to be cleared before the operation that is
	// waited for can finish, or the wait would miss it or end too early.
	int done;
	time_t lastaccess;
	// Given to the library as callback data and, printed as a decimal number, as the domain's
	// name. It stays the same when the host's domain is opened again.
	unsigned int domain_id;
	char *err;
	int domain_state;
	/* the number of the request whose completion the host waits for, 0 for none */
	unsigned int request;
	struct vrl_ipmi_host *next;
}
vrl_ipmi_host_t;

// Null means that the library cannot be used in this process. The entry points call ipmi_handler
// first, so the functions below them use the pointer without a test.
static os_handler_t *os_hnd = nullptr;
/* the process that made os_hnd: a child makes a handler of its own (see ipmi_handler) */
static pid_t os_hnd_pid = 0;
// The last numbers given out. Both are raised before use and skip 0 when they wrap, so 0 stays
// free to mean "none".
static unsigned int domain_id = 0;
static unsigned int request_id = 0;
static vrl_ipmi_host_t *hosts = nullptr;

/******************************************************************************
 * host, sensor and control records                                           *
 ******************************************************************************/

static void ipmi_set_error(vrl_ipmi_host_t *h, int ret, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

static void ipmi_set_error(vrl_ipmi_host_t *h, int ret, const char *fmt, ...)
{
	char buffer[MAX_STRING_LEN];
	va_list args;

	va_start(args, fmt);
	vsnprintf(buffer, sizeof(buffer), fmt, args);
	va_end(args);

	// The old message is passed along to be replaced. Text longer than the buffer has been cut by
	// vsnprintf.
	h->err = vrl_strdup(h->err, buffer);
	h->ret = ret;
}

// Callback data is a number and not a pointer to the host, so a callback for a host that was freed
// finds nothing instead of touching released memory. The callers return at once on null.
static vrl_ipmi_host_t *host_by_domain(void *cb_data)
{
	for (vrl_ipmi_host_t *h = hosts; nullptr != h; h = h->next)
	{
		if (h->domain_id == (unsigned int)(uintptr_t)cb_data)
			return h;
	}

	return nullptr;
}

/* the host whose current request the callback completes; null for a request that was
 * given up (or of a host that is gone) */
static vrl_ipmi_host_t *host_by_request(void *cb_data)
{
	unsigned int id = (unsigned int)(uintptr_t)cb_data;

	// Hosts that wait for nothing have request 0, so without this test a 0 would match one of
	// them.
	if (0 == id)
		return nullptr;

	for (vrl_ipmi_host_t *h = hosts; nullptr != h; h = h->next)
	{
		if (h->request == id)
		{
			// Makes the number good for one reply: another callback with the same number finds no
			// host and is dropped.
			h->request = 0;
			return h;
		}
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "IPMI reply to request %u came after its time-out", id);

	return nullptr;
}

/* a new request of the host: the number its callback carries */
static void *ipmi_request_start(vrl_ipmi_host_t *h)
{
	if (0 == ++request_id)
		request_id = 1;

	// Replaces the number of an earlier request, whose reply then no longer matches. The function
	// is called as an argument of the library call, so all three fields are set before that call
	// begins, and a callback that runs inside it finds its host and does not lose its done flag.
	h->request = request_id;
	h->ret = SUCCEED;
	h->done = 0;

	return (void *)(uintptr_t)request_id;
}

static const char *sensor_id_to_str(char *str, size_t str_sz, const char *id, enum ipmi_str_type_e id_type, int id_sz)
{
	if (0 == id_sz)
	{
		*str = '\0';
		return str;
	}

	// The record has room for 36 bytes and a terminator, so a greater length would lead to reading
	// past it.
	if (IPMI_SENSOR_ID_SZ < id_sz)
	{
		vrl_strlcpy(str, "ILLEGAL-SENSOR-ID-SIZE", str_sz);
		THIS_SHOULD_NEVER_HAPPEN;
		return str;
	}

	switch (id_type)
	{
		case IPMI_ASCII_STR:
		case IPMI_UNICODE_STR:
			// Bounded by the length of the id as well as by the buffer: with an id_sz of 4 at most
			// four characters are copied.
			vrl_strlcpy(str, id, std::min(str_sz, (size_t)id_sz + 1));
			break;
		case IPMI_BINARY_STR:
		{
			size_t offset = vrl_strlcpy(str, "0x", str_sz);

			// Two digits for each byte, so the bytes 0a and ff give "0x0aff". The loop goes on
			// only while two digits and the terminator still fit.
			for (int i = 0; i < id_sz && offset + 2 < str_sz; i++)
				offset += (size_t)snprintf(str + offset, str_sz - offset, "%02x", (unsigned char)id[i]);
			break;
		}
		default:
			vrl_strlcpy(str, "ILLEGAL-SENSOR-ID-TYPE", str_sz);
			THIS_SHOULD_NEVER_HAPPEN;
	}

	return str;
}

/* the sensor's id for log lines and messages */
static std::string sensor_name(const vrl_ipmi_sensor_t *s)
{
	// Fits the longest binary id: 2 characters for "0x", 72 digits for 36 bytes and the terminator
	// make 75.
	char buffer[IPMI_SENSOR_ID_SZ * 2 + 3];

	return sensor_id_to_str(buffer, sizeof(buffer), s->id, s->id_type, s->id_sz);
}

// The library's pointer is compared and not followed, so the search also works, with null as its
// answer, for a sensor that has been deleted in the meantime.
static vrl_ipmi_sensor_t *get_ipmi_sensor(const vrl_ipmi_host_t *h, const ipmi_sensor_t *sensor)
{
	for (int i = 0; i < h->sensor_count; i++)
	{
		if (h->sensors[i].sensor == sensor)
			return &h->sensors[i];
	}

	return nullptr;
}

/* the sensor of the name: a threshold sensor before others, else the last one found */
static vrl_ipmi_sensor_t *get_ipmi_sensor_by_id(const vrl_ipmi_host_t *h, const char *id)
{
	vrl_ipmi_sensor_t *found = nullptr;

	for (int i = 0; i < h->sensor_count; i++)
	{
		if (0 != strcmp(h->sensors[i].id, id))
			continue;

		// The search goes on after a match of another type, as an id may occur more than once.
		// With equal ids of types 2, 1 and 3 the second sensor is taken; with types 2 and 3 it is
		// the last.
		found = &h->sensors[i];

		if (IPMI_READING_TYPE_THRESHOLD == found->reading_type)
			break;
	}

	return found;
}

static vrl_ipmi_control_t *get_ipmi_control(const vrl_ipmi_host_t *h, const ipmi_control_t *control)
{
	for (int i = 0; i < h->control_count; i++)
	{
		if (h->controls[i].control == control)
			return &h->controls[i];
	}

	return nullptr;
}

static vrl_ipmi_control_t *get_ipmi_control_by_name(const vrl_ipmi_host_t *h, const char *c_name)
{
	for (int i = 0; i < h->control_count; i++)
	{
		if (0 == strcmp(h->controls[i].c_name, c_name))
			return &h->controls[i];
	}

	return nullptr;
}

static void allocate_ipmi_sensor(vrl_ipmi_host_t *h, ipmi_sensor_t *sensor)
{
	char full_name[IPMI_SENSOR_NAME_LEN];
	vrl_ipmi_sensor_t *s;

	// The array may move here, which makes earlier pointers to sensor records invalid. This can
	// happen in any turn of the event loop, since sensor_change leads here.
	h->sensors = (vrl_ipmi_sensor_t *)vrl_realloc(h->sensors, sizeof(vrl_ipmi_sensor_t) * (size_t)(h->sensor_count + 1));
	s = &h->sensors[h->sensor_count++];
	memset(s, 0, sizeof(vrl_ipmi_sensor_t));

	s->sensor = sensor;
	s->id_sz = ipmi_sensor_get_id_length(sensor);
	s->id_type = ipmi_sensor_get_id_type(sensor);
	ipmi_sensor_get_id(sensor, s->id, IPMI_SENSOR_ID_SZ + 1);
	s->reading_type = ipmi_sensor_get_event_reading_type(sensor);
	s->type = ipmi_sensor_get_sensor_type(sensor);

	ipmi_sensor_get_name(sensor, full_name, sizeof(full_name));

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "Added sensor: host:'%s:%d' id_type:%d id_sz:%d id:'%s' reading_type:0x%x ('%s')"
			" type:0x%x ('%s') full_name:'%s'", h->ip, h->port, (int)s->id_type, s->id_sz,
			sensor_name(s).c_str(), (unsigned int)s->reading_type,
			ipmi_sensor_get_event_reading_type_string(sensor), (unsigned int)s->type,
			ipmi_sensor_get_sensor_type_string(sensor), full_name);
}

static void delete_ipmi_sensor(vrl_ipmi_host_t *h, const ipmi_sensor_t *sensor)
{
	for (int i = 0; i < h->sensor_count; i++)
	{
		if (h->sensors[i].sensor != sensor)
			continue;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "sensor '%s@[%s]:%d' deleted", sensor_name(&h->sensors[i]).c_str(), h->ip,
				h->port);

		// Lowered first, so that the count minus i is the number of records behind the gap: with 5
		// records and i at 1, the 3 last ones move down. The array keeps its size.
		h->sensor_count--;
		memmove(&h->sensors[i], &h->sensors[i + 1], sizeof(vrl_ipmi_sensor_t) * (size_t)(h->sensor_count - i));
		break;
	}
}

static void allocate_ipmi_control(vrl_ipmi_host_t *h, ipmi_control_t *control)
{
	char name[IPMI_CONTROL_NAME_LEN] = "";
	vrl_ipmi_control_t *c;

	ipmi_control_get_id(control, name, sizeof(name));

	h->controls = (vrl_ipmi_control_t *)vrl_realloc(h->controls, sizeof(vrl_ipmi_control_t) *
			(size_t)(h->control_count + 1));
	c = &h->controls[h->control_count++];
	memset(c, 0, sizeof(vrl_ipmi_control_t));

	c->control = control;
	c->c_name = vrl_strdup(nullptr, name);
	// A negative count becomes 0. The array below still gets one zeroed element then, so that
	// val[0] exists for each control.
	c->num_values = std::max(ipmi_control_get_num_vals(control), 0);
	c->val = (int *)vrl_calloc(nullptr, (size_t)std::max(c->num_values, 1), sizeof(int));

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "Added control: host:'%s:%d' control:'%s' values:%d readable:%d settable:%d",
			h->ip, h->port, c->c_name, c->num_values, ipmi_control_is_readable(control),
			ipmi_control_is_settable(control));
}

static void delete_ipmi_control(vrl_ipmi_host_t *h, const ipmi_control_t *control)
{
	for (int i = 0; i < h->control_count; i++)
	{
		if (h->controls[i].control != control)
			continue;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "control '%s@[%s]:%d' deleted", h->controls[i].c_name, h->ip, h->port);

		// Freed before the memmove, which overwrites the pointers to them.
		vrl_free(h->controls[i].c_name);
		vrl_free(h->controls[i].val);
		h->control_count--;
		memmove(&h->controls[i], &h->controls[i + 1], sizeof(vrl_ipmi_control_t) * (size_t)(h->control_count - i));
		break;
	}
}

// Neither unlinks the record nor closes its domain. The callers take it off the list first, and
// the domain has been closed before or goes with ipmi_shutdown.
static void free_ipmi_host(vrl_ipmi_host_t *h)
{
	for (int i = 0; i < h->control_count; i++)
	{
		vrl_free(h->controls[i].c_name);
		vrl_free(h->controls[i].val);
	}

	vrl_free(h->ip);
	vrl_free(h->username);
	vrl_free(h->password);
	vrl_free(h->err);
	vrl_free(h->sensors);
	vrl_free(h->controls);
	vrl_free(h);
}

/******************************************************************************
 * library callbacks                                                          *
 ******************************************************************************/

static void sensor_change(enum ipmi_update_e op, ipmi_entity_t *ent, ipmi_sensor_t *sensor, void *cb_data)
{
	vrl_ipmi_host_t *h;

	(void)ent;

	// Sensors that cannot be read are not recorded, so a check that names one is told that it does
	// not exist, unless a control has that name.
	if (nullptr == (h = host_by_domain(cb_data)) || 0 == ipmi_sensor_get_is_readable(sensor))
		return;

	switch (op)
	{
		case IPMI_ADDED:
			// Keeps a sensor that is reported twice from getting a second record.
			if (nullptr == get_ipmi_sensor(h, sensor))
				allocate_ipmi_sensor(h, sensor);
			break;
		case IPMI_DELETED:
			delete_ipmi_sensor(h, sensor);
			break;
		default:
			break;
	}
}

static void control_change(enum ipmi_update_e op, ipmi_entity_t *ent, ipmi_control_t *control, void *cb_data)
{
	vrl_ipmi_host_t *h;

	(void)ent;

	// Unlike sensors, controls are recorded whether or not they can be read, because a command may
	// still set them. read_ipmi_control tests for readability itself.
	if (nullptr == (h = host_by_domain(cb_data)))
		return;

	switch (op)
	{
		case IPMI_ADDED:
			if (nullptr == get_ipmi_control(h, control))
				allocate_ipmi_control(h, control);
			break;
		case IPMI_DELETED:
			delete_ipmi_control(h, control);
			break;
		default:
			break;
	}
}

static void entity_change(enum ipmi_update_e op, ipmi_domain_t *domain, ipmi_entity_t *entity, void *cb_data)
{
	(void)domain;

	// The handlers are attached once, when the entity appears; from then on the library reports
	// the entity's sensors and controls through them.
	if (IPMI_ADDED != op)
		return;

	ipmi_entity_add_sensor_update_handler(entity, sensor_change, cb_data);
	ipmi_entity_add_control_update_handler(entity, control_change, cb_data);
}

static void domain_closed(void *cb_data)
{
	vrl_ipmi_host_t *h;

	if (nullptr == (h = host_by_domain(cb_data)))
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() host:'[%s]:%d'", "domain_closed", h->ip, h->port);

	// Back to the state of a new host, so the next check opens a domain again. con is dropped
	// without a close, as the library closed it with the domain. done ends whichever wait is
	// running: for the opening, for the close or for a reply.
	h->domain_up = 0;
	h->domain_state = IPMI_DOMAIN_NONE;
	h->con = nullptr;
	h->done = 1;
}

// On success this only prepares the scan and leaves done alone, since the wait for the opening
// ends in domain_up. On an error the message is stored and the domain is closed, and the waiting
// check goes on once domain_closed has run.
static void setup_done(ipmi_domain_t *domain, int err, unsigned int conn_num, unsigned int port_num,
		int still_connected, void *cb_data)
{
	vrl_ipmi_host_t *h;
	int ret;

	(void)conn_num;
	(void)port_num;
	(void)still_connected;

	if (nullptr == (h = host_by_domain(cb_data)))
		return;

	if (0 != err)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() fail: %s", "setup_done", vrl_strerror(err));

		// Stored before the close because domain_closed sets done but no result: the check that
		// wakes up then finds this message.
		ipmi_set_error(h, NETWORK_ERROR, "cannot connect to IPMI host: %s", vrl_strerror(err));

		h->domain_up = 0;
		// Set before the close is asked, since domain_closed may run inside the call and its state
		// must be the one that remains.
		h->domain_state = IPMI_DOMAIN_CLOSING;

		if (0 != (ret = ipmi_domain_close(domain, domain_closed, cb_data)))
		{
			vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot close IPMI domain: [0x%x]", (unsigned int)ret);
			// After a refused close no domain_closed will come, so its work is done here.
			// Otherwise the waiting check would sit until its deadline.
			h->domain_state = IPMI_DOMAIN_NONE;
			h->con = nullptr;
			h->done = 1;
		}

		return;
	}

	/* a connection that comes back calls again: the handler is there already then */
	ipmi_domain_add_entity_update_handler(domain, entity_change, cb_data);
}

// Ends the wait for the opening. The library calls it once the domain is fully up, after its first
// scan, and not as soon as the connection stands.
static void domain_up(ipmi_domain_t *domain, void *cb_data)
{
	vrl_ipmi_host_t *h;

	(void)domain;

	if (nullptr == (h = host_by_domain(cb_data)))
		return;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() host:'[%s]:%d'", "domain_up", h->ip, h->port);

	h->domain_up = 1;
	h->domain_state = IPMI_DOMAIN_UP;
	h->done = 1;
}

// The reading goes into the sensor's record, from where read_ipmi_sensor takes it after the wait.
// Once the request is matched, each path leads through the end that sets done, because a forgotten
// flag would cost the check the rest of its time.
static void got_thresh_reading(ipmi_sensor_t *sensor, int err, enum ipmi_value_present_e value_present,
		unsigned int raw_value, double val, ipmi_states_t *states, void *cb_data)
{
	const char *__function_name = "got_thresh_reading";
	vrl_ipmi_host_t *h;
	vrl_ipmi_sensor_t *s;

	(void)raw_value;

	if (nullptr == (h = host_by_request(cb_data)))
		return;

	if (0 != err)
	{
		ipmi_set_error(h, NETWORK_ERROR, "error 0x%x while reading threshold sensor", (unsigned int)err);
		goto out;
	}

	// With scanning switched off or the first update still running, the sensor has no valid
	// reading, so none is stored.
	if (nullptr == states || 0 == ipmi_is_sensor_scanning_enabled(states) ||
			0 != ipmi_is_initial_update_in_progress(states))
	{
		ipmi_set_error(h, NOTSUPPORTED, "sensor data is not available");
		goto out;
	}

	if (nullptr == (s = get_ipmi_sensor(h, sensor)))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		ipmi_set_error(h, NOTSUPPORTED, "fatal error");
		goto out;
	}

	// Requires the converted value as well as the raw one; with the raw value alone val would have
	// no meaning.
	if (IPMI_BOTH_VALUES_PRESENT != value_present)
	{
		ipmi_set_error(h, NOTSUPPORTED, "no value present for threshold sensor");
		goto out;
	}

	s->value.threshold = val;

	// The unit strings serve the debug line alone, so they are fetched only at that log level. A
	// modifier unit is printed after the base unit with "/" or "*" between them.
	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_DEBUG))
	{
		char entity[IPMI_ENTITY_NAME_LEN] = "";
		const char *percent = "", *base, *mod_use = "", *mod_unit = "", *rate;

		ipmi_entity_get_name(ipmi_sensor_get_entity(sensor), entity, sizeof(entity));

		if (0 != ipmi_sensor_get_percentage(sensor))
			percent = "%";

		base = ipmi_sensor_get_base_unit_string(sensor);

		switch (ipmi_sensor_get_modifier_unit_use(sensor))
		{
			case IPMI_MODIFIER_UNIT_BASE_DIV_MOD:
				mod_use = "/";
				mod_unit = ipmi_sensor_get_modifier_unit_string(sensor);
				break;
			case IPMI_MODIFIER_UNIT_BASE_MULT_MOD:
				mod_use = "*";
				mod_unit = ipmi_sensor_get_modifier_unit_string(sensor);
				break;
			default:
				break;
		}

		rate = ipmi_sensor_get_rate_unit_string(sensor);

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() Value [%s | %s | %s | %s | %lf%s %s%s%s%s]", __function_name,
				sensor_name(s).c_str(), entity, ipmi_sensor_get_sensor_type_string(sensor),
				ipmi_sensor_get_event_reading_type_string(sensor), val, percent, VRL_NULL2EMPTY_STR(base),
				mod_use, VRL_NULL2EMPTY_STR(mod_unit), VRL_NULL2EMPTY_STR(rate));
	}
out:
	h->done = 1;
}

static void got_discrete_states(ipmi_sensor_t *sensor, int err, ipmi_states_t *states, void *cb_data)
{
	const char *__function_name = "got_discrete_states";
	char entity[IPMI_ENTITY_NAME_LEN] = "";
	vrl_ipmi_host_t *h;
	vrl_ipmi_sensor_t *s;

	if (nullptr == (h = host_by_request(cb_data)))
		return;

	// states is tested together with err, so the code below can use it. The sensor may be unknown
	// here, in which case its name is left empty. A failed read is NOTSUPPORTED, while
	// got_thresh_reading reports a network error.
	if (0 != err || nullptr == states)
	{
		s = get_ipmi_sensor(h, sensor);
		ipmi_set_error(h, NOTSUPPORTED, "error 0x%x while reading a discrete sensor %s@[%s]:%d",
				(unsigned int)err, nullptr == s ? "" : sensor_name(s).c_str(), h->ip, h->port);
		goto out;
	}

	if (0 == ipmi_is_sensor_scanning_enabled(states) || 0 != ipmi_is_initial_update_in_progress(states))
	{
		ipmi_set_error(h, NOTSUPPORTED, "sensor data is not available");
		goto out;
	}

	if (nullptr == (s = get_ipmi_sensor(h, sensor)))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		ipmi_set_error(h, NOTSUPPORTED, "fatal error");
		goto out;
	}

	ipmi_entity_get_name(ipmi_sensor_get_entity(sensor), entity, sizeof(entity));

	// Cleared first, as the loop only adds bits and those of an earlier reading would remain.
	s->value.discrete = 0;

	for (int i = 0; i < IPMI_DISCRETE_STATES; i++)
	{
		int is_state_set, ret, is_readable = 0;

		// States the sensor does not support are skipped and stay 0, so in the value they look the
		// same as states that are not set.
		if (0 != (ret = ipmi_sensor_discrete_event_readable(sensor, i, &is_readable)) || 0 == is_readable)
			continue;

		// State i becomes bit i: states 0 and 2 give 1 + 4 = 5. With 15 states the highest
		// possible value is 32767.
		if (0 != (is_state_set = ipmi_is_state_set(states, i)))
			s->value.discrete |= (uint64_t)1 << i;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() State [%s | %s | %s | %s | state %d value is %d]", __function_name,
				sensor_name(s).c_str(), entity, ipmi_sensor_get_sensor_type_string(sensor),
				ipmi_sensor_get_event_reading_type_string(sensor), i, is_state_set);
	}
out:
	h->done = 1;
}

static void got_control_reading(ipmi_control_t *control, int err, int *val, void *cb_data)
{
	const char *__function_name = "got_control_reading";
	char entity[IPMI_ENTITY_NAME_LEN] = "";
	vrl_ipmi_host_t *h;
	vrl_ipmi_control_t *c;

	if (nullptr == (h = host_by_request(cb_data)))
		return;

	if (0 != err)
	{
		ipmi_set_error(h, NETWORK_ERROR, "error 0x%x while reading control", (unsigned int)err);
		goto out;
	}

	if (nullptr == (c = get_ipmi_control(h, control)))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		ipmi_set_error(h, NOTSUPPORTED, "fatal error");
		goto out;
	}

	if (0 == c->num_values || nullptr == val)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		ipmi_set_error(h, NOTSUPPORTED, "no value present for control");
		goto out;
	}

	ipmi_entity_get_name(ipmi_control_get_entity(control), entity, sizeof(entity));

	for (int i = 0; i < c->num_values; i++)
	{
		// All values are kept, although read_ipmi_control returns only the first: set_ipmi_control
		// sends the whole array, and the others then go out as they were last read.
		c->val[i] = val[i];
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() control values [%s | %s | %d:%d]", __function_name, c->c_name, entity,
				i + 1, c->val[i]);
	}
out:
	h->done = 1;
}

static void got_control_setting(ipmi_control_t *control, int err, void *cb_data)
{
	const char *__function_name = "got_control_setting";
	vrl_ipmi_host_t *h;
	vrl_ipmi_control_t *c;

	if (nullptr == (h = host_by_request(cb_data)))
		return;

	if (0 != err)
	{
		ipmi_set_error(h, NETWORK_ERROR, "error 0x%x while set control", (unsigned int)err);
		goto out;
	}

	if (nullptr == (c = get_ipmi_control(h, control)))
	{
		THIS_SHOULD_NEVER_HAPPEN;
		ipmi_set_error(h, NOTSUPPORTED, "fatal error");
		goto out;
	}

	// Nothing is stored on success: the record already holds the value that was sent, and the
	// result is still the SUCCEED from ipmi_request_start.
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() set value completed for control %s@[%s]:%d", __function_name, c->c_name,
			h->ip, h->port);
out:
	h->done = 1;
}

// Messages of the library go to the debug log whatever their severity, which shows only in the tag
// in front. A kind without a case gets an empty tag.
static void my_vlog(os_handler_t *handler, const char *format, enum ipmi_log_type_e log_type, va_list ap)
{
	char type[8], str[MAX_STRING_LEN];

	(void)handler;

	switch (log_type)
	{
		case IPMI_LOG_INFO:
			vrl_strlcpy(type, "INFO: ", sizeof(type));
			break;
		case IPMI_LOG_WARNING:
			vrl_strlcpy(type, "WARN: ", sizeof(type));
			break;
		case IPMI_LOG_SEVERE:
			vrl_strlcpy(type, "SEVR: ", sizeof(type));
			break;
		case IPMI_LOG_FATAL:
			vrl_strlcpy(type, "FATL: ", sizeof(type));
			break;
		case IPMI_LOG_ERR_INFO:
			vrl_strlcpy(type, "EINF: ", sizeof(type));
			break;
		case IPMI_LOG_DEBUG_START:
		case IPMI_LOG_DEBUG:
			vrl_strlcpy(type, "DEBG: ", sizeof(type));
			break;
		default:
			*type = '\0';
	}

	vsnprintf(str, sizeof(str), format, ap);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s%s", type, str);
}

/******************************************************************************
 * the handler and the event loop                                             *
 ******************************************************************************/

static int ipmi_handler_create(void)
{
	int ret;

	if (nullptr == (os_hnd = ipmi_posix_setup_os_handler()))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "unable to allocate IPMI handler");
		return FAIL;
	}

	// Set before ipmi_init, so that what the library logs while it starts already goes through
	// my_vlog.
	os_hnd->set_log_handler(os_hnd, my_vlog);

	if (0 != (ret = ipmi_init(os_hnd)))
	{
		vorlan_log(VRL_LOG_LEVEL_WARNING, "unable to initialize the OpenIPMI library. ipmi_init() return error: 0x%x",
				(unsigned int)ret);
		// The library did not start, so only the handler is freed. The null pointer makes later
		// checks report that the handler is not initialised.
		os_hnd->free_os_handler(os_hnd);
		os_hnd = nullptr;
		return FAIL;
	}

	os_hnd_pid = getpid();

	return SUCCEED;
}

int init_ipmi_handler(void)
{
	const char *__function_name = "init_ipmi_handler";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ret = ipmi_handler_create();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/*
 * The handler for this process.  The one made by the main process before the fork holds
 * an event set of the kernel (epoll) that every forked process would share, so that the
 * events of one poller's connections would wake another: a process that did not make the
 * handler itself replaces it by one of its own on first use.  Null when the main process
 * could not make one (the library is unusable then).
 */
static os_handler_t *ipmi_handler(void)
{
	// A null handler is returned as it is and not created again, so a failed start, or a failed
	// replacement further down, is final for this process.
	if (nullptr == os_hnd || getpid() == os_hnd_pid)
		return os_hnd;

	/* hosts of the parent belong to the library state that goes now */
	while (nullptr != hosts)
	{
		vrl_ipmi_host_t *h = hosts;

		hosts = hosts->next;
		free_ipmi_host(h);
	}

	// Comes after the host list is emptied, so a callback that the shutdown sets off finds no host
	// and returns.
	ipmi_shutdown();
	os_hnd->free_os_handler(os_hnd);
	os_hnd = nullptr;

	ipmi_handler_create();

	return os_hnd;
}

void free_ipmi_handler(void)
{
	const char *__function_name = "free_ipmi_handler";

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	while (nullptr != hosts)
	{
		vrl_ipmi_host_t *h = hosts;

		hosts = hosts->next;
		free_ipmi_host(h);
	}

	// The hosts are gone by now, as in ipmi_handler. The test is needed because the handler may
	// not have been created.
	if (nullptr != os_hnd)
	{
		ipmi_shutdown();
		os_hnd->free_os_handler(os_hnd);
		os_hnd = nullptr;
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}

/* the seconds of the monotonic clock, the measure of every wait's deadline */
static double ipmi_clock(void)
{
	struct timespec ts;

	// This clock does not follow changes of the system time, so a deadline keeps its length. 12
	// seconds and 500000000 nanoseconds give 12.5.
	clock_gettime(CLOCK_MONOTONIC, &ts);

	return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/*
 * Turns the library's event loop until the host's done flag is set: SUCCEED, or FAIL
 * when the deadline passed first (the request's callback is then dropped when it comes).
 */
static int ipmi_wait(vrl_ipmi_host_t *h, double deadline)
{
	// done is tested ahead of the time left, so a reply that came during the library call, or in
	// the last turn, counts even when the deadline has passed.
	while (0 == h->done)
	{
		// Worked out anew for each turn, because a turn also ends for events that have nothing to
		// do with this host.
		double left = deadline - ipmi_clock();
		struct timeval tv;

		if (0 >= left)
		{
			// A reply that comes later finds no host with its number. Waits for a domain are not
			// cancelled by this: domain callbacks find the host by its domain id and still change
			// its state.
			h->request = 0;
			return FAIL;
		}

		if (IPMI_TURN_SEC < left)
			left = IPMI_TURN_SEC;

		// Splits the rest into whole seconds and microseconds: 2.25 gives 2 and 250000.
		tv.tv_sec = (time_t)left;
		tv.tv_usec = (suseconds_t)((left - (double)tv.tv_sec) * 1e6);

		os_hnd->perform_one_op(os_hnd, &tv);
	}

	return SUCCEED;
}

/******************************************************************************
 * hosts                                                                      *
 ******************************************************************************/

static vrl_ipmi_host_t *get_ipmi_host(const char *ip, int port, signed char authtype, unsigned char privilege,
		const char *username, const char *password)
{
	for (vrl_ipmi_host_t *h = hosts; nullptr != h; h = h->next)
	{
		// Every setting counts, so a changed password or privilege level leads to a new record
		// with its own domain. The old record stays until the clean-up finds it unused.
		if (0 == strcmp(ip, h->ip) && port == h->port && authtype == h->authtype && privilege == h->privilege &&
				0 == strcmp(username, h->username) && 0 == strcmp(password, h->password))
		{
			return h;
		}
	}

	return nullptr;
}

static vrl_ipmi_host_t *allocate_ipmi_host(const char *ip, int port, signed char authtype, unsigned char privilege,
		const char *username, const char *password)
{
	vrl_ipmi_host_t *h = (vrl_ipmi_host_t *)vrl_malloc(nullptr, sizeof(vrl_ipmi_host_t));

	// The zeroes are the starting state: no domain, no request, no message and empty arrays.
	memset(h, 0, sizeof(vrl_ipmi_host_t));

	h->ip = vrl_strdup(nullptr, ip);
	h->port = port;
	h->authtype = authtype;
	h->privilege = privilege;
	h->username = vrl_strdup(nullptr, username);
	h->password = vrl_strdup(nullptr, password);

	if (0 == ++domain_id)
		domain_id = 1;

	h->domain_id = domain_id;

	h->next = hosts;
	hosts = h;

	return h;
}

/* opens the host's domain: the connection, then the domain on it */
static void ipmi_open_host_domain(vrl_ipmi_host_t *h)
{
	ipmi_open_option_t options[4];
	// 11 bytes hold the largest 32-bit number, 4294967295, with its terminator.
	char domain_name[11], port_text[8];
	char *addrs[1] = {h->ip}, *ports[1] = {port_text};
	int ret;

	h->ret = SUCCEED;
	h->done = 0;

	vrl_snprintf(port_text, sizeof(port_text), "%d", h->port);

	// The test for -1 comes before the cast, which would turn it into a huge unsigned number. On
	// this and the following errors domain_state is left as it was, not OPENING, so init_ipmi_host
	// does not wait and the next check starts afresh.
	if (0 != (ret = ipmi_ip_setup_con(addrs, ports, 1,
			-1 == h->authtype ? (unsigned int)IPMI_AUTHTYPE_DEFAULT : (unsigned int)h->authtype,
			(unsigned int)h->privilege, h->username, (unsigned int)strlen(h->username), h->password,
			(unsigned int)strlen(h->password), os_hnd, nullptr, &h->con)))
	{
		ipmi_set_error(h, NETWORK_ERROR, "Cannot connect to IPMI host [%s]:%d. ipmi_ip_setup_con() returned error"
				" 0x%x", h->ip, h->port, (unsigned int)ret);
		h->con = nullptr;
		return;
	}

	if (0 != (ret = h->con->start_con(h->con)))
	{
		ipmi_set_error(h, NETWORK_ERROR, "Cannot connect to IPMI host [%s]:%d. start_con() returned error 0x%x",
				h->ip, h->port, (unsigned int)ret);
		// No domain has taken over the connection yet, so it has to be closed here.
		h->con->close_connection(h->con);
		h->con = nullptr;
		return;
	}

	// The order matters: the first entry switches all options off, and the three after it switch
	// on what is wanted.
	options[0].option = IPMI_OPEN_OPTION_ALL;
	options[0].ival = 0;
	options[1].option = IPMI_OPEN_OPTION_SDRS;
	options[1].ival = 1;
	options[2].option = IPMI_OPEN_OPTION_IPMB_SCAN;
	options[2].ival = 1;
	options[3].option = IPMI_OPEN_OPTION_LOCAL_ONLY;
	options[3].ival = 1;

	vrl_snprintf(domain_name, sizeof(domain_name), "%u", h->domain_id);

	if (0 != (ret = ipmi_open_domain(domain_name, &h->con, 1, setup_done, (void *)(uintptr_t)h->domain_id,
			domain_up, (void *)(uintptr_t)h->domain_id, options, ARRSIZE(options), nullptr)))
	{
		ipmi_set_error(h, NETWORK_ERROR, "Cannot connect to IPMI host [%s]:%d. ipmi_open_domain() failed: %s",
				h->ip, h->port, vrl_strerror(ret));
		h->con->close_connection(h->con);
		h->con = nullptr;
		return;
	}

	h->domain_state = IPMI_DOMAIN_OPENING;
}

/*
 * The host of the settings with its domain up, waiting for it at most until the
 * deadline; with its domain not up the host's result and message tell why.  A domain
 * still being opened (by an earlier check that gave up waiting) or closed is waited for
 * rather than opened a second time.
 */
static vrl_ipmi_host_t *init_ipmi_host(const char *ip, int port, signed char authtype, unsigned char privilege,
		const char *username, const char *password, double deadline)
{
	const char *__function_name = "init_ipmi_host";
	vrl_ipmi_host_t *h;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() host:'[%s]:%d'", __function_name, ip, port);

	// The usual way out: a domain that is up is shared by the checks with the same settings,
	// without opening anything.
	if (nullptr != (h = get_ipmi_host(ip, port, authtype, privilege, username, password)) && 1 == h->domain_up)
		goto out;

	if (nullptr == h)
		h = allocate_ipmi_host(ip, port, authtype, privilege, username, password);

	if (IPMI_DOMAIN_CLOSING == h->domain_state)
	{
		// A flag left over from an earlier wait would end this one at once. When the close
		// completes, domain_closed sets the state to none, and the code below opens a new domain.
		h->done = 0;

		if (SUCCEED != ipmi_wait(h, deadline))
		{
			ipmi_set_error(h, NETWORK_ERROR, "Cannot connect to IPMI host [%s]:%d. The previous connection did not"
					" close within %d seconds", h->ip, h->port, CONFIG_TIMEOUT);
			goto out;
		}
	}

	if (IPMI_DOMAIN_OPENING == h->domain_state)
		h->done = 0;
	else
		ipmi_open_host_domain(h);

	// An attempt that failed at once is not in the opening state, so its own message stands. This
	// wait and the one for the close share a single deadline.
	if (IPMI_DOMAIN_OPENING == h->domain_state && SUCCEED != ipmi_wait(h, deadline))
	{
		ipmi_set_error(h, NETWORK_ERROR, "Cannot connect to IPMI host [%s]:%d. No answer within %d seconds", h->ip,
				h->port, CONFIG_TIMEOUT);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%p domain_id:%u", __function_name, (void *)h, h->domain_id);

	return h;
}

/* the host of the item's interface and IPMI settings */
static vrl_ipmi_host_t *ipmi_item_host(const vrl_dc_item_t *item, double deadline)
{
	vrl_ipmi_host_t *h = init_ipmi_host(item->interface.addr, item->interface.port, item->host.ipmi_authtype,
			item->host.ipmi_privilege, item->host.ipmi_username, item->host.ipmi_password, deadline);

	// Set even when the connection failed, so a host that does not answer but is still polled is
	// not taken for an unused one.
	h->lastaccess = time(nullptr);

	// Makes sure that a host whose domain is not up has a failure and a message, since the callers
	// pass both on without looking further.
	if (0 == h->domain_up && SUCCEED == h->ret)
		ipmi_set_error(h, NETWORK_ERROR, "Cannot connect to IPMI host [%s]:%d", h->ip, h->port);

	return h;
}

/* a request of the host that the library accepted: its result once the reply came, or a
 * network error when none came before the deadline */
static void ipmi_request_wait(vrl_ipmi_host_t *h, double deadline)
{
	if (SUCCEED != ipmi_wait(h, deadline))
	{
		ipmi_set_error(h, NETWORK_ERROR, "No answer from IPMI host [%s]:%d within %d seconds", h->ip, h->port,
				CONFIG_TIMEOUT);
	}
}

/******************************************************************************
 * reading and setting                                                        *
 ******************************************************************************/

static void read_ipmi_sensor(vrl_ipmi_host_t *h, vrl_ipmi_sensor_t *s, double deadline, vrl_result_t *result)
{
	const char *__function_name = "read_ipmi_sensor";
	// The library's pointer and a copy of the name are taken before the wait, because the record
	// may move or go while the event loop turns. The pointer is used afterwards to find the record
	// again.
	ipmi_sensor_t *sensor = s->sensor;
	std::string name = sensor_name(s);
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() sensor:'%s@[%s]:%d'", __function_name, name.c_str(), h->ip, h->port);

	if (IPMI_READING_TYPE_THRESHOLD == s->reading_type)
	{
		if (0 != (ret = ipmi_sensor_get_reading(sensor, got_thresh_reading, ipmi_request_start(h))))
		{
			// The library refused the request, so no reply is expected and its number is
			// withdrawn.
			h->request = 0;
			ipmi_set_error(h, NOTSUPPORTED, "Cannot read sensor \"%s\". ipmi_sensor_get_reading() return error:"
					" 0x%x", name.c_str(), (unsigned int)ret);
			goto out;
		}
	}
	else if ((IPMI_READING_TYPE_DISCRETE_MIN <= s->reading_type && s->reading_type <= IPMI_READING_TYPE_DISCRETE_MAX)
			|| (IPMI_READING_TYPE_SPECIFIC_MIN <= s->reading_type &&
			s->reading_type <= IPMI_READING_TYPE_SPECIFIC_MAX))
	{
		if (0 != (ret = ipmi_sensor_get_states(sensor, got_discrete_states, ipmi_request_start(h))))
		{
			h->request = 0;
			ipmi_set_error(h, NOTSUPPORTED, "Cannot read sensor \"%s\". ipmi_sensor_get_states() return error:"
					" 0x%x", name.c_str(), (unsigned int)ret);
			goto out;
		}
	}
	else
	{
		ipmi_set_error(h, NOTSUPPORTED, "Cannot read sensor \"%s\". IPMI reading type \"%s\" is not supported",
				name.c_str(), ipmi_sensor_get_event_reading_type_string(sensor));
		goto out;
	}

	ipmi_request_wait(h, deadline);

	if (SUCCEED != h->ret)
		goto out;

	/* the sensor records may have moved while the loop turned */
	if (nullptr == (s = get_ipmi_sensor(h, sensor)))
	{
		ipmi_set_error(h, NOTSUPPORTED, "sensor data is not available");
		goto out;
	}

	// Picks the member that the callback wrote. Threshold readings are returned as floating
	// values, states as one unsigned number.
	if (IPMI_READING_TYPE_THRESHOLD == s->reading_type)
		SET_DBL_RESULT(result, s->value.threshold);
	else
		SET_UI64_RESULT(result, s->value.discrete);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(h->ret));
}

static void read_ipmi_control(vrl_ipmi_host_t *h, vrl_ipmi_control_t *c, double deadline, vrl_result_t *result)
{
	const char *__function_name = "read_ipmi_control";
	ipmi_control_t *control = c->control;
	std::string name = c->c_name;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() control:'%s@[%s]:%d'", __function_name, name.c_str(), h->ip, h->port);

	if (0 == ipmi_control_is_readable(control))
	{
		ipmi_set_error(h, NOTSUPPORTED, "control is not readable");
		goto out;
	}

	if (0 != (ret = ipmi_control_get_val(control, got_control_reading, ipmi_request_start(h))))
	{
		h->request = 0;
		ipmi_set_error(h, NOTSUPPORTED, "Cannot read control %s. ipmi_control_get_val() return error: 0x%x",
				name.c_str(), (unsigned int)ret);
		goto out;
	}

	ipmi_request_wait(h, deadline);

	if (SUCCEED != h->ret)
		goto out;

	// As with sensors, control_change may have moved or removed the record during the wait.
	if (nullptr == (c = get_ipmi_control(h, control)))
	{
		ipmi_set_error(h, NOTSUPPORTED, "no value present for control");
		goto out;
	}

	// Only the first value of the control is returned, as a floating value although controls hold
	// integers.
	SET_DBL_RESULT(result, c->val[0]);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(h->ret));
}

int get_value_ipmi(vrl_dc_item_t *item, vrl_result_t *result)
{
	const char *__function_name = "get_value_ipmi";
	// Taken at the very start, so that connecting and reading share one allowance: with a Timeout
	// of 3 seconds and 2 spent on opening the domain, 1 is left for the reading.
	double deadline = ipmi_clock() + CONFIG_TIMEOUT;
	vrl_ipmi_host_t *h;
	vrl_ipmi_sensor_t *s;
	vrl_ipmi_control_t *c;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() key:'%s:%s'", __function_name, item->host.host, item->key_orig);

	if (nullptr == ipmi_handler())
	{
		SET_MSG_RESULT(result, vrl_strdup(nullptr, "IPMI handler is not initialised"));
		ret = CONFIG_ERROR;
		goto out;
	}

	h = ipmi_item_host(item, deadline);

	if (0 == h->domain_up)
		goto fail;

	// The record outlives the check, so a failure left by an earlier one has to be cleared, or it
	// would be reported for this one.
	h->ret = SUCCEED;

	// Sensors are searched first, so a sensor hides a control of the same name.
	if (nullptr != (s = get_ipmi_sensor_by_id(h, item->ipmi_sensor)))
		read_ipmi_sensor(h, s, deadline, result);
	else if (nullptr != (c = get_ipmi_control_by_name(h, item->ipmi_sensor)))
		read_ipmi_control(h, c, deadline, result);
	else
	{
		SET_MSG_RESULT(result, vrl_dsprintf(nullptr, "sensor or control %s@[%s]:%d does not exist",
				item->ipmi_sensor, h->ip, h->port));
		ret = NOTSUPPORTED;
		goto out;
	}
fail:
	// Reached after a reading as well as after a failed connection. result gets a copy of the
	// message, as err stays with the host.
	if (SUCCEED != (ret = h->ret))
		SET_MSG_RESULT(result, vrl_strdup(nullptr, h->err));
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// Splits a command into a control name and a value at the first blanks or tabs: "power off" gives
// "power" and 0, "power" alone gives 1, "power 15" gives 15. c_name must have room for
// VRL_IPMI_CONTROL_NAME_LEN characters and the terminator.
int parse_ipmi_command(const char *command, char *c_name, int *val, char *error, size_t max_error_len)
{
	const char *__function_name = "parse_ipmi_command";
	const char *p;
	size_t sz_c_name;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() command:'%s'", __function_name, command);

	while ('\0' != *command && nullptr != strchr(" \t", *command))
		command++;

	for (p = command; '\0' != *p && nullptr == strchr(" \t", *p); p++)
		;

	if (0 == (sz_c_name = (size_t)(p - command)))
	{
		vrl_strlcpy(error, "IPMI command is empty", max_error_len);
		goto out;
	}

	if (VRL_IPMI_CONTROL_NAME_LEN < sz_c_name)
	{
		vrl_snprintf(error, max_error_len, "IPMI command is too long [%.*s]", (int)sz_c_name, command);
		goto out;
	}

	// Written before the value is looked at, so after a failure c_name may be filled although val
	// is not set.
	memcpy(c_name, command, sz_c_name);
	c_name[sz_c_name] = '\0';

	while ('\0' != *p && nullptr != strchr(" \t", *p))
		p++;

	// The rest of the command is compared as a whole, without regard to case, so "on" followed by
	// a blank does not match.
	if ('\0' == *p || 0 == strcasecmp(p, "on"))
		*val = 1;
	else if (0 == strcasecmp(p, "off"))
		*val = 0;
	else if (SUCCEED != is_uint31(p, val))
	{
		vrl_snprintf(error, max_error_len, "IPMI command value is not supported [%s]", p);
		goto out;
	}

	ret = SUCCEED;
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* sets the first value of the control; the host's result tells how it went */
static void set_ipmi_control(vrl_ipmi_host_t *h, vrl_ipmi_control_t *c, int value, double deadline)
{
	const char *__function_name = "set_ipmi_control";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() control:'%s@[%s]:%d' value:%d", __function_name, c->c_name, h->ip,
			h->port, value);

	if (0 == c->num_values)
	{
		THIS_SHOULD_NEVER_HAPPEN;
		ipmi_set_error(h, NOTSUPPORTED, "no value present for control");
		goto out;
	}

	if (0 == ipmi_control_is_settable(c->control))
	{
		ipmi_set_error(h, NOTSUPPORTED, "control is not settable");
		goto out;
	}

	// Changes the first value only. The array is passed as a whole, and its other values are those
	// last read, or 0 when none were.
	c->val[0] = value;

	if (0 != (ret = ipmi_control_set_val(c->control, c->val, got_control_setting, ipmi_request_start(h))))
	{
		h->request = 0;
		ipmi_set_error(h, NOTSUPPORTED, "Cannot set control %s. ipmi_control_set_val() return error: 0x%x",
				c->c_name, (unsigned int)ret);
		goto out;
	}

	// The control's record is not used after this point, as it may have moved during the wait.
	ipmi_request_wait(h, deadline);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(h->ret));
}

// The way for commands, with the same steps and the same single deadline as get_value_ipmi. Only
// controls are searched, and error is written on failure alone.
int set_ipmi_control_value(vrl_dc_item_t *item, int value, char *error, size_t max_error_len)
{
	const char *__function_name = "set_ipmi_control_value";
	double deadline = ipmi_clock() + CONFIG_TIMEOUT;
	vrl_ipmi_host_t *h;
	vrl_ipmi_control_t *c;
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s(control:%s, value:%d)", __function_name, item->ipmi_sensor, value);

	if (nullptr == ipmi_handler())
	{
		vrl_strlcpy(error, "IPMI handler is not initialised", max_error_len);
		ret = NOTSUPPORTED;
		goto out;
	}

	h = ipmi_item_host(item, deadline);

	if (0 == h->domain_up)
		goto fail;

	h->ret = SUCCEED;

	if (nullptr == (c = get_ipmi_control_by_name(h, item->ipmi_sensor)))
	{
		vrl_snprintf(error, max_error_len, "control %s@[%s]:%d does not exist", item->ipmi_sensor, h->ip, h->port);
		ret = NOTSUPPORTED;
		goto out;
	}

	set_ipmi_control(h, c, value, deadline);
fail:
	if (SUCCEED != (ret = h->ret))
		vrl_strlcpy(error, h->err, max_error_len);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * inactive hosts                                                             *
 ******************************************************************************/

typedef struct
{
	const char *name;
	unsigned int domain_id;
	int found;
	// Has a meaning only when found is 1.
	int ret;
}
ipmi_domain_close_t;

/* the library gives the domain for the time of this call: the close is asked here */
static void close_domain_by_name(ipmi_domain_t *domain, void *cb_data)
{
	ipmi_domain_close_t *close = (ipmi_domain_close_t *)cb_data;
	char name[IPMI_DOMAIN_NAME_LEN];

	ipmi_domain_get_name(domain, name, sizeof(name));

	// The library offers every open domain in turn, so the others are passed over by name, and
	// found keeps the close from being asked twice.
	if (0 != strcmp(name, close->name) || 0 != close->found)
		return;

	close->found = 1;
	close->ret = ipmi_domain_close(domain, domain_closed, (void *)(uintptr_t)close->domain_id);
}

/* closes the host's domain: SUCCEED when the host can be forgotten */
static int close_inactive_host(vrl_ipmi_host_t *h)
{
	const char *__function_name = "close_inactive_host";
	char domain_name[11];
	ipmi_domain_close_t close = {domain_name, h->domain_id, 0, 0};

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s(): %s", __function_name, h->ip);

	vrl_snprintf(domain_name, sizeof(domain_name), "%u", h->domain_id);

	// Cleared before the close is asked, since domain_closed may already run during the iteration.
	h->done = 0;
	ipmi_domain_iterate_domains(close_domain_by_name, &close);

	/* a host whose domain is gone already has nothing left to close */
	if (0 == close.found)
		return SUCCEED;

	if (0 != close.ret)
	{
		vorlan_log(VRL_LOG_LEVEL_DEBUG, "cannot close IPMI domain: [0x%x]", (unsigned int)close.ret);
		return FAIL;
	}

	// If done is set already, domain_closed has run and left the state at none. Writing the
	// closing state over it would make a later check wait for a callback that has been and gone.
	if (0 == h->done)
	{
		h->domain_up = 0;
		h->domain_state = IPMI_DOMAIN_CLOSING;
	}

	/* a close that does not complete keeps the host for the next run */
	if (SUCCEED != ipmi_wait(h, ipmi_clock() + CONFIG_TIMEOUT))
		return FAIL;

	/* what the library left to do after the close (freeing the connection) runs now,
	 * without waiting */
	for (int i = 0; i < IPMI_CLOSE_TURNS; i++)
	{
		struct timeval tv = {0, 0};

		if (0 != os_hnd->perform_one_op(os_hnd, &tv))
			break;
	}

	return SUCCEED;
}

void delete_inactive_ipmi_hosts(time_t last_check)
{
	const char *__function_name = "delete_inactive_ipmi_hosts";
	// prev points to the link that leads to the current host, so the first host and later ones are
	// taken out in the same way.
	vrl_ipmi_host_t *h, **prev = &hosts;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// ipmi_handler may empty the list after a fork. prev holds the address of the list head, so
	// the loop then finds null and ends.
	if (nullptr == hosts || nullptr == ipmi_handler())
		goto out;

	while (nullptr != (h = *prev))
	{
		// A host idle for exactly 10800 seconds stays, one idle for 10801 is closed. The close may
		// wait up to Timeout seconds for each such host, and one that fails leaves the host in the
		// list.
		if (last_check - h->lastaccess > IPMI_INACTIVE_HOST_SEC && SUCCEED == close_inactive_host(h))
		{
			*prev = h->next;
			free_ipmi_host(h);
			continue;
		}

		prev = &h->next;
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);
}
