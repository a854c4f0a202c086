// Item keys, parameter lists, the key walker, host names, function calls and user macros.
#include "common/common.h"
#include "common/key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Owns one heap text and frees it at the end of the scope, also when an ASSERT returns early. It
// must not be copied, as both copies would free the same block.
struct heap_text
{
	char *p = nullptr;
	~heap_text() { vrl_free(p); }
};

/* the cursor offset after a parse, -1 for "unchanged" checks done by the caller */
struct key_case
{
	const char *input;
	int result;
	// After a failure this is where the parser stopped: in key["a"b] it is 7, the b after the
	// closing quote, and in an unfinished key it is the terminator.
	long cursor;
};
}  // namespace

// Success means that a key was found at the start, not that the text ends there: "key x" succeeds
// with the cursor on the blank. Callers that need a whole key must look at the cursor. A quote
// after a backslash does not close a parameter, even when that backslash follows another one.
TEST(key, parse_key_grammar)
{
	const key_case cases[] = {
		{"key[a,b]x", SUCCEED, 8},
		{"key[a]]", SUCCEED, 6},
		{"Key-1.x_y[]z", SUCCEED, 11},
		{"key[a][b]", SUCCEED, 9},
		{"key", SUCCEED, 3},
		{"key x", SUCCEED, 3},
		{"key[\"a\"b]", FAIL, 7},
		{"key[[a,b]c]", FAIL, 9},
		{"key[a", FAIL, 5},
		{"key[a][", FAIL, 7},
		{"[a]", FAIL, 0},
		{"", FAIL, 0},
		{"key[[a] ,b]", SUCCEED, 11},
		{"key[[[a]]]", SUCCEED, 10},
		{"key[\"a\\\"b\",c]", SUCCEED, 13},
		{"key[\"a\\\\\"]", FAIL, 10},
		{"key[\"a\\\"]", FAIL, 9},
		{"key[ \"a\" ,b]", SUCCEED, 12},
		{"key[a\"b[c]", SUCCEED, 10},
		{"key[[\"a]\",b]]", SUCCEED, 13},
		{"key[[a", FAIL, 6},
	};

	for (const auto &c : cases)
	{
		// A fresh pointer for each case, since the parser moves it and the distance from the input
		// is what gets compared.
		const char *p = c.input;

		EXPECT_EQ(c.result, parse_key(&p)) << c.input;
		EXPECT_EQ(c.cursor, p - c.input) << c.input;
	}
}

// When an opening parenthesis follows, the part after the last dot is a function name and is cut
// off: a.b.c.min(5) gives a.b.c with the cursor on the dot at 5. Without a parenthesis the dot
// belongs to the key, as in "key.". With no dot to cut at, the call fails.
TEST(key, get_item_key_cuts_function_name)
{
	struct
	{
		const char *input;
		int result;
		const char *key;
		// Compared only on success; the zeros in the failing rows are fillers.
		long cursor;
	} cases[] = {
		{"key[a].x", SUCCEED, "key[a]", 6},
		{"key.", SUCCEED, "key.", 4},
		{"key.last(0)", SUCCEED, "key", 3},
		{"a.b.c.min(5)", SUCCEED, "a.b.c", 5},
		{"last(0)", FAIL, nullptr, 0},
		{"key[a.b](0)", FAIL, nullptr, 0},
		{"[a]", FAIL, nullptr, 0},
	};

	for (const auto &c : cases)
	{
		const char *p = c.input;
		heap_text key;

		ASSERT_EQ(c.result, get_item_key(&p, &key.p)) << c.input;

		if (SUCCEED == c.result)
		{
			EXPECT_STREQ(c.key, key.p) << c.input;
			EXPECT_EQ(c.cursor, p - c.input) << c.input;
		}
		else
			EXPECT_EQ(nullptr, key.p) << c.input;
	}
}

// Zero stands for a malformed list, so an empty list counts as one empty parameter. Commas inside
// quotes or brackets do not separate, and a quote in the middle of an unquoted parameter is an
// ordinary character.
TEST(key, num_param_counts_top_level)
{
	const struct
	{
		const char *list;
		int count;
	} cases[] = {
		{"", 1},
		{",", 2},
		{"a,[b,c],d", 3},
		{"\"a\"x", 0},
		{"[a", 0},
		{"[a]b", 0},
		{"a]", 1},
		{"\"abc\\\"", 0},
		{"\"a,b\" , c", 2},
		{"[a,[b,[c,d]]],e", 2},
		{"[\"a\\\"b\"]", 1},
		{"[a] , b", 2},
		{"a\"b,c", 2},
		{"\"", 0},
		{"[", 0},
	};

	// Only a null list gives 0 without being malformed; compare the empty text, which gives 1.
	EXPECT_EQ(0, num_param(nullptr));

	for (const auto &c : cases)
		EXPECT_EQ(c.count, num_param(c.list)) << c.list;
}

