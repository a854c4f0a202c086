// The JSON validator: accepted texts and their lengths, every refusal with its exact
// message and the rest of the text it quotes, and the nesting bound.
#include "common/common.h"
#include "common/json_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Verdict
{
	// Bytes from the start of the text through the closing brace, or 0 when the text is refused.
	size_t len;
	std::string error;	/* empty when no message was produced */
};

// Turns the C interface into a value that can be compared: the message is copied into the string
// and its heap block freed here, so the tests have nothing to release.
Verdict validate(const std::string &text)
{
	// Must start as null, because a valid text leaves it untouched and the check below would
	// otherwise free a wild pointer.
	char *error = nullptr;
	Verdict v;

	v.len = vrl_json_validate(text.c_str(), &error);

	if (nullptr != error)
	{
		v.error = error;
		vrl_free(error);
	}

	return v;
}

}	// namespace

TEST(JsonValidator, AcceptsValidObjectsWithTheirLength)
{
	struct
	{
		const char *text;
		size_t len;
	} cases[] = {
		{"{}", 2},
		{" \t\r\n{}\n \t", 6},	/* leading blanks counted, trailing ones not */
		{"{\"a\":1.}", 8},
		{"{\"a\":-0.5e+3}", 13},
		{"{\"a\":0}", 7},
		{"{\"a\":-0}", 8},
		{"{\"a\":1E5}", 9},
		{"{\"a\":12.25e-7}", 14},
		{"{\"a\":[]}", 8},
		{"{\"a\":[ ]}", 9},
		{"{\"a\":[1,\"x\",true,false,null,{},[[]]]}", 37},
		{"{ \"a\" : \"b\" , \"a\" : { } }", 25},	/* duplicate names are allowed */
		{"{\"s\":\"\\\" \\/ \\\\ \\b \\f \\n \\r \\t \\u12aF\"}", 38},
		{"{\"\xc3\xa9\xff\":\"\x80\"}", 11},	/* bytes above 0x7F are plain characters */
	};

	for (const auto &c : cases)
	{
		Verdict v = validate(c.text);

		EXPECT_EQ(c.len, v.len) << c.text;
		EXPECT_EQ("", v.error) << c.text;
	}
}

TEST(JsonValidator, RefusesWithExactMessages)
{
	struct
	{
		const char *text;
		const char *error;
	} cases[] = {
		{"[]", "invalid object format, expected opening character '{' at: '[]'"},
		{"", "invalid object format, expected opening character '{' at: ''"},
		{"{\"a\":01}", "invalid numeric value format at: '01}'"},
		{"{\"a\":-}", "invalid numeric value format at: '-}'"},
		{"{\"a\":.5}", "invalid JSON object value starting character at: '.5}'"},
		{"{\"a\":-.5}", "invalid numeric value format at: '-.5}'"},
		{"{\"a\":1e", "unexpected end of numeric value"},
		{"{\"a\":1e+", "unexpected end of numeric value"},
		{"{\"a\":1e}", "invalid power value of number in E notation at: '}'"},
		{"{\"a\":1e-x}", "invalid power value of number in E notation at: 'x}'"},
		{"{\"a\":1.2.3}", "invalid object format, expected closing character '}' at: '.3}'"},
		{"{\"a\":[1,]}", "invalid JSON object value starting character at: ']}'"},
		{"{\"a\":[1 2]}", "invalid array format, expected closing character ']' at: '2]}'"},
		{"{\"a\":[1", "invalid array format, expected closing character ']' at: ''"},
		{"{\"a\":\"x\\qy\"}", "invalid escape sequence in string data at: '\\qy\"}'"},
		{"{\"a\":\"\\u12G4\"}", "invalid escape sequence in string at: '\\u12G4\"}'"},
		{"{\"a\":\"\\u12", "invalid escape sequence in string at: '\\u12'"},
		{"{\"a\":\"x\\", "invalid escape sequence in string at: '\\'"},
		{"{\"a\":\"x", "unexpected end of string data"},
		{"{\"a\":\"x\ty\"}", "invalid control character in string data at: '\ty\"}'"},
		{"{\"a\":\"x\x7fy\"}", "invalid control character in string data at: '\x7fy\"}'"},
		{"{\"a\":tru}", "invalid literal value at: 'tru}'"},
		{"{\"a\":nul", "invalid literal value at: 'nul'"},
		{"{\"a\":truex}", "invalid object format, expected closing character '}' at: 'x}'"},
		{"{\"a\":}", "invalid JSON object value starting character at: '}'"},
		{"{\"a\":", "unexpected end of object value"},
		{"{\"a\"", "invalid object name/value separator at: ''"},
		{"{\"a\" 1}", "invalid object name/value separator at: '1}'"},
		{"{a:1}", "invalid object name at: 'a:1}'"},
		{"{\"a\":1,}", "invalid object name at: '}'"},
		{"{\"a\":1, ", "invalid object name at: ''"},
		{"{\"a\":1 \"b\":2}", "invalid object format, expected closing character '}' at: '\"b\":2}'"},
		{"{\"a\":1", "invalid object format, expected closing character '}' at: ''"},
		{"{\"a\":1} x", "invalid character following JSON object at: 'x'"},
		{"{}{}", "invalid character following JSON object at: '{}'"},
	};

	for (const auto &c : cases)
	{
		Verdict v = validate(c.text);

		// Every refusal gives length 0, however far the parser came.
		EXPECT_EQ(0u, v.len) << c.text;
		EXPECT_EQ(c.error, v.error) << c.text;
	}
}

