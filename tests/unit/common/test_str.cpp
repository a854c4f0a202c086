// String helpers: bounded copies, growable texts, trimming, escaping and UTF-8 rules.
#include "common/common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Frees the text it holds at the end of the scope only. Assigning to p does not release the old
// text, so the tests call vrl_free first unless the helper takes the old text over.
struct heap_text
{
	char *p = nullptr;
	~heap_text() { vrl_free(p); }
};
} // namespace

TEST(str, bounded_copy_and_format)
{
	char buf[8];

	// A size of 0 leaves no room even for the terminator, so the result is 0.
	EXPECT_EQ(0u, vrl_snprintf(buf, 0, "%s", "abc"));
	// On a cut the result is the number of characters stored, 7 in a buffer of 8, and not the 10
	// that snprintf would report.
	EXPECT_EQ(7u, vrl_snprintf(buf, sizeof(buf), "%s", "0123456789"));
	EXPECT_STREQ("0123456", buf);
	EXPECT_EQ(3u, vrl_snprintf(buf, sizeof(buf), "%d", 123));
	EXPECT_STREQ("123", buf);

	buf[0] = 'x';
	// With a size of 1 only the terminator fits, which must overwrite the x placed there before.
	EXPECT_EQ(0u, vrl_strlcpy(buf, "hello", 1));
	EXPECT_STREQ("", buf);
	EXPECT_EQ(5u, vrl_strlcpy(buf, "hello", sizeof(buf)));
	EXPECT_EQ(7u, vrl_strlcpy(buf, "helloworld", sizeof(buf)));
	EXPECT_STREQ("hellowo", buf);

	vrl_strlcpy(buf, "ab", sizeof(buf));
	// The size is that of the whole buffer, not of the space left: after "ab" five more characters
	// fit.
	vrl_strlcat(buf, "cdefghij", sizeof(buf));
	EXPECT_STREQ("abcdefg", buf);

	/* a, e-acute (2 bytes), b: never split the two-byte character */
	char u[4];
	// A size of 3 leaves two bytes for text, which would be the a and half of the next character,
	// so only the a is copied. With a size of 4 all three bytes fit.
	EXPECT_EQ(1u, vrl_strlcpy_utf8(u, "a\xc3\xa9" "b", 3));
	EXPECT_STREQ("a", u);
	EXPECT_EQ(3u, vrl_strlcpy_utf8(u, "a\xc3\xa9" "b", 4));
	EXPECT_STREQ("a\xc3\xa9", u);
}

TEST(str, growable_texts)
{
	char *text = nullptr;
	size_t size = 0, offset = 0;

	vrl_snprintf_alloc(&text, &size, &offset, "%s", "0123456789");
	EXPECT_EQ(12u, size);
	EXPECT_EQ(10u, offset);
	// Twenty characters and the terminator need 21 bytes, so the size of 12 is doubled once to 24.
	vrl_snprintf_alloc(&text, &size, &offset, "%s", "abcdefghij");
	EXPECT_EQ(24u, size);
	EXPECT_EQ(20u, offset);
	EXPECT_STREQ("0123456789abcdefghij", text);
	vrl_free(text);

	text = (char *)vrl_malloc(nullptr, 8);
	strcpy(text, "abcdef");
	size = 8;
	offset = 6;
	// Offset 6 plus 5 characters does not fit into 8 bytes, so the size doubles to 16. Only the
	// first five characters of the source are taken.
	vrl_strncpy_alloc(&text, &size, &offset, "ghijklmn", 5);
	EXPECT_EQ(16u, size);
	EXPECT_EQ(11u, offset);
	EXPECT_STREQ("abcdefghijk", text);

	/* n beyond the source: the copy stops at its terminator, the size follows n */
	vrl_strncpy_alloc(&text, &size, &offset, "xy", 100);
	EXPECT_EQ(13u, offset);
	EXPECT_EQ(128u, size);
	vrl_chrcpy_alloc(&text, &size, &offset, '!');
	EXPECT_STREQ("abcdefghijkxy!", text);
	EXPECT_EQ(128u, size);
	vrl_free(text);

	/* a new text gets n + 1, whatever the source's length */
	text = nullptr;
	// The null pointer marks a new text: size and offset still hold 128 and 14 from the previous
	// one and must be ignored and set afresh.
	vrl_strncpy_alloc(&text, &size, &offset, "xy", 10);
	EXPECT_EQ(11u, size);
	EXPECT_EQ(2u, offset);
	EXPECT_STREQ("xy", text);
	/* offset + n equal to the size grows it, below it does not */
	vrl_strncpy_alloc(&text, &size, &offset, "abcdefghijklmnop", 8);
	EXPECT_EQ(10u, offset);
	EXPECT_EQ(11u, size);
	vrl_strncpy_alloc(&text, &size, &offset, "z", 1);
	EXPECT_EQ(22u, size);
	EXPECT_STREQ("xyabcdefghz", text);
	vrl_free(text);

	/* a long build keeps every byte */
	std::string expect;
	text = nullptr;
	for (int i = 0; i < 1000; i++)
	{
		// Here too the first round starts from a null text with old size and offset values; the
		// later rounds append at the offset.
		vrl_snprintf_alloc(&text, &size, &offset, "%d,", i);
		expect += std::to_string(i) + ",";
	}
	EXPECT_EQ(expect, text);
	EXPECT_EQ(expect.size(), offset);
	vrl_free(text);
}

