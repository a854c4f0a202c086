// The JSON builder (exact texts, escaping, growth to the heap) and the reader (opening,
// walking, finding pairs, decoding values with \u escapes into UTF-8, buffer limits).
#include "common/common.h"
#include "common/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

/******************************************************************************
 * builder                                                                    *
 ******************************************************************************/

class JsonBuilder : public ::testing::Test
{
protected:
	// A short text lives in buf_stat inside this struct and buffer points there, so a plain copy
	// of the fixture's record would still point into the original.
	vrl_json_t j;

	// Starting at the size of the inner buffer puts no text on the heap yet; the growth test
	// relies on this when it compares buffer with buf_stat.
	void SetUp() override { vrl_json_init(&j, VRL_JSON_STAT_BUF_LEN); }
	// Runs even when an ASSERT leaves a test early, so a text that grew to the heap is released on
	// that path too.
	void TearDown() override { vrl_json_free(&j); }

	// Takes the length from buffer_size and not from the terminator, so a size that drifts from
	// the real text shows up as a wrong string.
	std::string text() const { return std::string(j.buffer, j.buffer_size); }
};

// One builder is carried through the whole test and each addition lands in the innermost open
// container. The closing brackets are part of the text after every step, so a comparison can be
// made at any moment.
TEST_F(JsonBuilder, CompactTextsInCallOrder)
{
	EXPECT_EQ("{}", text());

	vrl_json_addstring(&j, "request", "sender data", VRL_JSON_VALUE_STRING);
	EXPECT_EQ("{\"request\":\"sender data\"}", text());

	vrl_json_addarray(&j, "data");
	// Elements of an array have no name, which is passed as null.
	vrl_json_addobject(&j, nullptr);
	vrl_json_addstring(&j, "host", "h1", VRL_JSON_VALUE_STRING);
	// This is 2^64 - 1; formatting through a signed type would print -1 here.
	vrl_json_adduint64(&j, "clock", 18446744073709551615ULL);
	vrl_json_addstring(&j, "value", nullptr, VRL_JSON_VALUE_STRING);
	// Closing adds no characters. It moves the insertion point behind the object's bracket, so the
	// next addition becomes a sibling in the array.
	ASSERT_EQ(SUCCEED, vrl_json_close(&j));
	vrl_json_addobject(&j, nullptr);
	ASSERT_EQ(SUCCEED, vrl_json_close(&j));
	vrl_json_addstring(&j, nullptr, "1.5", VRL_JSON_VALUE_NUMBER);
	vrl_json_addarray(&j, nullptr);
	/* the text is complete before the containers are closed */
	EXPECT_EQ("{\"request\":\"sender data\",\"data\":[{\"host\":\"h1\",\"clock\":18446744073709551615,"
			"\"value\":null},{},1.5,[]]}", text());

	// The first close leaves the empty inner array and the second leaves "data", so "n" and "z"
	// become members of the top object.
	ASSERT_EQ(SUCCEED, vrl_json_close(&j));
	ASSERT_EQ(SUCCEED, vrl_json_close(&j));
	vrl_json_addstring(&j, "n", "7", VRL_JSON_VALUE_NUMBER);
	vrl_json_addstring(&j, "z", nullptr, VRL_JSON_VALUE_NUMBER);
	EXPECT_EQ("{\"request\":\"sender data\",\"data\":[{\"host\":\"h1\",\"clock\":18446744073709551615,"
			"\"value\":null},{},1.5,[]],\"n\":7,\"z\":null}", text());
	// Checks the terminator apart from the size: text() would not notice if it were missing or
	// misplaced.
	EXPECT_EQ(strlen(j.buffer), j.buffer_size);
	EXPECT_EQ(1, j.level);

	/* the top level cannot be closed, and the text stays as it was */
	std::string before = text();

	EXPECT_EQ(FAIL, vrl_json_close(&j));
	EXPECT_STREQ("cannot close top level object", vrl_json_strerror());
	EXPECT_EQ(before, text());
}

