// Regular-expression matching, template substitution and global regular expressions.
#include "common/common.h"
#include "common/vrlregexp.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Owns the one string a substitution returns and frees it at scope end. p is still null when no
// result came back, so the destructor also runs on null. Do not copy an instance: two owners would
// hold the same pointer.
struct heap_text
{
	char *p = nullptr;
	~heap_text() { vrl_free(p); }
};

// Ties a set of global expressions to a scope. The destructor also runs on vectors that were never
// filled or were already cleaned by the test.
struct expressions
{
	vrl_vector_ptr_t v;
	expressions() { vrl_vector_ptr_create(&v); }
	~expressions()
	{
		// The entries are reached through the vector, so they are released before the vector's own
		// storage goes.
		vrl_regexp_clean_expressions(&v);
		vrl_vector_ptr_destroy(&v);
	}
};
}  // namespace

TEST(regexp, match_is_newline_sensitive_and_case_sensitive)
{
	const char *text = "abc\ndef";
	// Starts at -1 so that the 3 checked below can only have been written by the match.
	int len = -1;
	char *m = vrl_regexp_match(text, "^def$", &len);

	// Stops the test on null, as the offset below needs a pointer into text. The line "def" starts
	// after "abc" and the line end, 3 + 1 = 4.
	ASSERT_NE(nullptr, m);
	EXPECT_EQ(4, m - text);
	EXPECT_EQ(3, len);

	// A full stop does not match the line end, and a failed match resets the length from 3 to 0.
	EXPECT_EQ(nullptr, vrl_regexp_match(text, "c.d", &len));
	EXPECT_EQ(0, len);
	EXPECT_EQ(nullptr, vrl_regexp_match(text, "DEF", nullptr));
	EXPECT_EQ(text + 4, vrl_iregexp_match(text, "DEF", nullptr));
	EXPECT_EQ(nullptr, vrl_regexp_match(nullptr, "a", &len));
	EXPECT_EQ(nullptr, vrl_regexp_match(text, "(", &len));
	/* after a pattern that does not compile the cache still works */
	EXPECT_EQ(text + 1, vrl_regexp_match(text, "b+", &len));
	EXPECT_EQ(1, len);
	// The empty pattern matches at the start with length 0. A failed match gives length 0 too, so
	// only the returned pointer tells them apart.
	EXPECT_EQ(text, vrl_regexp_match(text, "", &len));
	EXPECT_EQ(0, len);
}

TEST(regexp, substitution_templates)
{
	// Group references differ when the group is missing: \1 or \9 gives an empty string, while \@
	// gives no result at all. So \0|\9|\1 on "value=42" yields "value=42", nothing and "42". An
	// unknown escape such as \x and a trailing backslash stay as written.
	const struct
	{
		const char *pattern;
		const char *text;
		const char *output_template;
		const char *result;	/* null: no result */
	} cases[] = {
		{"value=([0-9]+)", "x value=42 y", "n=\\1;", "n=42;"},
		{"value=([0-9]+)", "x value=42 y", "\\@", "42"},
		{"value=([0-9]+)", "x value=42 y", "id \\@!", "id 42!"},
		{"value=([0-9]+)", "x value=42 y", "a\\\\b\\x", "a\\b\\x"},
		{"value=[0-9]+", "x value=42 y", "\\@", nullptr},
		{"value=[0-9]+", "x value=42 y", "\\1", ""},
		{"value=([0-9]+)", "x value=42 y", "\\0|\\9|\\1", "value=42||42"},
		{"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi", "\\9\\8\\7\\6\\5\\4\\3\\2\\1", "ihgfedcba"},
		{"(x)|(y)", "y", "[\\1][\\2]", "[][y]"},
		{"value=([0-9]+)", "x value=42 y", "end\\", "end\\"},
		{"value=([0-9]+)", "x value=42 y", nullptr, "x value=42 y"},
		{"value=([0-9]+)", "x value=42 y", "", "x value=42 y"},
		{"value=([0-9]+)", "no match", "\\1", nullptr},
		{"(", "x", "\\1", nullptr},
	};

	for (const auto &c : cases)
	{
		heap_text out;

		// With a null or empty template a match returns the whole text, "x value=42 y", not just
		// the matched part.
		out.p = vrl_regexp_sub(c.text, c.pattern, c.output_template);

		// Null and the empty string are different outcomes: null means no match, a pattern that
		// does not compile, or \@ without a group.
		if (nullptr == c.result)
			EXPECT_EQ(nullptr, out.p) << c.pattern << " / " << VRL_NULL2STR(c.output_template);
		else
			EXPECT_STREQ(c.result, out.p) << c.pattern << " / " << VRL_NULL2STR(c.output_template);
	}

	heap_text none;

	none.p = vrl_regexp_sub(nullptr, "a", "\\0");
	EXPECT_EQ(nullptr, none.p);
}