TEST(str, new_heap_texts)
{
	heap_text t;

	t.p = vrl_dsprintf(nullptr, "%s-%d", "a", 1);
	EXPECT_STREQ("a-1", t.p);
	/* the old text may be an argument of its own replacement */
	t.p = vrl_dsprintf(t.p, "%s/%s", t.p, t.p);
	EXPECT_STREQ("a-1/a-1", t.p);

	std::string big(5000, 'x');
	t.p = vrl_dsprintf(t.p, "%s", big.c_str());
	EXPECT_EQ(big, t.p);

	vrl_free(t.p);
	t.p = vrl_strdcat(nullptr, "ab");
	// Appending a null text leaves the existing one as it is.
	t.p = vrl_strdcat(t.p, nullptr);
	t.p = vrl_strdcat(t.p, "cd");
	t.p = vrl_strdcatf(t.p, "%d", 5);
	EXPECT_STREQ("abcd5", t.p);

	heap_text r;
	// The search goes on behind each replaced match, so matches do not overlap: the first two
	// letters become b and the third is kept.
	r.p = string_replace("aaa", "aa", "b");
	EXPECT_STREQ("ba", r.p);
	vrl_free(r.p);
	r.p = string_replace("hello", "x", "yy");
	EXPECT_STREQ("hello", r.p);
	vrl_free(r.p);
	r.p = string_replace("a.b.c", ".", "::");
	EXPECT_STREQ("a::b::c", r.p);

	heap_text e;
	// The length counts one backslash for each of the two quotes: 5 + 2 = 7.
	EXPECT_EQ(7u, vrl_get_escape_string_len("a'b\"c", "'\""));
	e.p = vrl_dyn_escape_string("a'b\"c", "'\"");
	EXPECT_STREQ("a\\'b\\\"c", e.p);

	heap_text q;
	// Inside single quotes a shell knows no escape, so the quote is written as four characters:
	// close the quoting, an escaped quote, open it again.
	q.p = vrl_dyn_escape_shell_single_quote("it's");
	EXPECT_STREQ("it'\\''s", q.p);

	heap_text lf;
	lf.p = str_linefeed("abcdefg", 3, nullptr);
	EXPECT_STREQ("abc\ndef\ng", lf.p);
	vrl_free(lf.p);
	// Breaks are put between pieces only: six characters in lines of three get one break and none
	// at the end. A null delimiter means a line feed.
	lf.p = str_linefeed("abcdef", 3, nullptr);
	EXPECT_STREQ("abc\ndef", lf.p);
	vrl_free(lf.p);
	lf.p = str_linefeed("", 3, "--");
	EXPECT_STREQ("", lf.p);

	heap_text u;
	// Each multi-byte character becomes a single question mark, whatever its length. Malformed
	// input gives a null pointer instead of a partly replaced text.
	u.p = vrl_replace_utf8("a\xc3\xa9z\xe2\x82\xac");
	EXPECT_STREQ("a?z?", u.p);
	EXPECT_EQ(nullptr, vrl_replace_utf8("a\x80"));
	EXPECT_EQ(nullptr, vrl_replace_utf8("a\xe2\x82"));
}