// A quoted parameter loses its quotes and the backslash before an inner quote. An array loses its
// outer brackets and the blanks before its elements, but keeps the quotes inside: [ "a" , b ]
// becomes "a",b with the last blank kept. Blanks after an unquoted parameter belong to it.
TEST(key, get_param_takes_out_parameters)
{
	const struct
	{
		const char *list;
		// Counted from 1. In "a"x even parameter 2 is refused, because the malformed first one has
		// to be passed on the way.
		int num;
		const char *value;	/* null: missing or malformed */
	} cases[] = {
		{"a , b", 1, "a "},
		{"a , b", 2, "b"},
		{"\"a b\" , c", 1, "a b"},
		{"\"a b\" , c", 2, "c"},
		{"[a, b]", 1, "a,b"},
		{"[ \"a\" , b ]", 1, "\"a\",b "},
		{"[a,[b, c]]", 1, "a,[b,c]"},
		{"[a,\"b,c\"],d", 1, "a,\"b,c\""},
		{"[a,\"b,c\"],d", 2, "d"},
		{"a\\\"b", 1, "a\\\"b"},
		{"\"a\\\"b\"", 1, "a\"b"},
		{"\"a\\b\"", 1, "a\\b"},
		{"a,b,c", 4, nullptr},
		{",", 1, ""},
		{",", 2, ""},
		{"", 1, ""},
		{"\"a\"x", 1, nullptr},
		{"\"a\"x", 2, nullptr},
		{"[\"a\\\"b\"]", 1, nullptr},
		{"[[1,2], 3]", 1, "[1,2],3"},
		{"[a] ,b", 1, "a"},
		{"[a]x", 1, nullptr},
		{"\"unterminated", 1, nullptr},
		{"[a,", 1, nullptr},
		{"a]b", 1, "a]b"},
	};

	for (const auto &c : cases)
	{
		heap_text dyn;
		char buf[64];

		// Both variants run on each case and must agree. They report failure differently: this one
		// returns null, while get_param returns 1 for failure and 0 for success.
		dyn.p = get_param_dyn(c.list, c.num);

		if (nullptr == c.value)
		{
			EXPECT_EQ(nullptr, dyn.p) << c.list << " #" << c.num;
			EXPECT_EQ(1, get_param(c.list, c.num, buf, sizeof(buf))) << c.list << " #" << c.num;
		}
		else
		{
			EXPECT_STREQ(c.value, dyn.p) << c.list << " #" << c.num;
			EXPECT_EQ(0, get_param(c.list, c.num, buf, sizeof(buf))) << c.list << " #" << c.num;
			EXPECT_STREQ(c.value, buf) << c.list << " #" << c.num;
		}
	}
}

TEST(key, get_param_buffer_limits)
{
	// Holds three characters and the terminator, so "abc" is the longest parameter that fits.
	char buf[4];

	EXPECT_EQ(1, get_param("abcdef", 1, buf, sizeof(buf)));
	EXPECT_EQ(0, get_param("abc", 1, buf, sizeof(buf)));
	EXPECT_STREQ("abc", buf);
	// The quotes do not count toward the size, but the four letters between them are still one too
	// many.
	EXPECT_EQ(1, get_param("\"abcd\"", 1, buf, sizeof(buf)));

	/* parameter 0 or less is an empty text */
	strcpy(buf, "xyz");
	EXPECT_EQ(0, get_param("a,b", 0, buf, sizeof(buf)));
	EXPECT_STREQ("", buf);
	// For number 0 the two variants differ: the fixed buffer is set to an empty text with success,
	// while here nothing is allocated.
	EXPECT_EQ(nullptr, get_param_dyn("a,b", 0));

	/* a one-byte buffer holds only the empty parameter */
	EXPECT_EQ(0, get_param(",x", 1, buf, 1));
	EXPECT_EQ(1, get_param("x", 1, buf, 1));
	EXPECT_EQ(1, get_param("x", 1, buf, 0));
}

// Removes the parameter together with one neighbouring comma. Brackets are plain characters to it,
// unlike for get_param: in [a,b],c the first parameter is "[a", which leaves b],c. A number
// outside the list changes nothing.
TEST(key, remove_param_honours_quotes_not_brackets)
{
	const struct
	{
		const char *list;
		int num;
		const char *result;
	} cases[] = {
		{"[a,b],c", 1, "b],c"},
		{"a, b", 2, "a"},
		{"a,\"b\\\",c\",d", 2, "a,d"},
		{"a,b,c", 1, "b,c"},
		{"a,b,c", 3, "a,b"},
		{"a", 1, ""},
		{"a,b", 3, "a,b"},
		{"a,b", 0, "a,b"},
		{"\"x,y\",z", 1, "z"},
		{"a,\"open", 2, "a"},
	};

	for (const auto &c : cases)
	{
		// A writable copy, because the list is shortened in place. The string's own size does not
		// follow, so the result is read through c_str().
		std::string text(c.list);

		remove_param(text.data(), c.num);
		EXPECT_STREQ(c.result, text.c_str()) << c.list << " #" << c.num;
	}
}

