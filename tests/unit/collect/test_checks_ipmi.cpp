// IPMI checks against OpenIPMI's BMC simulator (ipmi_sim) on a free UDP port of
// 127.0.0.1: a threshold sensor, a discrete sensor with two states asserted, a sensor id
// that is both, the chassis controls of the BMC (power is readable and settable, reset
// is only settable), every message of a missing, unreadable or unsettable name, shared
// domains for equal settings, a wrong password and a silent simulator (stopped with
// SIGSTOP) ending within "Timeout", the clean-up of idle hosts, and the IPMI command
// parser.  The simulator's SDRs are compiled by sdrcomp into its state folder.
#include "collect/checks_ipmi.h"
#include "collect/collect_local.h"
#include "common/common.h"
#include "testutil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{

const char *const SDRS = R"(
sdr type 1
	sensor_owner_id		0x20
	sensor_owner_lun	0
	channel_number		0
	sensor_number		1
	entity_id		system_board
	entity_instance		1
	init_scanning		true
	init_events		true
	init_thresholds		true
	default_sensor_scan_on	true
	sensor_type		Temperature
	event_reading_type_code	1
	analog_data_format	unsigned
	rate_unit		none
	modifier_unit		none
	percentage		false
	base_unit		degrees_C
	modifier_unit_code	unspecified
	linearization		linear
	m			1
	tolerance		0
	b			0
	accuracy		0
	accuracy_exp		0
	sensor_direction	input
	r_exp			0
	b_exp			0
	sensor_maximum		255
	sensor_minimum		0
	id_string		"CPU Temp"
endsdr
sdr type 2
	sensor_owner_id		0x20
	sensor_owner_lun	0
	channel_number		0
	sensor_number		2
	entity_id		system_board
	entity_instance		1
	init_scanning		true
	init_events		true
	default_sensor_scan_on	true
	sensor_type		Physical_Security
	event_reading_type_code	0x6f
	assert_event0		true
	assert_event3		true
	event0_state_ret	true
	event1_state_ret	true
	event2_state_ret	true
	event3_state_ret	true
	id_string		"Intrusion"
endsdr
sdr type 1
	sensor_owner_id		0x20
	sensor_owner_lun	0
	channel_number		0
	sensor_number		3
	entity_id		system_board
	entity_instance		1
	init_scanning		true
	default_sensor_scan_on	true
	sensor_type		Voltage
	event_reading_type_code	1
	analog_data_format	unsigned
	base_unit		Volts
	m			1
	b			0
	r_exp			0
	b_exp			0
	sensor_maximum		255
	sensor_minimum		0
	id_string		"Twin"
endsdr
sdr type 2
	sensor_owner_id		0x20
	sensor_owner_lun	0
	channel_number		0
	sensor_number		4
	entity_id		system_board
	entity_instance		1
	init_scanning		true
	default_sensor_scan_on	true
	sensor_type		Physical_Security
	event_reading_type_code	0x6f
	event0_state_ret	true
	id_string		"Twin"
endsdr
sdr type 2
	sensor_owner_id		0x20
	sensor_owner_lun	0
	channel_number		0
	sensor_number		5
	entity_id		system_board
	entity_instance		1
	init_scanning		true
	default_sensor_scan_on	true
	sensor_type		Physical_Security
	event_reading_type_code	0x6f
	event0_state_ret	true
	id_string		"No Scan"
endsdr
sdr type 2
	sensor_owner_id		0x20
	sensor_owner_lun	0
	channel_number		0
	sensor_number		6
	entity_id		system_board
	entity_instance		1
	init_scanning		true
	default_sensor_scan_on	true
	sensor_type		Physical_Security
	event_reading_type_code	0
	event0_state_ret	true
	id_string		"Odd Type"
endsdr
)";

const char *const EMULATION = R"(
mc_setbmc 0x20
mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr
sel_enable 0x20 1000 0x0a
sensor_add 0x20 0 1 0x01 0x01
sensor_set_value 0x20 0 1 42 0
sensor_add 0x20 0 2 0x05 0x6f
sensor_set_bit 0x20 0 2 0 1 0
sensor_set_bit 0x20 0 2 3 1 0
sensor_add 0x20 0 3 0x02 0x01
sensor_set_value 0x20 0 3 12 0
sensor_add 0x20 0 4 0x05 0x6f
sensor_set_bit 0x20 0 4 0 1 0
sensor_add 0x20 0 5 0x05 0x6f
sensor_set_event_support 0x20 0 5 enable no-scanning per-state 000000000000001 000000000000001 000000000000001 000000000000001
sensor_add 0x20 0 6 0x05 0x00
mc_enable 0x20
)";

