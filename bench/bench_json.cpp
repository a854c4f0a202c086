// JSON throughput: a 1,000-record "sender data" message, built with the JSON builder, is
// validated and every value read through the in-place reader, and the same text is parsed
// by RapidJSON (DOM, with validation) with every value read, in the same run.  Prints
// both rates and their ratio; also the rate of the by-name lookups that the intake of
// pushed values does per record.
#include "common/common.h"
#include "common/json.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace
{

const int RECORDS = 1000;

std::string make_message()
{
	vrl_json_t j;
	char buf[256];

	vrl_json_init(&j, VRL_JSON_STAT_BUF_LEN);
	vrl_json_addstring(&j, "request", "sender data", VRL_JSON_VALUE_STRING);
	vrl_json_addarray(&j, "data");

	for (int i = 0; i < RECORDS; i++)
	{
		vrl_json_addobject(&j, nullptr);
		vrl_snprintf(buf, sizeof(buf), "web-server-%03d.example.com", i % 200);
		vrl_json_addstring(&j, "host", buf, VRL_JSON_VALUE_STRING);
		vrl_snprintf(buf, sizeof(buf), "vfs.fs.size[/var/lib/mysql,pused,%d]", i);
		vrl_json_addstring(&j, "key", buf, VRL_JSON_VALUE_STRING);

		switch (i % 4)
		{
			case 0:
				vrl_snprintf(buf, sizeof(buf), "%d.%04d", i * 7, i);
				break;
			case 1:
				vrl_snprintf(buf, sizeof(buf), "%d", i * 1000003);
				break;
			case 2:
				vrl_snprintf(buf, sizeof(buf), "2017-06-01 12:00:%02d \"GET /index.html\" 200\n", i % 60);
				break;
			default:
				vrl_snprintf(buf, sizeof(buf), "caf\xc3\xa9 \t status: OK (%d)", i);
		}

		vrl_json_addstring(&j, "value", buf, VRL_JSON_VALUE_STRING);
		vrl_json_adduint64(&j, "clock", 1500000000 + i);
		vrl_json_adduint64(&j, "ns", 123456789 + i);
		vrl_json_close(&j);
	}

	vrl_json_close(&j);
	vrl_json_adduint64(&j, "clock", 1500001000);
	vrl_json_adduint64(&j, "ns", 987654321);

	std::string text(j.buffer, j.buffer_size);

	vrl_json_free(&j);

	/* a few \u escapes as other senders write them */
	std::string escaped;
	const std::string plain = "caf\xc3\xa9";

	for (size_t pos = 0, next; pos < text.size(); pos = next + plain.size())
	{
		if (std::string::npos == (next = text.find(plain, pos)))
		{
			escaped.append(text, pos, std::string::npos);
			break;
		}

		escaped.append(text, pos, next - pos).append("caf\\u00e9");
	}

	text = escaped;

	return text;
}

/* the server's reader: validate once, then walk every pair of every record */
size_t read_vrl(const char *text)
{
	vrl_json_parse_t jp, data, rec;
	char name[MAX_STRING_LEN], *value = nullptr;
	size_t value_alloc = 0, total = 0;
	int is_null;

	if (SUCCEED != vrl_json_open(text, &jp) || SUCCEED != vrl_json_brackets_by_name(&jp, "data", &data))
		abort();

	for (const char *p = nullptr; nullptr != (p = vrl_json_next(&data, p));)
	{
		if (SUCCEED != vrl_json_brackets_open(p, &rec))
			abort();

		for (const char *v = nullptr; nullptr != (v = vrl_json_pair_next(&rec, v, name, sizeof(name)));)
		{
			if (nullptr == vrl_json_decodevalue_dyn(v, &value, &value_alloc, &is_null))
				abort();

			total += strlen(value);
		}
	}

	if (SUCCEED != vrl_json_value_by_name_dyn(&jp, "clock", &value, &value_alloc))
		abort();

	total += strlen(value);
	vrl_free(value);

	return total;
}

/* the same message read the way the intake of pushed values asks for its tags */
size_t read_vrl_by_name(const char *text)
{
	static const char *tags[] = {"host", "key", "value", "clock", "ns", "state", "lastlogsize", "mtime",
			"timestamp", "source", "severity", "eventid"};
	vrl_json_parse_t jp, data, rec;
	char *value = nullptr;
	size_t value_alloc = 0, total = 0;

	if (SUCCEED != vrl_json_open(text, &jp) || SUCCEED != vrl_json_brackets_by_name(&jp, "data", &data))
		abort();

	for (const char *p = nullptr; nullptr != (p = vrl_json_next(&data, p));)
	{
		if (SUCCEED != vrl_json_brackets_open(p, &rec))
			abort();

		for (const char *tag : tags)
		{
			if (SUCCEED == vrl_json_value_by_name_dyn(&rec, tag, &value, &value_alloc))
				total += strlen(value);
		}
	}

	vrl_free(value);

	return total;
}

/* RapidJSON: DOM with validation, every value read (strings copied, numbers as text) */
size_t read_rapidjson(const char *text)
{
	rapidjson::Document d;
	std::string value;
	size_t total = 0;
	char buf[32];

	d.Parse(text);

	if (d.HasParseError() || !d.IsObject())
		abort();

	auto copy = [&](const rapidjson::Value &v) {
		if (v.IsString())
			value.assign(v.GetString(), v.GetStringLength());
		else if (v.IsUint64())
			value.assign(buf, (size_t)snprintf(buf, sizeof(buf), "%lu", (unsigned long)v.GetUint64()));
		else
			abort();

		total += value.size();
	};

	const rapidjson::Value &data = d["data"];

	for (const auto &rec : data.GetArray())
	{
		for (const auto &m : rec.GetObject())
			copy(m.value);
	}

	copy(d["clock"]);

	return total;
}

template <typename F> double best_seconds(F fn, const char *text, size_t *result, int rounds)
{
	std::vector<double> times;

	for (int i = 0; i < rounds; i++)
	{
		auto start = std::chrono::steady_clock::now();

		*result = fn(text);
		times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
	}

	std::sort(times.begin(), times.end());

	return times[times.size() / 2];	/* median */
}

}	// namespace