// The parameter list lies between the outer brackets of the key, and numbering and unquoting then
// work as for a plain list.
TEST(key, key_params_between_outer_brackets)
{
	char buf[32];
	const char *key = "k[a,\"b\",[c,d]]";

	EXPECT_EQ(3, num_key_param(key));
	EXPECT_EQ(0, get_key_param(key, 2, buf, sizeof(buf)));
	EXPECT_STREQ("b", buf);
	EXPECT_EQ(0, get_key_param(key, 3, buf, sizeof(buf)));
	// A nested array counts as one parameter and comes out without its brackets.
	EXPECT_STREQ("c,d", buf);

	EXPECT_EQ(0, num_key_param(nullptr));
	EXPECT_EQ(0, num_key_param("key"));
	// Both brackets are there but in the wrong order, which is treated as a key without
	// parameters.
	EXPECT_EQ(0, num_key_param("key]["));
	EXPECT_EQ(1, get_key_param("key", 1, buf, sizeof(buf)));
	EXPECT_EQ(1, get_key_param("key]a[", 1, buf, sizeof(buf)));
	// Empty brackets hold one empty parameter, while a key without brackets has none.
	EXPECT_EQ(1, num_key_param("k[]"));
}

// Only whole elements match, so "b" is not found in "bc", and neither is a text that itself
// contains the delimiter. An empty text matches an empty element: "a,,b" has one and "a,b" does
// not.
TEST(key, str_in_list_exact_elements)
{
	EXPECT_EQ(SUCCEED, str_in_list("a,bc,d", "bc", ','));
	EXPECT_EQ(FAIL, str_in_list("a,bc,d", "b", ','));
	EXPECT_EQ(FAIL, str_in_list("a,bc,d", "bc,d", ','));
	EXPECT_EQ(SUCCEED, str_in_list("a,,b", "", ','));
	EXPECT_EQ(SUCCEED, str_in_list("", "", ','));
	EXPECT_EQ(FAIL, str_in_list("a,b", "", ','));
	EXPECT_EQ(SUCCEED, str_in_list("x;y", "y", ';'));
}

namespace
{
// One callback of the key walker, with the arguments in the order in which the expected tables
// list them.
struct walk_call
{
	std::string text;
	int level;
	int num;
	int quoted;

	// Lets the vectors of expected and recorded calls be compared as a whole, including their
	// order and number.
	bool operator==(const walk_call &o) const
	{
		return text == o.text && level == o.level && num == o.num && quoted == o.quoted;
	}
};

// Used by the test framework to print a readable call when a comparison fails.
std::ostream &operator<<(std::ostream &os, const walk_call &c)
{
	return os << "{" << c.text << "|" << c.level << "|" << c.num << "|" << c.quoted << "}";
}

struct walk_log
{
	std::vector<walk_call> calls;
	// The -1 stays when the walker made no call at all.
	int key_type = -1;
};

// Writes down each call and returns null, which tells the walker to keep the text. The walk can
// then be checked without changing the key.
char *record_cb(const char *data, int key_type, int level, int num, int quoted, void *cb_data)
{
	walk_log *log = (walk_log *)cb_data;

	log->calls.push_back({data, level, num, quoted});
	log->key_type = key_type;

	return nullptr;
}

/* upper-cases unquoted parameters and re-quotes quoted ones in single letters */
char *rewrite_cb(const char *data, int, int level, int, int quoted, void *)
{
	// Level 0 is the key name itself and not a parameter.
	if (0 == level)
		return vrl_strdup(nullptr, "renamed.key");

	// The walker passes a quoted parameter with its quotes and puts the replacement in as it is,
	// so the replacement must bring its own.
	if (0 != quoted)
		return vrl_strdup(nullptr, "\"Q\"");

	std::string up(data);

	for (auto &ch : up)
		ch = (char)toupper((unsigned char)ch);

	// Doubling the text makes the replacement longer than the original, so the walker has to move
	// the rest of the key and continue at the shifted position.
	return vrl_strdup(nullptr, (up + up).c_str());
}
}  // namespace