TEST(str, in_place_edits)
{
	// Zeros are removed only behind a decimal point, so 100 keeps its zeros, and a point with
	// nothing left behind it goes too.
	struct
	{
		const char *in;
		const char *out;
	} zeroes[] = {{"1.500", "1.5"}, {"1.000", "1"}, {"1.", "1"}, {"100", "100"}, {"0.0", "0"}, {"10.010", "10.01"}};

	for (auto &c : zeroes)
	{
		char buf[32];
		vrl_strlcpy(buf, c.in, sizeof(buf));
		del_zeroes(buf);
		EXPECT_STREQ(c.out, buf) << c.in;
	}

	// Blanks go only at the ends and around the delimiters: the one inside "a b" stays, and empty
	// items are kept.
	struct
	{
		const char *in;
		const char *out;
	} lists[] = {{"a , b ,c", "a,b,c"}, {" , ", ","}, {"  ", ""}, {"a,,b", "a,,b"}, {"\ta b ,c", "a b,c"}};

	for (auto &c : lists)
	{
		char buf[32];
		vrl_strlcpy(buf, c.in, sizeof(buf));
		vrl_trim_str_list(buf, ',');
		EXPECT_STREQ(c.out, buf) << "[" << c.in << "]";
	}

	char buf[64];
	vrl_strlcpy(buf, "  xx abc xx  ", sizeof(buf));
	// The result is the number of characters removed. The second argument of the trims is a set of
	// characters, not a word, so the next call strips the blanks and both x in one pass.
	EXPECT_EQ(2, vrl_rtrim(buf, " "));
	vrl_ltrim(buf, " x");
	EXPECT_STREQ("abc xx", buf);
	vrl_lrtrim(buf, "x ");
	EXPECT_STREQ("abc", buf);
	vrl_strlcpy(buf, "   ", sizeof(buf));
	vrl_lrtrim(buf, " ");
	EXPECT_STREQ("", buf);

	vrl_strlcpy(buf, "a-b_c-d", sizeof(buf));
	vrl_remove_chars(buf, "-_");
	EXPECT_STREQ("abcd", buf);

	// Only a carriage return directly before a line feed is dropped, so the first and the last one
	// stay.
	vrl_strlcpy(buf, "\r\r\n\r", sizeof(buf));
	dos2unix(buf);
	EXPECT_STREQ("\r\n\r", buf);

	vrl_strlcpy(buf, "AbC1", sizeof(buf));
	vrl_strlower(buf);
	EXPECT_STREQ("abc1", buf);
	vrl_strupper(buf);
	EXPECT_STREQ("ABC1", buf);

	char *data = vrl_strdup(nullptr, "hello world");
	size_t last = 4;
	// The positions are inclusive: 0 to 4 covers "hello". Afterwards last is the index of the
	// final character put in, 0 + 2 - 1 = 1. An empty value at position 2 therefore leaves last at
	// 1, one before the start. The text is passed by address because a longer value may need a new
	// block.
	vrl_replace_string(&data, 0, &last, "HI");
	EXPECT_STREQ("HI world", data);
	EXPECT_EQ(1u, last);
	last = 2;
	vrl_replace_string(&data, 2, &last, "");
	EXPECT_STREQ("HIworld", data);
	EXPECT_EQ(1u, last);
	last = 1;
	vrl_replace_string(&data, 0, &last, "a much longer value ");
	EXPECT_STREQ("a much longer value world", data);
	vrl_free(data);
}