TEST(regexp, multiline_substitution_crosses_lines)
{
	heap_text single, multi;

	/* a full stop matches a line end only without newline sensitivity */
	single.p = vrl_regexp_sub("a\nb", "a.b", "\\0");
	// Here the full stop takes the line end, so \0 holds all three characters.
	multi.p = vrl_mregexp_sub("a\nb", "a.b", "\\0");
	EXPECT_EQ(nullptr, single.p);
	EXPECT_STREQ("a\nb", multi.p);

	heap_text var;

	// The match lies on the second line, and [^"]* ends the group at the closing quote.
	var.p = vrl_mregexp_sub("<html>\n<input name=\"token\" value=\"s3cr3t\">", "value=\"([^\"]*)\"", "\\@");
	EXPECT_STREQ("s3cr3t", var.p);
}

TEST(regexp, global_expression_sets)
{
	expressions e;

	// Two entries share the name "errors" and both must hold: "error and warning" passes the first
	// but fails the second, "all fine" fails the first.
	add_regexp_ex(&e.v, "errors", "error", EXPRESSION_TYPE_INCLUDED, ',', VRL_CASE_SENSITIVE);
	add_regexp_ex(&e.v, "errors", "warning", EXPRESSION_TYPE_NOT_INCLUDED, ',', VRL_CASE_SENSITIVE);
	add_regexp_ex(&e.v, "any", "a,b", EXPRESSION_TYPE_ANY_INCLUDED, ',', VRL_CASE_SENSITIVE);
	// The trailing delimiter must not add an empty item, which would be found in every text;
	// "nothing" therefore fails.
	add_regexp_ex(&e.v, "any_ci", "foo|BAR|", EXPRESSION_TYPE_ANY_INCLUDED, '|', VRL_IGNORE_CASE);
	add_regexp_ex(&e.v, "empty_any", "", EXPRESSION_TYPE_ANY_INCLUDED, ',', VRL_CASE_SENSITIVE);
	add_regexp_ex(&e.v, "re", "^disk [0-9]+$", EXPRESSION_TYPE_TRUE, ',', VRL_CASE_SENSITIVE);
	add_regexp_ex(&e.v, "re_ci", "^DISK", EXPRESSION_TYPE_TRUE, ',', VRL_IGNORE_CASE);
	add_regexp_ex(&e.v, "not_re", "^tmp", EXPRESSION_TYPE_FALSE, ',', VRL_CASE_SENSITIVE);
	// A pattern that does not compile fails for the TRUE type and for the FALSE type alike, so
	// FALSE is not a plain negation of the match result.
	add_regexp_ex(&e.v, "bad_re", "(", EXPRESSION_TYPE_TRUE, ',', VRL_CASE_SENSITIVE);
	add_regexp_ex(&e.v, "bad_re_false", "(", EXPRESSION_TYPE_FALSE, ',', VRL_CASE_SENSITIVE);
	add_regexp_ex(&e.v, "ci", "ERROR", EXPRESSION_TYPE_INCLUDED, ',', VRL_IGNORE_CASE);
	// With case mode 7 the entry fails in both directions, even for "fine", which does not contain
	// "error".
	add_regexp_ex(&e.v, "bad_case", "error", EXPRESSION_TYPE_INCLUDED, ',', 7);
	add_regexp_ex(&e.v, "bad_case_not", "error", EXPRESSION_TYPE_NOT_INCLUDED, ',', 7);
	add_regexp_ex(&e.v, "bad_type", "error", 9, ',', VRL_CASE_SENSITIVE);

	// A leading @ selects a set by its full name, so "@error" does not find "errors" and fails
	// like any missing set. An empty or null pattern accepts the text.
	const struct
	{
		const char *pattern;
		const char *text;
		int result;
	} cases[] = {
		{"@errors", "disk error", SUCCEED},
		{"@errors", "error and warning", FAIL},
		{"@errors", "all fine", FAIL},
		{"@any", "xbx", SUCCEED},
		{"@any", "xyz", FAIL},
		{"@any_ci", "a bar here", SUCCEED},
		{"@any_ci", "FOO", SUCCEED},
		{"@any_ci", "nothing", FAIL},
		{"@empty_any", "anything", FAIL},
		{"@re", "disk 12", SUCCEED},
		{"@re", "disk 12x", FAIL},
		{"@re", "DISK 12", FAIL},
		{"@re_ci", "disk 12", SUCCEED},
		{"@not_re", "tmpfs", FAIL},
		{"@not_re", "ext4", SUCCEED},
		{"@bad_re", "x", FAIL},
		{"@bad_re_false", "x", FAIL},
		{"@ci", "Fatal Error", SUCCEED},
		{"@bad_case", "error", FAIL},
		{"@bad_case_not", "fine", FAIL},
		{"@bad_type", "error", FAIL},
		{"@missing", "", FAIL},
		{"@missing", "anything", FAIL},
		{"@error", "disk error", FAIL},
		{"", "anything", SUCCEED},
		{nullptr, "anything", SUCCEED},
	};

	for (const auto &c : cases)
	{
		// The case mode passed here does not override the one stored in a set: "@re_ci" still
		// matches "disk 12" with ^DISK.
		EXPECT_EQ(c.result, regexp_match_ex(&e.v, c.text, c.pattern, VRL_CASE_SENSITIVE))
				<< VRL_NULL2STR(c.pattern) << " on " << c.text;
	}

	expressions none;

	EXPECT_EQ(FAIL, regexp_match_ex(&none.v, "", "@errors", VRL_CASE_SENSITIVE));
}