/* a UDP port that nothing uses now */
unsigned short free_udp_port()
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	struct sockaddr_in sa = {};
	socklen_t len = sizeof(sa);

	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd, (struct sockaddr *)&sa, sizeof(sa));
	getsockname(fd, (struct sockaddr *)&sa, &len);
	close(fd);

	return ntohs(sa.sin_port);
}

void write_file(const std::string &path, const std::string &text)
{
	std::ofstream f(path);

	f << text;
}

class checks_ipmi : public testing::Test
{
protected:
	static std::string dir;
	static unsigned short port;
	static pid_t sim;

	static void SetUpTestSuite()
	{
		char tmpl[] = "/tmp/vrl_ipmi_XXXXXX";

		ASSERT_NE(nullptr, mkdtemp(tmpl));
		dir = tmpl;
		port = free_udp_port();

		std::string state = dir + "/state/ipmi_sim/sim";

		ASSERT_EQ(0, system(("mkdir -p " + state).c_str()));
		write_file(dir + "/sim.sdrs", SDRS);
		ASSERT_EQ(0, system(("sdrcomp -o " + state + "/sdr.20.main " + dir + "/sim.sdrs").c_str()));
		write_file(dir + "/sim.emu", EMULATION);
		/* the chassis power the simulator's chassis control sets and reads, in a file */
		write_file(dir + "/chassis.sh", "#!/bin/sh\nstate=" + dir + "/power\nop=$1; shift\ncase \"$op\" in\n"
				"  set) while [ $# -gt 1 ]; do [ \"$1\" = power ] && echo \"$2\" > $state; shift 2; done ;;\n"
				"  get) for n in \"$@\"; do [ \"$n\" = power ] && echo \"power:$(cat $state 2>/dev/null ||"
				" echo 0)\"; done ;;\nesac\n");
		ASSERT_EQ(0, chmod((dir + "/chassis.sh").c_str(), 0755));
		write_file(dir + "/lan.conf", "name \"sim\"\nchassis_control \"" + dir + "/chassis.sh\"\n"
				"set_working_mc 0x20\nstartlan 1\n"
				"  addr 127.0.0.1 " + std::to_string(port) + "\n  priv_limit admin\n"
				"  allowed_auths_callback none md2 md5 straight\n  allowed_auths_user none md2 md5 straight\n"
				"  allowed_auths_operator none md2 md5 straight\n  allowed_auths_admin none md2 md5 straight\n"
				"  guid a123456789abcdefa123456789abcdef\nendlan\n"
				"user 2 true \"ipmiusr\" \"secret\" admin 10 none md2 md5 straight\n"
				"user 3 true \"viewer\" \"other\" user 10 none md2 md5 straight\n");

		start_sim();

		CONFIG_TIMEOUT = 2;
		ASSERT_EQ(SUCCEED, init_ipmi_handler());
	}

	static void start_sim()
	{
		if (0 == (sim = fork()))
		{
			int null = open("/dev/null", O_RDWR);

			dup2(null, 0);
			dup2(null, 1);
			dup2(null, 2);
			execlp("ipmi_sim", "ipmi_sim", "-n", "-c", (dir + "/lan.conf").c_str(), "-f",
					(dir + "/sim.emu").c_str(), "-s", (dir + "/state").c_str(), (char *)nullptr);
			_exit(127);
		}

		/* the simulator answers once its emulation commands ran */
		usleep(700000);
	}

	static void stop_sim()
	{
		if (0 < sim)
		{
			kill(sim, SIGCONT);
			kill(sim, SIGTERM);
			waitpid(sim, nullptr, 0);
			sim = -1;
		}
	}

	static void TearDownTestSuite()
	{
		/* the domains closed first, so that the library frees what it holds for them (a
		 * close toward a controller that never answered takes the library some seconds) */
		for (int i = 0; i < 5; i++)
			delete_inactive_ipmi_hosts(time(nullptr) + 86400);
		free_ipmi_handler();
		stop_sim();
		system(("rm -rf " + dir).c_str());
	}