TEST(str, utf8_rules)
{
	// A complete but forbidden sequence becomes one question mark, while lone continuation bytes
	// get one each. A plain byte that cuts a sequence short is kept. No replacement is longer than
	// the bytes it stands for, so the repair can work in place.
	struct
	{
		const char *text;
		int valid;
		const char *repaired;
	} cases[] = {
			{"plain", SUCCEED, "plain"},
			{"\xef\xbf\xbf", SUCCEED, "\xef\xbf\xbf"},
			{"\xf4\x8f\xbf\xbf", SUCCEED, "\xf4\x8f\xbf\xbf"},
			{"\xed\xa0\x80", FAIL, "?"},         /* surrogate */
			{"\xf4\x90\x80\x80", FAIL, "?"},     /* above U+10FFFF */
			{"\xc3x", FAIL, "?x"},               /* cut short by a plain byte */
			{"x\x80\x80y", FAIL, "x??y"},        /* lone continuation bytes */
			{"\xe0\x80\x80", FAIL, "?"},         /* overlong */
			{"\xc0\xaf", FAIL, "?"},             /* overlong two bytes */
			{"\xf0\x80\x80\x80", FAIL, "?"},     /* overlong four bytes */
			{"\xfe", FAIL, "?"},
			{"\xf8\x88\x80\x80\x80", FAIL, "?"}, /* five-byte form */
			{"a\xe2\x82", FAIL, "a?"},           /* cut off by the end */
			{"\xc3\xa9\xc3", FAIL, "\xc3\xa9?"},
	};

	for (auto &c : cases)
	{
		EXPECT_EQ(c.valid, vrl_is_utf8(c.text)) << c.repaired;
		char buf[32];
		vrl_strlcpy(buf, c.text, sizeof(buf));
		vrl_replace_invalid_utf8(buf);
		EXPECT_STREQ(c.repaired, buf);
		EXPECT_EQ(SUCCEED, vrl_is_utf8(buf));
	}

	EXPECT_EQ(3u, vrl_strlen_utf8("a\xc3\xa9" "b"));
	// The limit is in characters and the result in bytes: the first two characters take 1 + 2
	// bytes. The nbytes variant below takes its limit in bytes and does not split a character, so
	// a limit of 2 gives 1.
	EXPECT_EQ(3u, vrl_strlen_utf8_nchars("a\xc3\xa9" "b", 2));
	EXPECT_EQ(0u, vrl_strlen_utf8_nchars("\xc3", 1));
	EXPECT_EQ(1u, vrl_strlen_utf8_nbytes("a\xc3\xa9" "b", 2));
	EXPECT_EQ(4u, vrl_strlen_utf8_nbytes("a\xc3\xa9" "b", 10));
	EXPECT_EQ(2u, vrl_utf8_char_len("\xc3\xa9"));
	EXPECT_EQ(4u, vrl_utf8_char_len("\xf0\x9f\x98\x80"));
	// A continuation byte cannot start a character, so its length is 0.
	EXPECT_EQ(0u, vrl_utf8_char_len("\x80"));
	EXPECT_EQ(SUCCEED, is_ascii_string("abc~"));
	EXPECT_EQ(FAIL, is_ascii_string("ab\xc3\xa9"));
}