TEST(regexp, plain_patterns_follow_caller_case)
{
	expressions e;

	// Without a leading @ the pattern is used directly, so the empty vector does not matter and
	// the caller's case mode decides.
	EXPECT_EQ(SUCCEED, regexp_match_ex(&e.v, "Disk Error", "error", VRL_IGNORE_CASE));
	EXPECT_EQ(FAIL, regexp_match_ex(&e.v, "Disk Error", "error", VRL_CASE_SENSITIVE));
	/* the flags are part of the cache key: the same text compiled the other way */
	EXPECT_EQ(SUCCEED, regexp_match_ex(&e.v, "Disk Error", "error", VRL_IGNORE_CASE));
	EXPECT_EQ(SUCCEED, regexp_match_ex(&e.v, "line1\nline2", "^line2$", VRL_CASE_SENSITIVE));
	EXPECT_EQ(FAIL, regexp_match_ex(&e.v, "x", "[", VRL_CASE_SENSITIVE));
}

TEST(regexp, clean_expressions_empties_vector)
{
	expressions e;

	add_regexp_ex(&e.v, "a", "x", EXPRESSION_TYPE_INCLUDED, ',', VRL_CASE_SENSITIVE);
	add_regexp_ex(&e.v, "b", "y", EXPRESSION_TYPE_INCLUDED, ',', VRL_CASE_SENSITIVE);
	// Must hold before values[0] is read below.
	ASSERT_EQ(2, e.v.values_num);

	const vrl_expression_t *first = (const vrl_expression_t *)e.v.values[0];

	EXPECT_STREQ("a", first->name);
	EXPECT_STREQ("x", first->expression);
	EXPECT_EQ(',', first->exp_delimiter);
	EXPECT_EQ(VRL_CASE_SENSITIVE, first->case_sensitive);

	// The fixture's destructor cleans the same vector again, so cleaning has to work on an empty
	// one.
	vrl_regexp_clean_expressions(&e.v);
	EXPECT_EQ(0, e.v.values_num);
}
