// The server program runs every fixture with the hooks of the events and lld libraries
// registered in the caches below them, as the server's main() does before anything else
// runs: a history batch evaluates triggers and writes events, a discovery rule's value
// goes to discovery.
#include "events/events.h"
#include "lld/lld.h"

#include <gtest/gtest.h>

namespace
{

class server_hooks_environment : public testing::Environment
{
public:
	void SetUp() override
	{
		vrl_events_register_hooks();
		lld_register_hooks();
	}
};

testing::Environment *const hooks_env = testing::AddGlobalTestEnvironment(new server_hooks_environment);

}	/* namespace */
