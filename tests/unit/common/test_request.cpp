// The item-key parser into requests and the parameter quoting helpers of the upgrade.
#include "common/common.h"
#include "common/key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
// Initialises the request before any parse and frees it at scope end, including after a failed
// parse that left it empty.
struct request_guard
{
	vrl_request_t r;
	request_guard() { init_request(&r); }
	~request_guard() { free_request(&r); }
};

// quote_key_param receives the address of p, so the pointer it leaves there is the one freed.
struct heap_text
{
	char *p = nullptr;
	~heap_text() { vrl_free(p); }
};

using params_t = std::vector<std::optional<std::string>>;
}  // namespace

TEST(request, parse_item_key)
{
	// "key" has no parameters, but "key[]" has one empty parameter. An array parameter loses its
	// outer brackets and the spaces after its commas: [[1,2], 3] becomes "[1,2],3". A space before
	// a comma stays in an unquoted parameter and is dropped after a closing quote.
	const struct
	{
		const char *key;
		int result;
		const char *name;
		params_t params;
	} cases[] = {
		{"key", SUCCEED, "key", {}},
		{"key[]", SUCCEED, "key", {""}},
		{"-a.b_c", SUCCEED, "-a.b_c", {}},
		{"key[a]b]", SUCCEED, "key", {"a]b"}},
		{"key[[[1,2], 3]]", SUCCEED, "key", {"[1,2],3"}},
		{"key[\"x,y\" ,z]", SUCCEED, "key", {"x,y", "z"}},
		{"key[a, b]", SUCCEED, "key", {"a", "b"}},
		{"key[a ,b]", SUCCEED, "key", {"a ", "b"}},
		{"key[[a,\"b,c\"],d]", SUCCEED, "key", {"a,\"b,c\"", "d"}},
		{"vorlan[host,,items]", SUCCEED, "vorlan", {"host", "", "items"}},
		{"log[/var/log/x,\"err\\\"or\",,,skip]", SUCCEED, "log", {"/var/log/x", "err\"or", "", "", "skip"}},
		/* counts well but cannot be taken out: the entry is absent */
		{"key[[\"a\\\"b\"],c]", SUCCEED, "key", {std::nullopt, "c"}},
		{"key[", FAIL, nullptr, {}},
		{"key[a] ", FAIL, nullptr, {}},
		{"key [a]", FAIL, nullptr, {}},
		{"key[a]x", FAIL, nullptr, {}},
		{"[a]", FAIL, nullptr, {}},
		{"", FAIL, nullptr, {}},
		{"key]", FAIL, nullptr, {}},
		{"key[\"a\"b]", FAIL, nullptr, {}},
		{"key[[a]b]", FAIL, nullptr, {}},
		{"k\xc3\xa9y", FAIL, nullptr, {}},
	};

	for (const auto &c : cases)
	{
		request_guard g;

		ASSERT_EQ(c.result, parse_item_key(c.key, &g.r)) << c.key;

		if (SUCCEED != c.result)
		{
			// A failed parse leaves the request as init_request made it, even for "key[a]x", where
			// the name and a parameter come before the error.
			EXPECT_EQ(nullptr, g.r.key) << c.key;
			EXPECT_EQ(0, g.r.nparam) << c.key;
			EXPECT_EQ(nullptr, g.r.params) << c.key;
			continue;
		}

		EXPECT_STREQ(c.name, g.r.key) << c.key;
		// A wrong count stops the test here, since the loop indexes c.params up to nparam.
		ASSERT_EQ((int)c.params.size(), g.r.nparam) << c.key;

		for (int i = 0; i < g.r.nparam; i++)
		{
			if (c.params[(size_t)i].has_value())
				EXPECT_STREQ(c.params[(size_t)i]->c_str(), get_rparam(&g.r, i)) << c.key << " #" << i;
			else
				EXPECT_EQ(nullptr, get_rparam(&g.r, i)) << c.key << " #" << i;
		}

		// The index just past the last parameter gives null; for "key" that is index 0.
		EXPECT_EQ(nullptr, get_rparam(&g.r, g.r.nparam)) << c.key;
	}
}

TEST(request, init_and_free)
{
	vrl_request_t r;

	init_request(&r);
	EXPECT_EQ(nullptr, r.key);
	EXPECT_EQ(0, r.nparam);
	EXPECT_EQ(nullptr, r.params);
	EXPECT_EQ(0u, r.lastlogsize);
	EXPECT_EQ(0, r.mtime);

	/* freeing an empty request is allowed, and so is freeing twice */
	free_request(&r);
	// A freed request can be parsed into again without another init_request.
	ASSERT_EQ(SUCCEED, parse_item_key("k[a,b]", &r));
	free_request(&r);
	EXPECT_EQ(nullptr, r.key);
	EXPECT_EQ(nullptr, r.params);
	EXPECT_EQ(0, r.nparam);
	free_request(&r);
}

TEST(request, quote_and_unquote_parameters)
{
	// Without forcing, a quote inside the text does not lead to quoting, but one at the start
	// does. Once quoted, each inner quote gets a backslash: a"b becomes "a\"b".
	const struct
	{
		const char *param;
		int forced;
		const char *quoted;
	} cases[] = {
		{"abc", 0, "abc"},
		{"a,b", 0, "\"a,b\""},
		{"a]b", 0, "\"a]b\""},
		{"\"q", 0, "\"\\\"q\""},
		{"a\"b", 0, "a\"b"},
		{"a\"b", 1, "\"a\\\"b\""},
		{"say \"hi\", now", 1, "\"say \\\"hi\\\", now\""},
		{"", 0, ""},
		{"", 1, "\"\""},
		{"[a]", 0, "\"[a]\""},
	};

	for (const auto &c : cases)
	{
		heap_text p;

		p.p = vrl_strdup(nullptr, c.param);
		quote_key_param(&p.p, c.forced);
		EXPECT_STREQ(c.quoted, p.p) << c.param;

		/* the quoted form is a valid key parameter that reads back as the original */
		if ('"' == *p.p)
		{
			std::string key = std::string("k[") + p.p + "]";
			request_guard g;

			ASSERT_EQ(SUCCEED, parse_item_key(key.c_str(), &g.r)) << key;
			// A single parameter shows that the comma in "a,b" did not split it.
			ASSERT_EQ(1, g.r.nparam) << key;
			EXPECT_STREQ(c.param, g.r.params[0]) << key;

			// Works in place, so p.p remains the pointer to free.
			unquote_key_param(p.p);
			EXPECT_STREQ(c.param, p.p) << c.param;
		}
	}

	// Only text that opens with a quote changes, and a lone quote stays. A backslash is removed
	// only before a quote, so a\b keeps its own.
	const struct
	{
		const char *param;
		const char *unquoted;
	} unq[] = {
		{"plain", "plain"},
		{"\"x\"", "x"},
		{"\"\"", ""},
		{"\"", "\""},
		{"\"a\\b\"", "a\\b"},
		{"\"a\\\"\"", "a\""},
		{"a\"b\"", "a\"b\""},
	};

	for (const auto &c : unq)
	{
		// A writable copy is needed because the text is changed in place. Its size() is not
		// updated, so the check compares up to the terminator.
		std::string text(c.param);

		unquote_key_param(text.data());
		EXPECT_STREQ(c.unquoted, text.c_str()) << c.param;
	}
}