// Level is 0 for the name, 1 inside brackets and 2 inside a nested array. The number counts
// parameters of level 1, so d and "e" in [d,"e"] both carry 3, and it runs on over a second pair
// of brackets. Errors are found while walking, so the calls before the bad place have already been
// made.
TEST(key, walker_calls_and_errors)
{
	const struct
	{
		const char *key;
		int key_type;
		std::vector<walk_call> calls;
		const char *error;	/* null: SUCCEED */
	} cases[] = {
		{"key[a,\"b,c\",[d,\"e\"]]", VRL_KEY_TYPE_ITEM,
				{{"key", 0, 0, 0}, {"a", 1, 1, 0}, {"\"b,c\"", 1, 2, 1}, {"d", 2, 3, 0},
						{"\"e\"", 2, 3, 1}},
				nullptr},
		{"key[ a , b ]", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"a ", 1, 1, 0}, {"b ", 1, 2, 0}}, nullptr},
		{"key[a,]", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"a", 1, 1, 0}, {"", 1, 2, 0}}, nullptr},
		{"key[a][\"b\"]", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"a", 1, 1, 0}, {"\"b\"", 1, 2, 1}}, nullptr},
		{"k[[a]]", VRL_KEY_TYPE_ITEM, {{"k", 0, 0, 0}, {"a", 2, 1, 0}}, nullptr},
		{"key", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}}, nullptr},
		{"key[\"a\\\"b\"]", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"\"a\\\"b\"", 1, 1, 1}}, nullptr},
		{"key[a]x", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"a", 1, 1, 0}}, "Invalid item key at position 6"},
		{"key[a] ", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"a", 1, 1, 0}}, "Invalid item key at position 6"},
		{"key x", VRL_KEY_TYPE_ITEM, {}, "Invalid item key at position 3"},
		{"key[", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}}, "Invalid item key at position 4"},
		{"[a]", VRL_KEY_TYPE_ITEM, {}, "Invalid item key at position 0"},
		{"key[\"a\"x]", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}, {"\"a\"", 1, 1, 1}},
				"Invalid item key at position 7"},
		{"key[\"a", VRL_KEY_TYPE_ITEM, {{"key", 0, 0, 0}}, "Invalid item key at position 6"},
		{"ifInOctets[index,\"IF-MIB::ifDescr\",\"eth0\"]", VRL_KEY_TYPE_OID,
				{{"ifInOctets", 0, 0, 0}, {"index", 1, 1, 0}, {"\"IF-MIB::ifDescr\"", 1, 2, 1},
						{"\"eth0\"", 1, 3, 1}},
				nullptr},
		{"[a]", VRL_KEY_TYPE_OID, {{"", 0, 0, 0}, {"a", 1, 1, 0}}, nullptr},
		{".1.3.6.1", VRL_KEY_TYPE_OID, {{".1.3.6.1", 0, 0, 0}}, nullptr},
		{"x[a]b", VRL_KEY_TYPE_OID, {{"x", 0, 0, 0}, {"a", 1, 1, 0}}, "Invalid SNMP OID at position 4"},
	};

	for (const auto &c : cases)
	{
		heap_text text;
		walk_log log;
		char error[64] = "";

		// The walker gets the address of the pointer and may replace the text, so it needs a heap
		// copy and not the literal.
		text.p = vrl_strdup(nullptr, c.key);

		int ret = replace_key_params_dyn(&text.p, c.key_type, record_cb, &log, error, sizeof(error));

		EXPECT_EQ(nullptr == c.error ? SUCCEED : FAIL, ret) << c.key;
		EXPECT_EQ(c.calls, log.calls) << c.key;
		EXPECT_STREQ(c.key, text.p) << c.key;

		if (nullptr != c.error)
		{
			EXPECT_STREQ(c.error, error) << c.key;
		}

		// A key refused at its name produces no call, so there is no recorded type to compare.
		if (!log.calls.empty())
		{
			EXPECT_EQ(c.key_type, log.key_type) << c.key;
		}
	}

	/* a null error buffer is allowed */
	heap_text text;
	// A fresh log for a call whose callbacks are not checked; only the return value matters here.
	walk_log log;

	text.p = vrl_strdup(nullptr, "bad key");
	EXPECT_EQ(FAIL, replace_key_params_dyn(&text.p, VRL_KEY_TYPE_ITEM, record_cb, &log, nullptr, 0));
}

// In "k[a]x" the offending x stands at 4, but the name has grown to 11 characters and a to two by
// then, so it is reported at 15. A reader of the message cannot apply the offset to the original
// key.
TEST(key, walker_replacements)
{
	const struct
	{
		const char *key;
		const char *result;
		const char *error;
	} cases[] = {
		{"key[a,\"b,c\",[d,\"e\"], f ]", "renamed.key[AA,\"Q\",[DD,\"Q\"], F F ]", nullptr},
		{"k[]", "renamed.key[]", nullptr},
		{"k[ab][c]", "renamed.key[ABAB][CC]", nullptr},
		/* the error offset counts in the text as rewritten so far */
		{"k[a]x", "renamed.key[AA]x", "Invalid item key at position 15"},
	};

	for (const auto &c : cases)
	{
		heap_text text;
		char error[64] = "";

		text.p = vrl_strdup(nullptr, c.key);

		int ret = replace_key_params_dyn(&text.p, VRL_KEY_TYPE_ITEM, rewrite_cb, nullptr, error, sizeof(error));

		EXPECT_EQ(nullptr == c.error ? SUCCEED : FAIL, ret) << c.key;
		// Compared for the failing case too: replacements made before the error stay in the text
		// and are not rolled back.
		EXPECT_STREQ(c.result, text.p) << c.key;
		if (nullptr != c.error)
		{
			EXPECT_STREQ(c.error, error) << c.key;
		}
	}
}

