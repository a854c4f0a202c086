// Fuzz target of the SNMP trap file's reader: the input is what a trap receiver appended
// to the file, taken in reads of a size the first byte chooses, cut into records that
// begin at "VRLTRAP" and ended as the file's end ends them.  Every record has an address
// without blanks; no text crashes, hangs or grows the buffer.
#include "collect/snmptrapper.h"
#include "common/common.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

static size_t records;

static void take_record(const char *addr, const char *prefix, const char *body)
{
	if (nullptr == addr || nullptr == prefix || nullptr == body || '\0' != addr[strcspn(addr, " \t\r\n")])
		__builtin_trap();

	/* the prefix is the text before the marker on the record's line */
	if (nullptr != strchr(prefix, '\n'))
		__builtin_trap();

	records++;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (0 == size)
		return 0;

	size_t chunk = 1 + (size_t)data[0] * 64;

	data++;
	size--;
	records = 0;

	for (size_t done = 0; done < size; done += chunk)
		snmptrap_take((const char *)data + done, std::min(chunk, size - done), 0, take_record);

	snmptrap_take("", 0, 1, take_record);

	/* every record holds its marker: never more records than markers fit in the input */
	if (records > size / 7 + 1)
		__builtin_trap();

	return 0;
}
