// The events program runs every fixture with this library's hooks registered in the
// caches below it, as the server's main() does before anything else runs: a history
// batch evaluates and processes triggers and writes events, interface addresses get their
// macros expanded.
#include "events/events.h"

#include <gtest/gtest.h>

namespace
{

class events_hooks_environment : public testing::Environment
{
public:
	void SetUp() override
	{
		vrl_events_register_hooks();
	}
};

testing::Environment *const hooks_env = testing::AddGlobalTestEnvironment(new events_hooks_environment);

}	/* namespace */
