// Fuzz target of the scheduling texts: flexible and scheduling intervals (as long as the
// item field holds them) and time periods, evaluated at a few fixed moments in a zone
// with daylight saving.  Results must lie ahead of now, or be never.
#include "common/common.h"
#include "common/nextcheck.h"

#include <climits>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool tz_set = false;
	/* a winter day, the spring change and the autumn change in Berlin */
	static const time_t moments[] = {1704710400, 1711846800, 1729991400};

	if (!tz_set)
	{
		setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
		tzset();
		tz_set = true;
	}

	/* the item field of flexible intervals holds 255 characters */
	std::string text((const char *)data, size < 255 ? size : 255);

	text.resize(strlen(text.c_str()));

	for (time_t now : moments)
	{
		int nextcheck = calculate_item_nextcheck(size, VRL_ITEM_TYPE_AGENT, 60, text.c_str(), now);

		if (nextcheck <= now && VRL_NEXTCHECK_NEVER != nextcheck)
			abort();

		nextcheck = calculate_item_nextcheck(7, VRL_ITEM_TYPE_AGENT, 0, text.c_str(), now);

		if (nextcheck <= now && VRL_NEXTCHECK_NEVER != nextcheck)
			abort();

		(void)check_time_period(text.c_str(), now);
	}

	return 0;
}