TEST(JsonValidator, NoMessageWithoutErrorArgument)
{
	// With a null argument the caller learns of the refusal only through the 0, and there is no
	// message to free.
	EXPECT_EQ(0u, vrl_json_validate("{\"a\":tru}", nullptr));
	EXPECT_EQ(0u, json_parse_value("[1,", nullptr));
}

TEST(JsonValidator, ValueParserMeasuresOneValue)
{
	struct
	{
		const char *text;
		size_t len;
	} cases[] = {
		{"\"ab\\\"c\",1", 7},
		{"  -12.5e3]", 9},
		{"null}", 4},
		{"true", 4},
		{"falsey", 5},	/* the literal's length even when letters follow */
		{"[1,[2]] ", 7},
		{" {\"a\":{}}", 9},
		{"]", 0},
		{"", 0},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.len, json_parse_value(c.text, nullptr)) << c.text;
}

/* a hostile peer nests brackets until the stack of a worker would overflow */
TEST(JsonValidator, NestingDepthIsBounded)
{
	// The outer object is level 1; after it odd steps open an array and even ones an object. For 3
	// levels the text is {"a":[{"b":1}]}.
	auto nested = [](int levels) {
		std::string text = "{\"a\":";

		for (int i = 1; i < levels; i++)
			text += (0 == i % 2 ? "{\"b\":" : "[");

		text += "1";

		// Closes in the reverse order of the opening loop, so each bracket matches its kind and
		// depth is the only possible reason for a refusal.
		for (int i = levels - 1; 0 < i; i--)
			text += (0 == i % 2 ? "}" : "]");

		return text + "}";
	};

	// Exactly at the limit the whole text is still accepted; one level more is refused below.
	std::string deepest = nested(VRL_JSON_MAX_DEPTH);

	EXPECT_EQ(deepest.size(), validate(deepest).len);

	Verdict v = validate(nested(VRL_JSON_MAX_DEPTH + 1));

	EXPECT_EQ(0u, v.len);
	// A find result of 0 means the message begins with this text. The 128 is spelled out, so a
	// change of VRL_JSON_MAX_DEPTH needs a change here. The output on failure is cut to 80
	// characters because the message quotes the nested text.
	EXPECT_EQ(0u, v.error.find("JSON nesting is deeper than 128 levels at: '")) << v.error.substr(0, 80);

	/* megabytes of opening brackets: refused, no stack overflow */
	std::string flood = "{\"a\":" + std::string(8 * 1024 * 1024, '[');

	EXPECT_EQ(0u, vrl_json_validate(flood.c_str(), nullptr));
	// Skips the five characters {"a": to begin at the first bracket, which shows that the limit
	// also holds when the value parser is entered directly.
	EXPECT_EQ(0u, json_parse_value(flood.c_str() + 5, nullptr));
}
