"""IPMI items through the IPMI poller against OpenIPMI's BMC simulator (ipmi_sim) on UDP
ports of 127.0.0.1: a threshold sensor, the state bits of a discrete sensor, the chassis
power control, the messages of a control that is not readable and of a name that is
neither sensor nor control, one domain for the items of equal settings, a wrong password
and a simulator that stops answering (SIGSTOP), which count against the host's IPMI
availability while the poller goes on with the other host."""

import os
import re
import signal

import vrl_db
from vrl_daemon import make_server, server_db, wait_for  # noqa: F401
from vrl_items import FLOAT, IPMI, POLLER_CONFIG, UINT, history, host_availability, host_sql, item_sql, \
    item_state, q, wait_error
from vrl_peers import free_udp_port, peers  # noqa: F401

SDRS = """
sdr type 1
	sensor_owner_id		0x20
	sensor_owner_lun	0
	channel_number		0
	sensor_number		1
	entity_id		system_board
	entity_instance		1
	init_scanning		true
	default_sensor_scan_on	true
	sensor_type		Temperature
	event_reading_type_code	1
	analog_data_format	unsigned
	base_unit		degrees_C
	m			1
	b			0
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
	default_sensor_scan_on	true
	sensor_type		Physical_Security
	event_reading_type_code	0x6f
	event0_state_ret	true
	event1_state_ret	true
	event2_state_ret	true
	event3_state_ret	true
	id_string		"Intrusion"
endsdr
"""

EMULATION = """
mc_setbmc 0x20
mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr
sensor_add 0x20 0 1 0x01 0x01
sensor_set_value 0x20 0 1 %d 0
sensor_add 0x20 0 2 0x05 0x6f
sensor_set_bit 0x20 0 2 0 1 0
sensor_set_bit 0x20 0 2 3 1 0
mc_enable 0x20
"""

USERS = {"ipmiusr": ("secret", "admin")}


def ipmi_host_sql(hostid, name, port, password):
    return host_sql(hostid, name, port=port, interface_type=3) + (
        "update hosts set ipmi_authtype=-1,ipmi_privilege=2,ipmi_username='ipmiusr',ipmi_password=%s"
        " where hostid=%d;" % (q(password), hostid))


def test_ipmi_checks(make_server, server_db, peers):
    good, stopping = free_udp_port(), free_udp_port()
    peers.ipmi_sim("good", good, SDRS, EMULATION % 42, USERS)
    quiet = peers.ipmi_sim("quiet", stopping, SDRS, EMULATION % 17, USERS)

    # item id: (host, sensor, value type, value or None, error or None)
    items = {
        7101: (7001, "CPU Temp", FLOAT, "42.0000", None),
        7102: (7001, "Intrusion", UINT, "9", None),
        7103: (7001, "power", FLOAT, "0.0000", None),
        7104: (7001, "reset", FLOAT, None, "control is not readable"),
        7105: (7001, "nosuch", FLOAT, None, "sensor or control nosuch@[127.0.0.1]:%d does not exist" % good),
        7201: (7002, "CPU Temp", FLOAT, None, None),
        7301: (7003, "CPU Temp", FLOAT, "17.0000", None),
    }
    vrl_db.run_sql(ipmi_host_sql(7001, "bmc", good, "secret") + ipmi_host_sql(7002, "badpass", good, "wrong") +
                   ipmi_host_sql(7003, "quiet", stopping, "secret"), server_db)

    s = make_server(POLLER_CONFIG + "StartIPMIPollers=1\n")
    s.start()
    # the items come once the poller logs at debug level: the domains it opens are read from the log
    assert s.rtc("log_level_increase=ipmi poller")[0] == 0
    wait_for(lambda: "log level has been increased" in s.log_text(), 30, "the IPMI poller at debug level")
    sql = ""
    for itemid, (hostid, sensor, value_type, _, _) in items.items():
        sql += item_sql(itemid, hostid, "ipmi.%d" % itemid, type_=IPMI, value_type=value_type, delay=2,
                        ipmi_sensor=sensor)
    vrl_db.run_sql(sql, server_db)
    assert s.rtc("config_cache_reload")[0] == 0

    for itemid, (_, sensor, value_type, expected, error) in items.items():
        if expected is not None:
            assert wait_for(lambda: history(server_db, itemid, value_type), 30, sensor)[0][2] == expected, itemid
            assert item_state(server_db, itemid) == (0, ""), itemid
        elif error is not None:
            assert wait_error(server_db, itemid, 30) == error, itemid

    # a wrong password: the host's IPMI interface becomes unavailable, the item stays as it is
    available, error, _, _ = wait_for(lambda: (lambda a: a if a[0] == 2 else None)(
        host_availability(server_db, 7002, "ipmi_")), 60, "the host with the wrong password unavailable")
    assert error.startswith("cannot connect to IPMI host: "), error
    assert item_state(server_db, 7201) == (0, "")
    assert host_availability(server_db, 7001, "ipmi_")[0] == 1

    # the simulator stops answering with its domain up: each check ends at "Timeout" and the
    # host becomes unavailable, while the other host's values go on coming
    os.kill(quiet.pid, signal.SIGSTOP)
    try:
        before = len(history(server_db, 7101, FLOAT))
        text = wait_for(lambda: (lambda a: a[1] if a[0] == 2 else None)(host_availability(server_db, 7003, "ipmi_")),
                        60, "the silent host unavailable")
        # (a read that gets no answer, or, once the library gave the connection up, its
        # opening again)
        assert text in ("No answer from IPMI host [127.0.0.1]:%d within 2 seconds" % stopping,
                        "Cannot connect to IPMI host [127.0.0.1]:%d. No answer within 2 seconds" % stopping), text
        wait_for(lambda: len(history(server_db, 7101, FLOAT)) > before + 2, 30, "more values of the other host")
    finally:
        os.kill(quiet.pid, signal.SIGCONT)

    # the items of one host share one domain; the wrong password got a domain of its own
    ids = {}
    for m in re.finditer(r"In init_ipmi_host\(\) host:'\[127\.0\.0\.1\]:(\d+)'\n.*?End of init_ipmi_host\(\):\S+ "
                         r"domain_id:(\d+)", s.log_text(), re.S):
        ids.setdefault(int(m.group(1)), set()).add(m.group(2))
    assert len(ids[good]) == 2 and len(ids[stopping]) == 1, ids

    s.stop()
    assert s.ipc_left() == set()