TEST(key, host_names)
{
	// Blanks, dots, dashes and underscores belong to a host name; the colon is the first character
	// that does not.
	const char *p = "h o.s-t_1:key";
	heap_text host, key;

	ASSERT_EQ(SUCCEED, parse_host(&p, &host.p));
	EXPECT_STREQ("h o.s-t_1", host.p);
	EXPECT_EQ(':', *p);

	p = ":x";
	// A host needs at least one character. The null output shows that the caller may want only the
	// cursor moved.
	EXPECT_EQ(FAIL, parse_host(&p, nullptr));
	p = "abc!";
	// Stopping at a foreign character is still a success, so the caller has to check what the
	// cursor points to.
	EXPECT_EQ(SUCCEED, parse_host(&p, nullptr));
	EXPECT_EQ('!', *p);

	// The split is made at the first colon, and only when everything before it is a host name. In
	// key[a:b] the bracket comes first, so the whole text is the key. A leading colon gives an
	// empty host, which differs from the null of a text without one.
	const struct
	{
		const char *text;
		const char *host;	/* null: untouched */
		const char *key;
	} split[] = {
		{":key", "", "key"},
		{"host:key:x", "host", "key:x"},
		{"h o:key", "h o", "key"},
		{"key[a:b]", nullptr, "key[a:b]"},
		{"host", nullptr, "host"},
	};

	for (const auto &c : split)
	{
		heap_text h, k;

		ASSERT_EQ(SUCCEED, parse_host_key(c.text, &h.p, &k.p)) << c.text;
		if (nullptr == c.host)
			EXPECT_EQ(nullptr, h.p) << c.text;
		else
			EXPECT_STREQ(c.host, h.p) << c.text;
		EXPECT_STREQ(c.key, k.p) << c.text;
	}

	heap_text h, k;
	// An empty text or null has no key to return, so both fail.
	EXPECT_EQ(FAIL, parse_host_key("", &h.p, &k.p));
	EXPECT_EQ(FAIL, parse_host_key(nullptr, &h.p, &k.p));
}

TEST(key, check_hostname_messages)
{
	// The two lengths on either side of the limit: 128 is accepted and 129 is not.
	std::string ok128(128, 'a'), long129(129, 'a');
	const struct
	{
		std::string name;
		int result;
		const char *error;
	} cases[] = {
		{ok128, SUCCEED, nullptr},
		{long129, FAIL, "name is too long (max 128 characters)"},
		{"my host", SUCCEED, nullptr},
		{"", FAIL, "name is empty"},
		{"bad/name", FAIL, "name contains invalid character '/'"},
	};

	for (const auto &c : cases)
	{
		// Allocated only for a refused name; a valid one leaves it null.
		heap_text error;

		EXPECT_EQ(c.result, vrl_check_hostname(c.name.c_str(), &error.p)) << c.name;
		if (nullptr != c.error)
			EXPECT_STREQ(c.error, error.p);
		else
			EXPECT_EQ(nullptr, error.p);
	}

	EXPECT_EQ(FAIL, vrl_check_hostname("", nullptr));
}

// The whole text must be the macro, so anything after the closing brace is refused, as is an empty
// name or a lower-case letter.
TEST(key, discovery_macro)
{
	EXPECT_EQ(SUCCEED, is_discovery_macro("{#A_1.B}"));
	EXPECT_EQ(FAIL, is_discovery_macro("{#A}x"));
	EXPECT_EQ(FAIL, is_discovery_macro("{#}"));
	EXPECT_EQ(FAIL, is_discovery_macro("{#a}"));
	EXPECT_EQ(FAIL, is_discovery_macro("{$A}"));
	EXPECT_EQ(FAIL, is_discovery_macro("{#A"));
	EXPECT_EQ(FAIL, is_discovery_macro(""));
	EXPECT_EQ(FAIL, is_discovery_macro("{"));
}