	/* an item of the simulator's interface with the host's IPMI settings */
	static vrl_dc_item_t item(const char *sensor, const char *password = "secret", const char *user = "ipmiusr",
			unsigned short item_port = 0)
	{
		vrl_dc_item_t it;

		memset(&it, 0, sizeof(it));
		vrl_strlcpy(it.host.host, "bmc", sizeof(it.host.host));
		it.host.ipmi_authtype = -1;
		it.host.ipmi_privilege = 2;
		vrl_strlcpy(it.host.ipmi_username, user, sizeof(it.host.ipmi_username));
		vrl_strlcpy(it.host.ipmi_password, password, sizeof(it.host.ipmi_password));
		vrl_strlcpy(it.interface.ip_orig, "127.0.0.1", sizeof(it.interface.ip_orig));
		it.interface.addr = it.interface.ip_orig;
		it.interface.port = 0 == item_port ? port : item_port;
		vrl_strlcpy(it.key_orig, "ipmi.item", sizeof(it.key_orig));
		vrl_strlcpy(it.ipmi_sensor, sensor, sizeof(it.ipmi_sensor));

		return it;
	}

	struct outcome
	{
		int ret;
		std::string msg;
		std::string value;
	};

	static outcome get(vrl_dc_item_t it)
	{
		vrl_result_t result;
		outcome out;

		init_result(&result);
		out.ret = get_value_ipmi(&it, &result);

		if (ISSET_MSG(&result))
			out.msg = result.msg;

		if (ISSET_DBL(&result))
			out.value = std::to_string(result.dbl);
		else if (ISSET_UI64(&result))
			out.value = std::to_string(result.ui64);

		free_result(&result);

		return out;
	}

	/* the domain ids init_ipmi_host reported in the log text */
	static std::vector<std::string> domain_ids(const std::string &log)
	{
		static const std::string mark = " domain_id:";
		std::vector<std::string> ids;

		for (size_t pos = 0; std::string::npos != (pos = log.find("End of init_ipmi_host():", pos)); pos++)
		{
			size_t id = log.find(mark, pos) + mark.size();

			ids.push_back(log.substr(id, log.find_first_not_of("0123456789", id) - id));
		}

		return ids;
	}
};

std::string checks_ipmi::dir;
unsigned short checks_ipmi::port;
pid_t checks_ipmi::sim = -1;

/* seconds since a point of the monotonic clock */
double now_sec()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST_F(checks_ipmi, sensors_and_controls)
{
	struct
	{
		const char *name;
		int ret;
		const char *value;
		const char *msg;
	}
	cases[] = {
		{"CPU Temp", SUCCEED, "42.000000", ""},
		/* states 0 and 3 asserted */
		{"Intrusion", SUCCEED, "9", ""},
		/* a threshold and a discrete sensor of one id: the threshold reading */
		{"Twin", SUCCEED, "12.000000", ""},
		/* the chassis power of the simulator is off */
		{"power", SUCCEED, "0.000000", ""},
		{"reset", NOTSUPPORTED, "", "control is not readable"},
		{"Unsorted", NOTSUPPORTED, "", "sensor or control Unsorted@[127.0.0.1]:PORT does not exist"},
		{"No Scan", NOTSUPPORTED, "", "sensor data is not available"},
		{"Odd Type", NOTSUPPORTED, "",
				"Cannot read sensor \"Odd Type\". IPMI reading type \"unspecified\" is not supported"},
	};

	for (const auto &c : cases)
	{
		outcome o = get(item(c.name));
		std::string msg = c.msg;
		size_t at = msg.find("PORT");

		if (std::string::npos != at)
			msg.replace(at, 4, std::to_string(port));

		EXPECT_EQ(c.ret, o.ret) << c.name << ": " << o.msg;
		EXPECT_EQ(c.value, o.value) << c.name;
		EXPECT_EQ(msg, o.msg) << c.name;
	}
}

TEST_F(checks_ipmi, set_control)
{
	char error[256] = "";
	vrl_dc_item_t it = item("power");

	/* chassis control takes the operator privilege */
	it.host.ipmi_privilege = 4;
	ASSERT_EQ(SUCCEED, set_ipmi_control_value(&it, 1, error, sizeof(error))) << error;

	outcome o = get(it);
	EXPECT_EQ(SUCCEED, o.ret) << o.msg;
	EXPECT_EQ("1.000000", o.value);

	ASSERT_EQ(SUCCEED, set_ipmi_control_value(&it, 0, error, sizeof(error))) << error;
	EXPECT_EQ("0.000000", get(it).value);

	/* the simulator refuses the user privilege: the library's error */
	it.host.ipmi_privilege = 2;
	EXPECT_EQ(NETWORK_ERROR, set_ipmi_control_value(&it, 1, error, sizeof(error)));
	EXPECT_STREQ("error 0x10000d4 while set control", error);

	vrl_dc_item_t missing = item("nosuch");
	EXPECT_EQ(NOTSUPPORTED, set_ipmi_control_value(&missing, 1, error, sizeof(error)));
	EXPECT_EQ("control nosuch@[127.0.0.1]:" + std::to_string(port) + " does not exist", std::string(error));

	/* a sensor is no control */
	vrl_dc_item_t sensor = item("CPU Temp");
	EXPECT_EQ(NOTSUPPORTED, set_ipmi_control_value(&sensor, 1, error, sizeof(error)));
	EXPECT_THAT(error, StartsWith("control CPU Temp@"));
}