TEST(str, queries)
{
	EXPECT_EQ(0, vrl_strncasecmp("HeLLo", "hello", 5));
	EXPECT_EQ(0, vrl_strncasecmp("abcX", "ABCy", 3));
	EXPECT_GT(0, vrl_strncasecmp("abc", "abd", 3));
	EXPECT_EQ(0, vrl_strncasecmp(nullptr, nullptr, 3));
	// A null text on the left compares as greater here, the opposite of vrl_strcmp_null further
	// down, where null sorts before the empty text.
	EXPECT_EQ(1, vrl_strncasecmp(nullptr, "a", 3));
	EXPECT_EQ(-1, vrl_strncasecmp("a", nullptr, 3));

	const char *hw = "Hello World";
	EXPECT_EQ(hw + 6, vrl_strcasestr(hw, "WORLD"));
	// An empty or null needle matches at the start of the text.
	EXPECT_EQ(hw, vrl_strcasestr(hw, ""));
	EXPECT_EQ(hw, vrl_strcasestr(hw, nullptr));
	EXPECT_EQ(nullptr, vrl_strcasestr("", "a"));
	EXPECT_EQ(nullptr, vrl_strcasestr("abc", "abcd"));

	// Equal texts give FAIL, otherwise the result is the index of the first difference. That may
	// be the terminator, as in "abc" against "abcd", where it is 3.
	EXPECT_EQ(FAIL, vrl_mismatch("abc", "abc"));
	EXPECT_EQ(2, vrl_mismatch("abc", "abd"));
	EXPECT_EQ(3, vrl_mismatch("abc", "abcd"));

	// Only the part before the opening bracket is compared, so parameters do not matter, but a key
	// that is merely a prefix of the other does not match.
	struct
	{
		const char *a, *b;
		int result;
	} keys[] = {{"agent.ping", "agent.ping[x]", SUCCEED}, {"a[1]", "a[2]", SUCCEED}, {"ab", "a[x]", FAIL},
			{"a", "ab", FAIL}, {"system.cpu", "system.cpu", SUCCEED}};

	for (auto &c : keys)
		EXPECT_EQ(c.result, cmp_key_id(c.a, c.b)) << c.a << " " << c.b;

	EXPECT_EQ(0, vrl_strcmp_null(nullptr, nullptr));
	EXPECT_GT(0, vrl_strcmp_null(nullptr, ""));
	EXPECT_LT(0, vrl_strcmp_null("", nullptr));

	for (unsigned char c = 0; c < 16; c++)
		EXPECT_EQ(c, vrl_hex2num(vrl_num2hex(c)));
	EXPECT_EQ('f', vrl_num2hex(15));
}

TEST(str, fixed_formats_and_arrays)
{
	// 90061 is 86400 + 3600 + 60 + 1. The odd second is dropped, and minutes are shown even when
	// they are 0.
	EXPECT_STREQ("1d 1h 1m", vrl_age2str(90061));
	EXPECT_STREQ("0m", vrl_age2str(59));
	EXPECT_STREQ("2h 0m", vrl_age2str(7200));

	// The expected texts hold for UTC only; tzset makes the C library take up the changed
	// variable. 1456704000 is midnight at the start of 29 February 2016, so a leap day is covered
	// too.
	setenv("TZ", "UTC", 1);
	tzset();
	EXPECT_STREQ("2016.02.29", vrl_date2str(1456704000 + 3600));
	EXPECT_STREQ("01:00:00", vrl_time2str(1456704000 + 3600));

	char **arr = nullptr;
	// The array ends with a null pointer from the start and after each addition, so its length
	// need not be stored.
	vrl_strarr_init(&arr);
	EXPECT_EQ(nullptr, arr[0]);
	vrl_strarr_add(&arr, "one");
	vrl_strarr_add(&arr, "two");
	EXPECT_STREQ("one", arr[0]);
	EXPECT_STREQ("two", arr[1]);
	EXPECT_EQ(nullptr, arr[2]);
	vrl_strarr_free(arr);
}

TEST(str, convert_to_utf8)
{
	char latin1[] = "caf\xe9";
	heap_text t;

	// The size excludes the terminator. The single byte e9 becomes the two bytes c3 a9.
	t.p = convert_to_utf8(latin1, 4, "ISO-8859-1");
	EXPECT_STREQ("caf\xc3\xa9", t.p);
	vrl_free(t.p);

	/* an unknown encoding copies the bytes */
	t.p = convert_to_utf8(latin1, 4, "no-such-encoding");
	EXPECT_STREQ("caf\xe9", t.p);
	vrl_free(t.p);
	t.p = convert_to_utf8(latin1, 4, "");
	EXPECT_STREQ("caf\xe9", t.p);
	vrl_free(t.p);

	/* output larger than the input: the buffer grows */
	std::string many(300, '\xe9');
	t.p = convert_to_utf8(many.data(), many.size(), "ISO-8859-1");
	EXPECT_EQ(600u, strlen(t.p));
}