// The name is made of lower-case letters and the parenthesis must follow at once. A parenthesis
// inside quotes does not close the list, so last("a)",1) runs to offset 12. The parameters come
// back as written, with quotes and backslashes. The syntax within them is checked only loosely:
// "a"b passes here, although vrl_function_parse refuses such a list.
TEST(key, parse_function_at_cursor)
{
	const struct
	{
		const char *text;
		const char *name;	/* null: FAIL */
		const char *params;
		long cursor;
	} cases[] = {
		{"last(0) and", "last", "0", 7},
		{"min(#3,60)x", "min", "#3,60", 10},
		{"last(\"a)\",1)", "last", "\"a)\",1", 12},
		{"last(\"a\"b)", "last", "\"a\"b", 10},
		{"f()", "f", "", 3},
		{"f(\"a,\\\"b)\")", "f", "\"a,\\\"b)\"", 11},
		{"last(\"a\"\"b\")", nullptr, nullptr, 0},
		{"Last(0)", nullptr, nullptr, 0},
		{"last (0)", nullptr, nullptr, 0},
		{"a.b(0)", nullptr, nullptr, 0},
		{"(0)", nullptr, nullptr, 0},
		{"last(", nullptr, nullptr, 0},
		{"last(\"a)", nullptr, nullptr, 0},
		{"last(1,2", nullptr, nullptr, 0},
	};

	for (const auto &c : cases)
	{
		const char *p = c.text;
		heap_text name, params;

		// Old values show that success replaces them and that failure sets both outputs to null,
		// so a caller cannot go on with a stale name.
		name.p = vrl_strdup(nullptr, "old");
		params.p = vrl_strdup(nullptr, "old");

		int ret = parse_function(&p, &name.p, &params.p);

		if (nullptr == c.name)
		{
			EXPECT_EQ(FAIL, ret) << c.text;
			EXPECT_EQ(nullptr, name.p) << c.text;
			EXPECT_EQ(nullptr, params.p) << c.text;
		}
		else
		{
			ASSERT_EQ(SUCCEED, ret) << c.text;
			EXPECT_STREQ(c.name, name.p) << c.text;
			EXPECT_STREQ(c.params, params.p) << c.text;
			EXPECT_EQ(c.cursor, p - c.text) << c.text;
		}
	}

	const char *p = "avg(1)";
	EXPECT_EQ(SUCCEED, parse_function(&p, nullptr, nullptr));
	EXPECT_EQ('\0', *p);
}

// Splits the list into unquoted parameters and drops the blanks around them. f() and f( ) have
// none, whereas f("") has one empty parameter and f(a,) has two. Text after the closing
// parenthesis is not an error, and the length tells where the function ended.
TEST(key, function_record_parse)
{
	const struct
	{
		const char *text;
		int result;
		std::vector<std::string> params;
		// Set on failure as well: 3 for ab.c(0), the two letters and the refused dot, and 4 for
		// abc, which counts the terminator.
		size_t length;
	} cases[] = {
		{"last(0)", SUCCEED, {"0"}, 7},
		{"f()", SUCCEED, {}, 3},
		{"f( )", SUCCEED, {}, 4},
		{"min(#3, 60)", SUCCEED, {"#3", "60"}, 11},
		{"last(\"a,b\",c)", SUCCEED, {"a,b", "c"}, 13},
		{"f( \"a\\\"b\" , x )", SUCCEED, {"a\"b", "x"}, 15},
		{"f(a,,b)", SUCCEED, {"a", "", "b"}, 7},
		{"f(a,)", SUCCEED, {"a", ""}, 5},
		{"f(\"\")", SUCCEED, {""}, 5},
		{"f(a)+1", SUCCEED, {"a"}, 4},
		{"f(1,2,3,4,5,6,7,8,9,10)", SUCCEED, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 23},
		{"f(\"a\"x)", FAIL, {}, 1},
		{"f(a", FAIL, {}, 1},
		{"Bad(0)", FAIL, {}, 1},
		{"ab.c(0)", FAIL, {}, 3},
		{"abc", FAIL, {}, 4},
	};

	for (const auto &c : cases)
	{
		vrl_function_t function;
		size_t length = 0;

		ASSERT_EQ(c.result, vrl_function_parse(&function, c.text, &length)) << c.text;
		EXPECT_EQ(c.length, length) << c.text;

		if (SUCCEED == c.result)
		{
			std::vector<std::string> got;

			for (int i = 0; i < function.nparam; i++)
				got.emplace_back(function.params[i]);

			EXPECT_EQ(c.params, got) << c.text;
			EXPECT_EQ(std::string(c.text, strchr(c.text, '(')), function.name) << c.text;
		}
		else
		{
			// A failed parse leaves an empty record, so vrl_function_clean can be called below
			// whatever the result was.
			EXPECT_EQ(nullptr, function.name) << c.text;
			EXPECT_EQ(nullptr, function.params) << c.text;
			EXPECT_EQ(0, function.nparam) << c.text;
		}

		vrl_function_clean(&function);
	}
}