TEST_F(checks_ipmi, shared_domains)
{
	vrl_test_log_capture log;

	EXPECT_EQ(SUCCEED, get(item("CPU Temp")).ret);
	EXPECT_EQ(SUCCEED, get(item("Intrusion")).ret);
	/* another user: another domain */
	EXPECT_EQ(SUCCEED, get(item("CPU Temp", "other", "viewer")).ret);

	/* a wrong password: another domain, which never comes up */
	double start = now_sec();
	outcome wrong = get(item("CPU Temp", "wrong"));

	EXPECT_EQ(NETWORK_ERROR, wrong.ret);
	EXPECT_THAT(wrong.msg, StartsWith("cannot connect to IPMI host: "));
	EXPECT_GT(CONFIG_TIMEOUT + 1, now_sec() - start);

	std::vector<std::string> ids = domain_ids(log.text());

	ASSERT_EQ(4u, ids.size());
	EXPECT_EQ(ids[0], ids[1]);
	EXPECT_NE(ids[0], ids[2]);
	EXPECT_NE(ids[0], ids[3]);
	EXPECT_NE(ids[2], ids[3]);
}

TEST_F(checks_ipmi, no_controller)
{
	/* nothing answers on the port */
	double start = now_sec();
	outcome o = get(item("CPU Temp", "secret", "ipmiusr", free_udp_port()));

	EXPECT_EQ(NETWORK_ERROR, o.ret);
	EXPECT_THAT(o.msg, HasSubstr("onnect to IPMI host"));
	EXPECT_GT(CONFIG_TIMEOUT + 1, now_sec() - start) << o.msg;
}

TEST_F(checks_ipmi, silent_controller)
{
	ASSERT_EQ(SUCCEED, get(item("CPU Temp")).ret);

	/* the simulator stops answering with the domain up: every read ends at "Timeout" */
	kill(sim, SIGSTOP);

	for (int i = 0; i < 2; i++)
	{
		double start = now_sec();
		outcome o = get(item("CPU Temp"));

		EXPECT_EQ(NETWORK_ERROR, o.ret);
		EXPECT_EQ("No answer from IPMI host [127.0.0.1]:" + std::to_string(port) + " within 2 seconds", o.msg);
		EXPECT_GT(CONFIG_TIMEOUT + 1, now_sec() - start);
	}

	kill(sim, SIGCONT);

	/* once it answers again, so does the check (the late replies are dropped) */
	outcome o;
	double deadline = now_sec() + 30;

	while (SUCCEED != (o = get(item("CPU Temp"))).ret && now_sec() < deadline)
		;

	EXPECT_EQ(SUCCEED, o.ret) << o.msg;
	EXPECT_EQ("42.000000", o.value);
}

TEST_F(checks_ipmi, inactive_hosts)
{
	vrl_test_log_capture log;
	time_t now = time(nullptr);
	auto check = [](const char *when) {
		outcome o = get(item("CPU Temp"));

		EXPECT_EQ(SUCCEED, o.ret) << when << ": " << o.msg;
	};

	check("first");

	/* used within the last three hours: kept */
	delete_inactive_ipmi_hosts(now + 10800);
	check("kept");

	/* idle for longer: closed, and opened again by the next check */
	delete_inactive_ipmi_hosts(now + 10802);
	check("opened again");

	std::string text = log.text();
	std::vector<std::string> ids = domain_ids(text);

	ASSERT_EQ(3u, ids.size()) << text;
	EXPECT_EQ(ids[0], ids[1]);
	EXPECT_NE(ids[1], ids[2]) << text;
	EXPECT_THAT(text, HasSubstr("In close_inactive_host(): 127.0.0.1"));
}