/* a peer's text in a log line or a reply: one line of valid UTF-8, cut at a character */
TEST(str, peer_text_escapes_and_cuts)
{
	struct
	{
		const char *text;
		size_t max_len;
		const char *expected;
	}
	// The limit counts characters of the source, and the three dots come on top of it: "abcdef"
	// cut at 3 gives six characters, while a text of exactly 3 gets no dots.
	cases[] = {
		{"plain", 128, "plain"},
		{"a\nb\rc\td\\e", 128, "a\\nb\\rc\\td\\\\e"},
		{"\x01\x1f\x7f", 128, "\\x01\\x1f\\x7f"},
		{"abcdef", 3, "abc..."},
		{"abc", 3, "abc"},
		{"", 10, ""},
		/* a UTF-8 character is kept whole at the cut */
		{"ab\xc3\xa9z", 3, "ab\xc3\xa9..."},
		{"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 128, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
		/* bytes that are no UTF-8 character are escaped one by one */
		{"a\xff" "b", 128, "a\\xff" "b"},
		{"\xe2\x82" "A", 128, "\\xe2\\x82" "A"},
		{"\xc0\xaf", 128, "\\xc0\\xaf"},
		{"\xed\xa0\x80", 128, "\\xed\\xa0\\x80"},
		{"\xf8\x88\x80\x80\x80", 128, "\\xf8\\x88\\x80\\x80\\x80"},
		{"x\x80", 128, "x\\x80"},
		/* line breaks beyond ASCII: NEL and the line and paragraph separators */
		{"a\xc2\x85" "b\xe2\x80\xa8" "c\xe2\x80\xa9", 128, "a\\xc2\\x85" "b\\xe2\\x80\\xa8" "c\\xe2\\x80\\xa9"},
		{"\xc2\xa0", 128, "\xc2\xa0"},
		/* an escape is never cut either: it counts as the one character it stands for */
		{"ab\xff" "cd", 3, "ab\\xff..."},
	};

	for (const auto &c : cases)
	{
		char buf[64];

		EXPECT_STREQ(c.expected, vrl_log_peer_text(c.text, c.max_len, buf, sizeof(buf))) << c.text;
	}

	/* a small buffer still holds a terminated, marked text, never a split character */
	char small[8];

	// Eight bytes hold the terminator, three dots and four bytes of text. In the next line "abc"
	// leaves one byte, too few for a two-byte character; in the last one the escape of ff needs
	// four bytes and only three are left after the a.
	EXPECT_STREQ("abcd...", vrl_log_peer_text("abcdefghijkl", 100, small, sizeof(small)));
	EXPECT_STREQ("abc...", vrl_log_peer_text("abc\xc3\xa9\xc3\xa9", 100, small, sizeof(small)));
	EXPECT_STREQ("a...", vrl_log_peer_text("a\xff\xff", 100, small, sizeof(small)));

	/* whatever bytes come, the result is one line of valid UTF-8 in a buffer of the named size */
	unsigned int seed = 16;

	for (int round = 0; round < 2000; round++)
	{
		std::string text;
		char buf[VRL_LOG_PEER_TEXT_SIZE];

		for (int n = rand_r(&seed) % 300; 0 < n; n--)
			text += (char)(1 + rand_r(&seed) % 255);

		vrl_log_peer_text(text.c_str(), VRL_LOG_PEER_TEXT_MAX, buf, sizeof(buf));

		ASSERT_EQ(SUCCEED, vrl_is_utf8(buf)) << text;

		// The cast matters where char is signed: the bytes of a multi-byte character would be
		// negative there and fail the comparison.
		for (const char *p = buf; '\0' != *p; p++)
			ASSERT_LE(0x20, (unsigned char)*p) << text;

		ASSERT_EQ(nullptr, strstr(buf, "\xc2\x85")) << text;
		if (VRL_LOG_PEER_TEXT_MAX + 3 < text.size())
		{
			ASSERT_EQ(0, strcmp(buf + strlen(buf) - 3, "...")) << text;
		}
	}
}