// Name and parameters come from the record, while blanks and quoting come from the source text. A
// parameter that was quoted stays quoted, and one that was not gets quotes when its new value
// needs them, for example for a comma, a closing parenthesis or a leading blank. The number of
// parameters must equal that of the source.
TEST(key, function_rebuild)
{
	const struct
	{
		const char *name;
		std::vector<std::string> params;
		const char *source;
		const char *result;	/* null: FAIL */
	} cases[] = {
		{"max", {"X", "Y"}, "last(a,b)", "max(X,Y)"},
		{"f", {"v"}, "g(\"orig\")", "f(\"v\")"},
		{"f", {"a"}, "g( a )", "f( a )"},
		{"last", {"a b", "c,d", "\"q\"", "x)y", " s", ""}, "last(1,2,3,4,5,6)",
				"last(a b,\"c,d\",\"\\\"q\\\"\",\"x)y\",\" s\",)"},
		{"f", {"", "z"}, "g(\"x\", y)", "f(\"\", z)"},
		{"f", {}, "g( )", "f( )"},
		{"f", {"a"}, "g(a,b)", nullptr},
		{"f", {"a", "b", "c"}, "g(a,b)", nullptr},
		{"f", {"a"}, "G(a)", nullptr},
	};

	for (const auto &c : cases)
	{
		std::vector<char *> params;
		vrl_function_t function;
		heap_text out;

		for (const auto &p : c.params)
			params.push_back((char *)p.c_str());

		function.name = (char *)c.name;
		function.params = params.data();
		function.nparam = (int)params.size();

		out.p = vrl_strdup(nullptr, "old");

		int ret = vrl_function_tostr(&function, c.source, strlen(c.source), &out.p);

		if (nullptr == c.result)
		{
			EXPECT_EQ(FAIL, ret) << c.source;
			EXPECT_EQ(nullptr, out.p) << c.source;
		}
		else
		{
			EXPECT_EQ(SUCCEED, ret) << c.source;
			EXPECT_STREQ(c.result, out.p) << c.source;
		}
	}

	/* a parsed record rebuilds its own source text */
	const char *sources[] = {"last(#1, \"a,b\" ,c)", "f(\"x\\\"y\")", "g()"};

	for (const char *source : sources)
	{
		vrl_function_t function;
		size_t length;
		heap_text out;

		ASSERT_EQ(SUCCEED, vrl_function_parse(&function, source, &length));
		// The record holds unquoted parameters, so the blanks and quotes of the result can only
		// come from the source passed in again.
		EXPECT_EQ(SUCCEED, vrl_function_tostr(&function, source, length, &out.p));
		EXPECT_STREQ(source, out.p);
		vrl_function_clean(&function);
	}
}

TEST(key, user_macro_grammar)
{
	const struct
	{
		const char *macro;
		int result;
		// Offsets of the closing brace and of the first and last context character, all inclusive.
		// In {$A: "ctx" } the quotes at 5 and 9 delimit the context and the brace is at 11. An
		// empty context has its end one before its start, 4 and 3 for {$A:}, and a macro without a
		// context gives 0 and 0.
		int macro_r, context_l, context_r;
	} cases[] = {
		{"{$A_1.B}x", SUCCEED, 7, 0, 0},
		{"{$A: ctx }", SUCCEED, 9, 5, 8},
		{"{$A: \"ctx\" }", SUCCEED, 11, 5, 9},
		{"{$A:\"c\\\"t}x\"}", SUCCEED, 12, 4, 11},
		{"{$A:}", SUCCEED, 4, 4, 3},
		{"{$A:\"\"}", SUCCEED, 6, 4, 5},
		{"{$A:{x}}", SUCCEED, 6, 4, 5},
		{"{$}", FAIL, 0, 0, 0},
		{"{$a}", FAIL, 0, 0, 0},
		{"{$A :x}", FAIL, 0, 0, 0},
		{"{$A:\"ctx\"x}", FAIL, 0, 0, 0},
		{"{$A:abc", FAIL, 0, 0, 0},
		{"{$A:\"a\\\\\"}", FAIL, 0, 0, 0},
		{"{$A", FAIL, 0, 0, 0},
		{"{$A:\"", FAIL, 0, 0, 0},
	};

	for (const auto &c : cases)
	{
		// Start at -1 so that the zeros expected for a missing context are seen to be written.
		int macro_r = -1, context_l = -1, context_r = -1;

		ASSERT_EQ(c.result, vrl_user_macro_parse(c.macro, &macro_r, &context_l, &context_r)) << c.macro;

		if (SUCCEED == c.result)
		{
			EXPECT_EQ(c.macro_r, macro_r) << c.macro;
			EXPECT_EQ(c.context_l, context_l) << c.macro;
			EXPECT_EQ(c.context_r, context_r) << c.macro;
		}
	}
}