TEST_F(checks_ipmi, forked_pollers)
{
	/* as the main process of the server, the parent forks with its handler made and no
	 * domain open; every child polls on a handler of its own, so two children at once
	 * both get every reading (with one event set shared over the fork they would wake
	 * each other) */
	delete_inactive_ipmi_hosts(time(nullptr) + 86400);

	/* the children whose domain is up; the simulator can take some seconds to bring up
	 * the second of two sessions begun at the same moment, and the readings that count are
	 * those made while both children poll */
	int *up = (int *)mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	pid_t children[2];

	ASSERT_NE(MAP_FAILED, (void *)up);
	*up = 0;

	for (pid_t &child : children)
	{
		if (0 == (child = fork()))
		{
			int failed = 0, tries = 0;
			double end = now_sec() + 90;

			while (SUCCEED != get(item("CPU Temp")).ret)
			{
				if (30 == ++tries)
					_exit(100);
			}

			__atomic_add_fetch(up, 1, __ATOMIC_SEQ_CST);

			while (2 > __atomic_load_n(up, __ATOMIC_SEQ_CST) && now_sec() < end)
			{
				if (SUCCEED != get(item("Intrusion")).ret)
					failed++;
			}

			for (int i = 0; i < 30; i++)
			{
				if (SUCCEED != get(item(0 == i % 2 ? "CPU Temp" : "Intrusion")).ret)
					failed++;
			}

			_exit(std::min(failed, 99));
		}
	}

	for (pid_t child : children)
	{
		int status = 0;

		ASSERT_EQ(child, waitpid(child, &status, 0));
		EXPECT_TRUE(WIFEXITED(status));
		EXPECT_EQ(0, WEXITSTATUS(status)) << "100: the domain did not come up";
	}

	EXPECT_EQ(2, *up);
	munmap(up, sizeof(int));

	EXPECT_EQ(SUCCEED, get(item("Intrusion")).ret);
}

TEST_F(checks_ipmi, no_handler)
{
	/* without the library's handler (its set-up failed in the main process) */
	delete_inactive_ipmi_hosts(time(nullptr) + 86400);
	free_ipmi_handler();

	outcome o = get(item("CPU Temp"));

	EXPECT_EQ(CONFIG_ERROR, o.ret);
	EXPECT_EQ("IPMI handler is not initialised", o.msg);

	char error[256] = "";
	vrl_dc_item_t it = item("power");

	EXPECT_EQ(NOTSUPPORTED, set_ipmi_control_value(&it, 1, error, sizeof(error)));
	EXPECT_STREQ("IPMI handler is not initialised", error);

	ASSERT_EQ(SUCCEED, init_ipmi_handler());
	EXPECT_EQ(SUCCEED, get(item("CPU Temp")).ret);
}

TEST(ipmi_command, parse)
{
	struct
	{
		const char *command;
		int ret;
		const char *name;
		int value;
		const char *error;
	}
	cases[] = {
		{"power on", SUCCEED, "power", 1, ""},
		{"power", SUCCEED, "power", 1, ""},
		{" \tpower\t OFF", SUCCEED, "power", 0, ""},
		{"power On", SUCCEED, "power", 1, ""},
		{"power 5", SUCCEED, "power", 5, ""},
		{"power 2147483647", SUCCEED, "power", 2147483647, ""},
		{"power -1", FAIL, "", 0, "IPMI command value is not supported [-1]"},
		{"power 2147483648", FAIL, "", 0, "IPMI command value is not supported [2147483648]"},
		{"power on now", FAIL, "", 0, "IPMI command value is not supported [on now]"},
		{"", FAIL, "", 0, "IPMI command is empty"},
		{" \t ", FAIL, "", 0, "IPMI command is empty"},
	};

	for (const auto &c : cases)
	{
		char name[VRL_IPMI_CONTROL_NAME_LEN + 1] = "", error[256] = "";
		int value = -99;

		EXPECT_EQ(c.ret, parse_ipmi_command(c.command, name, &value, error, sizeof(error))) << c.command;
		EXPECT_STREQ(c.error, error) << c.command;

		if (SUCCEED == c.ret)
		{
			EXPECT_STREQ(c.name, name) << c.command;
			EXPECT_EQ(c.value, value) << c.command;
		}
	}

	std::string longest(128, 'c'), longer(129, 'c');
	char name[VRL_IPMI_CONTROL_NAME_LEN + 1], error[512] = "";
	int value;

	EXPECT_EQ(SUCCEED, parse_ipmi_command((longest + " 3").c_str(), name, &value, error, sizeof(error)));
	EXPECT_EQ(longest, name);
	EXPECT_EQ(FAIL, parse_ipmi_command((longer + " 3").c_str(), name, &value, error, sizeof(error)));
	EXPECT_EQ("IPMI command is too long [" + longer + "]", std::string(error));
}

}
