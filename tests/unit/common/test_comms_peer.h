// Peers of the socket and TLS tests on loopback: a child process (a Python script that
// sends byte-exact pieces with pauses, or the openssl and gnutls tools) with pipes to its
// standard input and output, plus small helpers for ports and hexadecimal texts.
#pragma once

#include "common/common.h"
#include "common/comms.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <vector>

/* the Python peer: "connect HOST PORT", "listen" (prints "PORT n") or "udp-echo" (prints
 * "PORT n", answers every datagram but "silence" and stops at "quit").  The TCP modes
 * read their actions as one JSON line from standard input: a list of ["send", hex],
 * ["fill", count, byte] (count bytes of one value), ["sleep", s], ["hold", s],
 * ["shut_wr"], ["recv_all"] (prints "RECV hex" of everything up to the close), ["close"] */
static const char *const vrl_test_python_peer = R"PY(
import json, socket, sys, time

def run(sock, actions):
    for act in actions:
        op = act[0]
        if op == "send":
            sock.sendall(bytes.fromhex(act[1]))
        elif op == "fill":
            piece = bytes([act[2]]) * 1048576
            left = act[1]
            while left > 0:
                n = min(left, len(piece))
                sock.sendall(piece[:n])
                left -= n
        elif op == "sleep" or op == "hold":
            time.sleep(act[1])
        elif op == "shut_wr":
            sock.shutdown(socket.SHUT_WR)
        elif op == "recv_all":
            data = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
            print("RECV " + data.hex(), flush=True)
        elif op == "close":
            sock.close()
            return
    sock.close()

mode = sys.argv[1]
if mode == "connect":
    family = socket.AF_INET6 if ":" in sys.argv[2] else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    actions = json.loads(sys.stdin.readline())
    s.connect((sys.argv[2], int(sys.argv[3])))
    run(s, actions)
elif mode == "listen":
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.bind(("127.0.0.1", 0))
    ls.listen(1)
    print("PORT %d" % ls.getsockname()[1], flush=True)
    actions = json.loads(sys.stdin.readline())
    c, _ = ls.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    run(c, actions)
elif mode == "udp-echo":
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("127.0.0.1", 0))
    print("PORT %d" % u.getsockname()[1], flush=True)
    while True:
        data, addr = u.recvfrom(65535)
        if data == b"quit":
            break
        if data != b"silence":
            u.sendto(data, addr)
print("DONE", flush=True)
)PY";

inline std::string vrl_test_hex(const std::string &data)
{
	static const char digits[] = "0123456789abcdef";
	std::string hex;

	for (unsigned char c : data)
	{
		hex += digits[c >> 4];
		hex += digits[c & 15];
	}

	return hex;
}

inline std::string vrl_test_unhex(const std::string &hex)
{
	std::string data;

	for (size_t i = 0; i + 1 < hex.size(); i += 2)
		data += (char)std::stoi(hex.substr(i, 2), nullptr, 16);

	return data;
}

/* the 13-byte header followed by the data */
inline std::string vrl_test_frame(const std::string &data, uint64_t announced)
{
	std::string frame("VRLD\x01", 5);

	for (int i = 0; i < 8; i++)
		frame += (char)((announced >> (8 * i)) & 0xff);

	return frame + data;
}

inline std::string vrl_test_frame(const std::string &data)
{
	return vrl_test_frame(data, data.size());
}

/* the port of the first listening descriptor of a record */
inline unsigned short vrl_test_listen_port(const vrl_socket_t &s)
{
	struct sockaddr_storage addr;
	socklen_t len = sizeof(addr);

	if (0 >= s.num_socks || 0 != getsockname(s.sockets[0], (struct sockaddr *)&addr, &len))
		return 0;

	if (AF_INET == addr.ss_family)
		return ntohs(((struct sockaddr_in *)&addr)->sin_port);

	return ntohs(((struct sockaddr_in6 *)&addr)->sin6_port);
}

/* a port that nobody listens on at the moment */
inline unsigned short vrl_test_free_port(void)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	struct sockaddr_in addr;
	socklen_t len = sizeof(addr);
	unsigned short port = 0;

	memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

	if (0 == bind(fd, (struct sockaddr *)&addr, sizeof(addr)) &&
			0 == getsockname(fd, (struct sockaddr *)&addr, &len))
	{
		port = ntohs(addr.sin_port);
	}

	close(fd);

	return port;
}

/* the actions of a Python peer */
inline std::string act_send(const std::string &bytes)
{
	return "[\"send\",\"" + vrl_test_hex(bytes) + "\"]";
}

inline std::string act_fill(size_t count, int byte)
{
	return "[\"fill\"," + std::to_string(count) + "," + std::to_string(byte) + "]";
}

inline std::string act_sleep(double seconds)
{
	return "[\"sleep\"," + std::to_string(seconds) + "]";
}

inline std::string act_hold(double seconds)
{
	return "[\"hold\"," + std::to_string(seconds) + "]";
}

inline std::string act_close()
{
	return "[\"close\"]";
}

inline std::string act_shut_wr()
{
	return "[\"shut_wr\"]";
}

inline std::string act_recv_all()
{
	return "[\"recv_all\"]";
}

inline std::string vrl_test_actions(const std::vector<std::string> &acts)
{
	std::string json = "[";

	for (size_t i = 0; i < acts.size(); i++)
		json += (0 == i ? "" : ",") + acts[i];

	return json + "]\n";
}