// Splits a macro into its name without the context and the unquoted context. Only a backslash
// before a quote is removed, so a\\b keeps both of its backslashes. The length includes the
// closing brace and is one more than the offset of that brace.
TEST(key, user_macro_parse_dyn)
{
	const struct
	{
		const char *macro;
		const char *name;
		const char *context;
		int length;
	} cases[] = {
		{"{$ABC:  x y }", "{$ABC}", "x y ", 13},
		{"{$A:\"a\\\\b\"}", "{$A}", "a\\\\b", 11},
		{"{$A:\"c\\\"t}x\"}rest", "{$A}", "c\"t}x", 13},
		{"{$MACRO}", "{$MACRO}", nullptr, 8},
		{"{$A:}", "{$A}", "", 5},
	};

	for (const auto &c : cases)
	{
		heap_text name, context;
		int length = 0;

		name.p = vrl_strdup(nullptr, "{$OLD_AND_LONGER_NAME}");
		// A macro without a context must set this to null, which differs from the empty text given
		// for {$A:}.
		context.p = vrl_strdup(nullptr, "old");

		ASSERT_EQ(SUCCEED, vrl_user_macro_parse_dyn(c.macro, &name.p, &context.p, &length)) << c.macro;
		EXPECT_STREQ(c.name, name.p) << c.macro;
		if (nullptr == c.context)
			EXPECT_EQ(nullptr, context.p) << c.macro;
		else
			EXPECT_STREQ(c.context, context.p) << c.macro;
		EXPECT_EQ(c.length, length) << c.macro;
	}

	heap_text name, context;

	name.p = vrl_strdup(nullptr, "keep");
	context.p = vrl_strdup(nullptr, "keep");
	// Unlike parse_function, a failure here leaves the old values in place, and the length may be
	// left out.
	EXPECT_EQ(FAIL, vrl_user_macro_parse_dyn("{$A:x", &name.p, &context.p, nullptr));
	EXPECT_STREQ("keep", name.p);
	EXPECT_STREQ("keep", context.p);
	EXPECT_EQ(SUCCEED, vrl_user_macro_parse_dyn("{$B}", &name.p, &context.p, nullptr));
	EXPECT_STREQ("{$B}", name.p);
}

// Without force, quotes are added only where the bare text would be misread: a closing brace would
// end the macro and a quote after leading blanks would open a quoted context. A quote further
// inside stays as it is.
TEST(key, user_macro_context_quoting)
{
	const struct
	{
		const char *context;
		int force;
		const char *quoted;
	} cases[] = {
		{"a}b", 0, "\"a}b\""},
		{"a\"b", 0, "a\"b"},
		{"a\"b", 1, "\"a\\\"b\""},
		{"", 1, "\"\""},
		{"", 0, ""},
		{"plain", 0, "plain"},
		{"  \"x", 0, "\"  \\\"x\""},
	};

	for (const auto &c : cases)
	{
		heap_text quoted, back;

		quoted.p = vrl_user_macro_quote_context_dyn(c.context, c.force);
		EXPECT_STREQ(c.quoted, quoted.p) << c.context;

		/* unquoting what was quoted gives the context back */
		back.p = vrl_user_macro_unquote_context_dyn(quoted.p, (int)strlen(quoted.p));
		EXPECT_STREQ(c.context, back.p) << c.context;
	}

	heap_text part, lone;

	// The length limits what is read, so a context can be taken out of the middle of a macro
	// without a terminator.
	part.p = vrl_user_macro_unquote_context_dyn("abcdef", 3);
	EXPECT_STREQ("abc", part.p);

	/* a lone double quote is no quoted context, and nothing is read around it */
	lone.p = vrl_user_macro_unquote_context_dyn("\"", 1);
	EXPECT_STREQ("", lone.p);
}

TEST(key, character_classes)
{
	EXPECT_EQ(SUCCEED, is_key_char('a'));
	EXPECT_EQ(SUCCEED, is_key_char('-'));
	EXPECT_EQ(FAIL, is_key_char(' '));
	EXPECT_EQ(FAIL, is_key_char('['));
	// A byte above 0x7F is passed as a positive number here; it is not a key character whatever
	// the locale's letters are.
	EXPECT_EQ(FAIL, is_key_char(0xe9));
	EXPECT_EQ(SUCCEED, is_hostname_char(' '));
	// The colon is left out because it separates the host from the key.
	EXPECT_EQ(FAIL, is_hostname_char(':'));
	EXPECT_EQ(SUCCEED, is_function_char('z'));
	EXPECT_EQ(FAIL, is_function_char('Z'));
	EXPECT_EQ(SUCCEED, is_macro_char('Z'));
	EXPECT_EQ(SUCCEED, is_macro_char('.'));
	EXPECT_EQ(FAIL, is_macro_char('a'));
	EXPECT_EQ(FAIL, is_macro_char('-'));
}