int main(int argc, char **argv)
{
	std::string message = make_message();
	const double mb = message.size() / 1e6;
	size_t vrl_total, rj_total, by_name_total;
	double vrl_s = 0, rj_s = 0, by_name_s = 0;

	/* "profile": only the server's reader, for a profiler */
	if (1 < argc && 0 == strcmp(argv[1], "profile"))
	{
		for (int i = 0; i < 2000; i++)
			vrl_total = read_vrl(message.c_str());

		return 0;
	}

	/* warm up, then interleave the parsers so both see the same machine state */
	read_vrl(message.c_str());
	read_rapidjson(message.c_str());

	for (int round = 0; round < 5; round++)
	{
		vrl_s += best_seconds(read_vrl, message.c_str(), &vrl_total, 100);
		rj_s += best_seconds(read_rapidjson, message.c_str(), &rj_total, 100);
		by_name_s += best_seconds(read_vrl_by_name, message.c_str(), &by_name_total, 100);
	}

	vrl_s /= 5;
	rj_s /= 5;
	by_name_s /= 5;

	if (vrl_total != rj_total)
	{
		fprintf(stderr, "the parsers read different values: %zu and %zu bytes\n", vrl_total, rj_total);
		return 1;
	}

	printf("message: %d records, %zu bytes, %zu bytes of values\n", RECORDS, message.size(), vrl_total);
	printf("vrl reader (validate + every value):  %8.1f MB/s  %8.0f messages/s\n", mb / vrl_s, 1 / vrl_s);
	printf("vrl reader (12 tags by name/record):   %8.1f MB/s  %8.0f messages/s\n", mb / by_name_s, 1 / by_name_s);
	printf("RapidJSON (DOM parse + every value):  %8.1f MB/s  %8.0f messages/s\n", mb / rj_s, 1 / rj_s);
	printf("ratio vrl / RapidJSON: %.2f (target at least 0.50)\n", rj_s / vrl_s);

	return 0;
}