/* one child process with pipes to its standard input and its merged output */
class vrl_test_peer
{
public:
	pid_t pid = -1;

	vrl_test_peer() = default;
	vrl_test_peer(const vrl_test_peer &) = delete;
	vrl_test_peer &operator=(const vrl_test_peer &) = delete;

	~vrl_test_peer()
	{
		stop();
	}

	bool start(const std::vector<std::string> &argv)
	{
		int in_pipe[2], out_pipe[2];

		stop();
		out.clear();

		if (0 != pipe2(in_pipe, O_CLOEXEC) || 0 != pipe2(out_pipe, O_CLOEXEC))
			return false;

		if (0 == (pid = fork()))
		{
			std::vector<char *> args;

			dup2(in_pipe[0], STDIN_FILENO);
			dup2(out_pipe[1], STDOUT_FILENO);
			dup2(out_pipe[1], STDERR_FILENO);
			signal(SIGPIPE, SIG_DFL);
			signal(SIGALRM, SIG_DFL);

			for (const std::string &a : argv)
				args.push_back(const_cast<char *>(a.c_str()));
			args.push_back(nullptr);

			execvp(args[0], args.data());
			_exit(127);
		}

		close(in_pipe[0]);
		close(out_pipe[1]);
		in_fd = in_pipe[1];
		out_fd = out_pipe[0];

		return 0 < pid;
	}

	bool start_python(const std::vector<std::string> &args)
	{
		std::vector<std::string> argv = {"/usr/bin/python3", "-c", vrl_test_python_peer};

		argv.insert(argv.end(), args.begin(), args.end());

		return start(argv);
	}

	/* a Python client that connects to the port and runs the actions */
	bool start_client(unsigned short port, const std::vector<std::string> &acts, const char *host = "127.0.0.1")
	{
		if (!start_python({"connect", host, std::to_string(port)}))
			return false;

		write_stdin(vrl_test_actions(acts));

		return true;
	}

	/* a Python server on 127.0.0.1 that accepts one connection and runs the actions */
	unsigned short start_server(const std::vector<std::string> &acts)
	{
		if (!start_python({"listen"}))
			return 0;

		write_stdin(vrl_test_actions(acts));

		return port_after("PORT ");
	}

	/* reads output until the text appears; everything read is kept in output() */
	bool wait_for(const std::string &needle, int timeout_ms = 10000)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);

		while (std::string::npos == out.find(needle))
		{
			int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
					deadline - std::chrono::steady_clock::now()).count();

			if (0 >= left || !read_some(left))
				return false;
		}

		return true;
	}

	/* the number after "PORT " or after the last colon of the line with the text */
	unsigned short port_after(const std::string &marker, int timeout_ms = 10000)
	{
		size_t pos, end;

		if (!wait_for(marker, timeout_ms))
			return 0;

		for (;;)
		{
			pos = out.find(marker);
			end = out.find('\n', pos);

			if (std::string::npos != end)
				break;

			if (!read_some(timeout_ms))
				return 0;
		}

		std::string line = out.substr(pos, end - pos);
		size_t colon = line.rfind(':');
		std::string number = (std::string::npos != colon ? line.substr(colon + 1) :
				line.substr(marker.size()));

		return (unsigned short)std::stoi(number);
	}

	void write_stdin(const std::string &data)
	{
		size_t off = 0;

		while (off < data.size())
		{
			ssize_t n = write(in_fd, data.data() + off, data.size() - off);

			if (0 >= n)
				break;

			off += (size_t)n;
		}
	}

	void close_stdin()
	{
		if (-1 != in_fd)
		{
			close(in_fd);
			in_fd = -1;
		}
	}

	/* the exit code, or -1 when the peer had to be killed after the time-out */
	int wait(int timeout_ms = 20000)
	{
		auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
		int status;

		close_stdin();

		while (0 < pid)
		{
			pid_t rc = waitpid(pid, &status, WNOHANG);

			if (rc == pid)
			{
				pid = -1;
				drain();
				return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
			}

			if (std::chrono::steady_clock::now() > deadline)
			{
				stop();
				return -1;
			}

			read_some(20);
		}

		return -1;
	}

	void stop()
	{
		if (0 < pid)
		{
			::kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
			pid = -1;
		}

		close_stdin();

		if (-1 != out_fd)
		{
			close(out_fd);
			out_fd = -1;
		}
	}

	const std::string &output()
	{
		return out;
	}

	/* the bytes of the peer's "RECV" line */
	std::string received()
	{
		size_t pos = out.find("RECV ");

		if (std::string::npos == pos)
			return "<nothing received>";

		return vrl_test_unhex(out.substr(pos + 5, out.find('\n', pos) - pos - 5));
	}

private:
	int in_fd = -1, out_fd = -1;
	std::string out;

	bool read_some(int timeout_ms)
	{
		struct pollfd pfd = {out_fd, POLLIN, 0};
		char buf[65536];
		ssize_t n;

		if (-1 == out_fd)
			return false;

		if (0 >= poll(&pfd, 1, timeout_ms))
			return false;

		if (0 >= (n = read(out_fd, buf, sizeof(buf))))
			return false;

		out.append(buf, (size_t)n);

		return true;
	}

	void drain()
	{
		while (read_some(0))
			;
	}
};