TEST_F(JsonBuilder, EscapesNamesAndValues)
{
	struct
	{
		const char *value;
		const char *json;
	} cases[] = {
		{"a\"b\\\x01", "\"a\\\"b\\\\\\u0001\""},
		{"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
		{"\x0b\x0e\x1f\x7f", "\"\\u000b\\u000e\\u001f\\u007f\""},
		{"/ \xc3\xa9 \xff", "\"/ \xc3\xa9 \xff\""},	/* slash and high bytes unchanged */
	};

	for (const auto &c : cases)
	{
		// Puts the text back to {} so that every case is compared without the pairs of the case
		// before.
		vrl_json_clean(&j);
		vrl_json_addstring(&j, "k", c.value, VRL_JSON_VALUE_STRING);
		EXPECT_EQ(std::string("{\"k\":") + c.json + "}", text());
	}

	vrl_json_clean(&j);
	// The number type only leaves out the surrounding quotes; the characters are still escaped, so
	// the tab comes out as \t and the result need not be a number at all.
	vrl_json_addstring(&j, "\"\n", "x\ty", VRL_JSON_VALUE_NUMBER);
	EXPECT_EQ("{\"\\\"\\n\":x\\ty}", text());
}

TEST_F(JsonBuilder, GrowsToTheHeapAndKeepsItAfterClean)
{
	std::string expected = "{\"a\":[";
	std::string value(100, 'v');

	EXPECT_EQ(j.buf_stat, j.buffer);
	vrl_json_addarray(&j, "a");

	// The first element adds 102 bytes and the other 99 add 103 each with their comma. With 6
	// bytes in front and 2 closing brackets the text is 10307 bytes, past both 4096 and 8192.
	for (int i = 0; i < 100; i++)
	{
		vrl_json_addstring(&j, nullptr, value.c_str(), VRL_JSON_VALUE_STRING);
		expected += (0 == i ? "\"" : ",\"") + value + "\"";
	}

	EXPECT_NE(j.buf_stat, j.buffer);
	// The extra byte is for the terminator, which buffer_size does not count.
	EXPECT_GE(j.buffer_allocated, j.buffer_size + 1);
	EXPECT_EQ(0u, j.buffer_allocated % VRL_JSON_STAT_BUF_LEN);	/* doubled from 4096 */
	EXPECT_EQ(expected + "]}", text());

	// Remembered to show that cleaning empties the text but keeps the grown block, so a builder
	// used in a loop does not allocate again.
	char *heap = j.buffer;
	size_t allocated = j.buffer_allocated;

	vrl_json_clean(&j);
	EXPECT_EQ("{}", text());
	EXPECT_EQ(heap, j.buffer);
	EXPECT_EQ(allocated, j.buffer_allocated);
}

TEST(JsonBuilderInit, LargeInitialSizeIsOnTheHeap)
{
	vrl_json_t j;

	vrl_json_init(&j, 10000);
	EXPECT_NE(j.buf_stat, j.buffer);
	// A requested size above the inner buffer is taken as it is, without rounding to a multiple of
	// the inner size.
	EXPECT_EQ(10000u, j.buffer_allocated);
	EXPECT_STREQ("{}", j.buffer);
	vrl_json_free(&j);
}

/******************************************************************************
 * reader                                                                     *
 ******************************************************************************/

TEST(JsonReader, OpensOnlyOneObject)
{
	vrl_json_parse_t jp;

	// Plants a marker to prove that a text of blanks alone fails without setting a message, unlike
	// the wrong opening character below.
	vrl_set_json_strerror("untouched");
	EXPECT_EQ(FAIL, vrl_json_open(" \t\r\n", &jp));
	EXPECT_STREQ("untouched", vrl_json_strerror());

	EXPECT_EQ(FAIL, vrl_json_open(" [1]", &jp));
	EXPECT_STREQ("cannot parse as a valid JSON object: invalid object format, expected opening character '{' at: "
			"'[1]'", vrl_json_strerror());

	const char *text = "  {}";

	ASSERT_EQ(SUCCEED, vrl_json_open(text, &jp));
	// The window holds pointers into the caller's text, not a copy, so the text must outlive it.
	// The end is the closing bracket itself and not the position after it.
	EXPECT_EQ(text + 2, jp.start);
	EXPECT_EQ(text + 3, jp.end);
	EXPECT_EQ(0, vrl_json_count(&jp));
	EXPECT_EQ(SUCCEED, vrl_json_object_is_empty(&jp));

	ASSERT_EQ(SUCCEED, vrl_json_open("{ } \n", &jp));
	EXPECT_EQ(0, vrl_json_count(&jp));
	EXPECT_EQ(nullptr, vrl_json_next(&jp, nullptr));
	// Emptiness means that the two brackets are adjacent. The blank in "{ }" makes this FAIL
	// although the count is 0.
	EXPECT_EQ(FAIL, vrl_json_object_is_empty(&jp));
}

TEST(JsonReader, WalksNestedWindows)
{
	// The first host holds a comma, both closing brackets and an escaped quote, none of which may
	// end an element or a window while inside the string.
	const char *text = "{\"request\":\"sender data\", \"data\":[ {\"host\":\"a,]}\\\"\",\"key\":\"k[1]\"},"
			"{\"host\":\"b\",\"x\":{\"y\":[1,2]}} ,[], 5 ],\"clock\":1500000000}";
	vrl_json_parse_t jp, data, rec;
	char buf[64];

	ASSERT_EQ(SUCCEED, vrl_json_open(text, &jp));
	EXPECT_EQ(3, vrl_json_count(&jp));
	ASSERT_EQ(SUCCEED, vrl_json_brackets_by_name(&jp, "data", &data));
	EXPECT_EQ('[', *data.start);
	EXPECT_EQ(']', *data.end);
	// The four elements are two objects, an empty array and the number 5; commas inside nested
	// containers are not counted.
	EXPECT_EQ(4, vrl_json_count(&data));

	std::vector<std::string> hosts;

	// Null asks for the first element, and each returned pointer is handed back to get the
	// following one until null ends the walk.
	for (const char *p = nullptr; nullptr != (p = vrl_json_next(&data, p));)
	{
		// The array also holds [] and 5, which have no host to read.
		if ('{' != *p)
			continue;

		ASSERT_EQ(SUCCEED, vrl_json_brackets_open(p, &rec));
		ASSERT_EQ(SUCCEED, vrl_json_value_by_name(&rec, "host", buf, sizeof(buf)));
		hosts.push_back(buf);
	}

	EXPECT_EQ((std::vector<std::string>{"a,]}\"", "b"}), hosts);
	// rec still spans the second object, the last one opened in the loop, and only that object has
	// an "x".
	EXPECT_EQ(FAIL, vrl_json_value_by_name(&rec, "x", buf, sizeof(buf)));	/* an object is no value */

	ASSERT_EQ(SUCCEED, vrl_json_value_by_name(&jp, "clock", buf, sizeof(buf)));
	EXPECT_STREQ("1500000000", buf);

	/* pairs in order, with their unescaped names */
	std::vector<std::string> names;
	const char *p = nullptr;

	while (nullptr != (p = vrl_json_pair_next(&jp, p, buf, sizeof(buf))))
		names.push_back(buf);

	EXPECT_EQ((std::vector<std::string>{"request", "data", "clock"}), names);

	EXPECT_EQ(nullptr, vrl_json_pair_by_name(&jp, "Request"));	/* names are case-sensitive */
	EXPECT_STREQ("Can't find pair with name \"Request\"", vrl_json_strerror());
	EXPECT_EQ(FAIL, vrl_json_brackets_by_name(&jp, "request", &rec));
	// The value of "request" begins at offset 11, after the brace, the quoted name and the colon.
	// The message quotes 64 bytes from there, not the whole rest.
	EXPECT_EQ("Can't open JSON object or array \"" + std::string(text + 11, 64) + "\"", vrl_json_strerror());
}

TEST(JsonReader, IteratesArrayValues)
{
	const char *text = "{\"a\":[\"x\\ty\", -1.5e3 , null, \"\", true]}";
	vrl_json_parse_t jp, arr;
	char buf[16];
	// Starts outside 0 and 1 so that the first call is seen to write the flag.
	int is_null = -1;

	ASSERT_EQ(SUCCEED, vrl_json_open(text, &jp));
	ASSERT_EQ(SUCCEED, vrl_json_brackets_by_name(&jp, "a", &arr));

	const char *p = vrl_json_next_value(&arr, nullptr, buf, sizeof(buf), &is_null);

	ASSERT_NE(nullptr, p);
	EXPECT_STREQ("x\ty", buf);
	EXPECT_EQ(0, is_null);
	ASSERT_NE(nullptr, p = vrl_json_next_value(&arr, p, buf, sizeof(buf), &is_null));
	EXPECT_STREQ("-1.5e3", buf);
	ASSERT_NE(nullptr, p = vrl_json_next_value(&arr, p, buf, sizeof(buf), &is_null));
	EXPECT_STREQ("", buf);
	// A JSON null and an empty string both give an empty text; only this flag tells them apart, as
	// the next element shows with 0.
	EXPECT_EQ(1, is_null);
	// The returned position is right behind the value, and the next call steps over the comma.
	EXPECT_EQ(',', *p);

	// A null pointer with size 0 lets the reader allocate; the buffer is then reused between calls
	// and freed once by the caller.
	char *dyn = nullptr;
	size_t alloc = 0;

	ASSERT_NE(nullptr, p = vrl_json_next_value_dyn(&arr, p, &dyn, &alloc, &is_null));
	EXPECT_STREQ("", dyn);
	EXPECT_EQ(0, is_null);

	/* booleans are not a value type of the reader */
	EXPECT_EQ(nullptr, vrl_json_next_value_dyn(&arr, p, &dyn, &alloc, &is_null));
	EXPECT_STREQ("Invalid type of JSON value \"true]}\"", vrl_json_strerror());
	vrl_free(dyn);
}

TEST(JsonReader, DecodesEscapesToUtf8)
{
	struct
	{
		const char *json;
		const char *value;
	} cases[] = {
		{"\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"", "\"/\\\b\f\n\r\t"},
		{"\"\\u0041\\u00e9\\u00E9\"", "A\xc3\xa9\xc3\xa9"},
		{"\"\\u2041\\u041F\\u20ac\"", "\xe2\x81\x81\xd0\x9f\xe2\x82\xac"},
		{"\"\\ud83d\\ude00!\"", "\xf0\x9f\x98\x80!"},	/* surrogate pair */
		{"\"\\uD834\\uDD1E\"", "\xf0\x9d\x84\x9e"},
		{"\"a\\ud83dz\"", "a\xef\xbf\xbdz"},	/* unpaired surrogates become U+FFFD */
		{"\"\\ude00\\ud83d\"", "\xef\xbf\xbd\xef\xbf\xbd"},
		{"\"\\ud83d\\u0041\"", "\xef\xbf\xbd" "A"},
		{"\"a\\u0000b\"", "ab"},	/* a zero cannot be held in a text */
		{"\"\xd0\x9f\xff\"", "\xd0\x9f\xff"},	/* raw bytes are copied */
	};

	for (const auto &c : cases)
	{
		// Must stay alive for the whole iteration, because jp points into it.
		std::string text = std::string("{\"v\":") + c.json + "}";
		vrl_json_parse_t jp;
		char buf[64];
		char *dyn = nullptr;
		size_t alloc = 0;

		ASSERT_EQ(SUCCEED, vrl_json_open(text.c_str(), &jp)) << text;
		ASSERT_EQ(SUCCEED, vrl_json_value_by_name(&jp, "v", buf, sizeof(buf))) << text;
		EXPECT_STREQ(c.value, buf) << text;
		// The same value goes through the allocating reader, which has to decode exactly as the
		// fixed one does.
		ASSERT_EQ(SUCCEED, vrl_json_value_by_name_dyn(&jp, "v", &dyn, &alloc)) << text;
		EXPECT_STREQ(c.value, dyn) << text;
		vrl_free(dyn);
	}
}

TEST(JsonReader, FixedBuffersFitExactlyOrFail)
{
	vrl_json_parse_t jp;
	// Room for five bytes and the terminator: "12345" fits exactly and "123456" does not.
	char buf[6];

	ASSERT_EQ(SUCCEED, vrl_json_open("{\"a\":\"12345\",\"b\":\"123456\",\"c\":\"1234\\u00e9\","
			"\"d\":\"123\\u00e9\",\"n\":1234567.25,\"e\":\"\\u20ac\\u20ac\"}", &jp));

	EXPECT_EQ(SUCCEED, vrl_json_value_by_name(&jp, "a", buf, sizeof(buf)));
	EXPECT_STREQ("12345", buf);
	EXPECT_EQ(FAIL, vrl_json_value_by_name(&jp, "b", buf, sizeof(buf)));
	EXPECT_EQ(FAIL, vrl_json_value_by_name(&jp, "c", buf, sizeof(buf)));	/* 4 + 2 bytes */
	EXPECT_EQ(SUCCEED, vrl_json_value_by_name(&jp, "d", buf, sizeof(buf)));
	EXPECT_STREQ("123\xc3\xa9", buf);
	EXPECT_EQ(FAIL, vrl_json_value_by_name(&jp, "e", buf, sizeof(buf)));	/* 3 + 3 bytes */
	// Unlike strings, a number that is too long still returns SUCCEED, so the return value does
	// not tell that 1234567.25 became 12345.
	EXPECT_EQ(SUCCEED, vrl_json_value_by_name(&jp, "n", buf, sizeof(buf)));	/* numbers are cut */
	EXPECT_STREQ("12345", buf);

	/* a name too long for the 2048-byte buffer ends the walk */
	std::string text = "{\"" + std::string(2048, 'n') + "\":1,\"after\":2}";

	ASSERT_EQ(SUCCEED, vrl_json_open(text.c_str(), &jp));
	// Counting does not copy names, so both pairs are seen, while the lookup below has to decode
	// the long name first and stops there.
	EXPECT_EQ(2, vrl_json_count(&jp));
	EXPECT_EQ(nullptr, vrl_json_pair_by_name(&jp, "after"));
}

TEST(JsonReader, DynamicBuffersGrow)
{
	std::string big(10000, 'x');
	std::string text = "{\"s\":\"" + big + "\",\"t\":\"y\",\"z\":null}";
	vrl_json_parse_t jp;
	char *dyn = nullptr;
	size_t alloc = 0;

	ASSERT_EQ(SUCCEED, vrl_json_open(text.c_str(), &jp));
	// The order matters: the short value allocates a small buffer, the 10000-byte one must enlarge
	// it, and null must then shorten the text in the same buffer.
	ASSERT_EQ(SUCCEED, vrl_json_value_by_name_dyn(&jp, "t", &dyn, &alloc));
	EXPECT_STREQ("y", dyn);
	ASSERT_EQ(SUCCEED, vrl_json_value_by_name_dyn(&jp, "s", &dyn, &alloc));
	EXPECT_EQ(big, dyn);
	EXPECT_GT(alloc, big.size());
	ASSERT_EQ(SUCCEED, vrl_json_value_by_name_dyn(&jp, "z", &dyn, &alloc));
	EXPECT_STREQ("", dyn);
	vrl_free(dyn);

	/* null into an empty dynamic buffer allocates one byte */
	alloc = 0;
	ASSERT_EQ(SUCCEED, vrl_json_value_by_name_dyn(&jp, "z", &dyn, &alloc));
	EXPECT_EQ(1u, alloc);
	EXPECT_STREQ("", dyn);
	vrl_free(dyn);
}

TEST(JsonReader, BracketsMustMatchInKind)
{
	vrl_json_parse_t jp;

	EXPECT_EQ(FAIL, vrl_json_brackets_open("[1,2}", &jp));
	EXPECT_STREQ("Can't open JSON object or array \"[1,2}\"", vrl_json_strerror());
	// The text ends right after a backslash inside a string, where skipping the escaped character
	// would step over the terminator.
	EXPECT_EQ(FAIL, vrl_json_brackets_open("{\"a\":\"\\", &jp));
	EXPECT_EQ(FAIL, vrl_json_brackets_open("[[1]", &jp));
	EXPECT_EQ(FAIL, vrl_json_brackets_open("1", &jp));
	// Depth goes 1, 2, 3 at the openings, the quoted bracket is skipped, and the three closings
	// bring it to 0 at offset 9.
	ASSERT_EQ(SUCCEED, vrl_json_brackets_open("[{\"]\":[}]]", &jp));	/* inner kinds are only counted */
	EXPECT_EQ(9, jp.end - jp.start);
}

TEST(JsonReader, BuilderOutputReadsBack)
{
	vrl_json_t j;
	vrl_json_parse_t jp;
	std::string value;
	char *dyn = nullptr;
	size_t alloc = 0;

	// Zero is left out because names and values are zero-terminated texts.
	for (int c = 1; c < 256; c++)
		value += (char)c;

	vrl_json_init(&j, VRL_JSON_STAT_BUF_LEN);
	// The same 255 bytes serve as name and value, so the lookup below succeeds only if the name is
	// unescaped before it is compared.
	vrl_json_addstring(&j, value.c_str(), value.c_str(), VRL_JSON_VALUE_STRING);
	ASSERT_EQ(SUCCEED, vrl_json_open(j.buffer, &jp));
	ASSERT_EQ(SUCCEED, vrl_json_value_by_name_dyn(&jp, value.c_str(), &dyn, &alloc));
	EXPECT_EQ(value, dyn);
	vrl_free(dyn);
	vrl_json_free(&j);
}

/* the scanners look at 16 bytes at once: stops must be found at every position of a block */
TEST(JsonReader, FindsStopsAtEveryAlignment)
{
	for (size_t shift = 0; shift < 16; shift++)
	{
		for (size_t at = 0; at < 40; at++)
		{
			std::string plain(40, 'x');
			std::string escaped = plain, expected = plain;

			// One x becomes the two characters \" in the source, but a single quote in the decoded
			// text, so the expected length stays 40.
			escaped.replace(at, 1, "\\\"");
			expected[at] = '"';

			/* the text on the heap with the string at every offset from a 16-byte boundary */
			std::string text = std::string(shift, ' ') + "{\"k\":\"" + escaped + "\",\"n\":1}";
			std::vector<char> heap(text.begin(), text.end());
			vrl_json_parse_t jp;
			char buf[64];

			// The vector was copied without a terminator. It is added before data() is taken,
			// since growing the vector may move its bytes.
			heap.push_back('\0');
			ASSERT_EQ(SUCCEED, vrl_json_open(heap.data(), &jp)) << text;
			ASSERT_EQ(2, vrl_json_count(&jp)) << text;
			ASSERT_EQ(SUCCEED, vrl_json_value_by_name(&jp, "k", buf, sizeof(buf))) << text;
			EXPECT_EQ(expected, buf) << text;

			/* a control character there is refused */
			std::string bad = std::string(shift, ' ') + "{\"k\":\"" + plain + "\"}";

			// The prefix {"k":" is 6 bytes long, so this overwrites the character at position at
			// of the string; with shift 2 and at 3 it is byte 11.
			bad[shift + 6 + at] = '\x1f';
			EXPECT_EQ(FAIL, vrl_json_open(bad.c_str(), &jp)) << at;
			bad[shift + 6 + at] = '\x7f';
			EXPECT_EQ(FAIL, vrl_json_open(bad.c_str(), &jp)) << at;
			// The first byte above the ASCII range is accepted, which a signed comparison in the
			// scanner would mistake for a control character.
			bad[shift + 6 + at] = '\x80';
			EXPECT_EQ(SUCCEED, vrl_json_open(bad.c_str(), &jp)) << at;
		}
	}
}
