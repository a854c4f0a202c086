// The variables of web scenarios: reading "{name}=value" lines (trimming, replacement of
// a name seen before, values cut out of a page, the error of the first bad line), their
// substitution into URLs, posts and headers (a value is inserted once and never read
// again as a reference), and the header lines handed to libcurl.
#include "collect/httptest.h"
#include "common/common.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

class httptest_variables : public testing::Test
{
protected:
	vrl_httptest_t test;

	void SetUp() override
	{
		memset(&test, 0, sizeof(test));
		vrl_vector_ptr_pair_create(&test.macros);
	}

	void TearDown() override
	{
		httptest_clean(&test);
	}

	std::string substitute(const char *text)
	{
		char *data = vrl_strdup(nullptr, text);

		http_substitute_variables(&test, &data);

		std::string out(data);

		vrl_free(data);

		return out;
	}

	/* the error of the variables text, "" when it is good */
	std::string error_of(const char *variables, const char *page = nullptr)
	{
		char *err = nullptr;
		int ret = http_process_variables(&test, variables, page, &err);
		std::string out = VRL_NULL2EMPTY_STR(err);

		EXPECT_EQ(nullptr == err ? SUCCEED : FAIL, ret) << variables;
		vrl_free(err);

		return out;
	}
};

TEST_F(httptest_variables, lines_and_errors)
{
	EXPECT_EQ("", error_of(" {a} =\t1 \r\n\r\nno equals sign\n{b}=x=y\r{a}=2\n="));
	EXPECT_EQ("2", substitute("{a}"));
	EXPECT_EQ("x=y", substitute("{b}"));
	EXPECT_EQ(2, test.macros.values_num);

	const struct
	{
		const char *variables;
		const char *error;
	}
	cases[] = {
		{"{a}=", "missing variable value (only name provided): \"{a}\""},
		{"{a}=  \t", "missing variable value (only name provided): \"{a}\""},
		{" = x", "missing variable name (only value provided): \"x\""},
		{"a=x", "\"a\" not enclosed in {}"},
		{"{a=x", "\"{a\" not enclosed in {}"},
		{"{c}=1\na}=x\n{d}=", "\"a}\" not enclosed in {}"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.error, error_of(c.variables)) << c.variables;

	/* the lines before the bad one were taken */
	EXPECT_EQ("1", substitute("{c}"));
}

TEST_F(httptest_variables, values_from_a_page)
{
	const char *page = "<a href=\"/x?id=42\">\nsession: s-1\r\nline1\nline2";

	/* without a page a pattern is skipped, a plain value is taken */
	EXPECT_EQ("", error_of("{id}=regex:id=([0-9]+)\n{p}=plain"));
	EXPECT_EQ("{id} plain", substitute("{id} {p}"));

	EXPECT_EQ("", error_of("{id}=regex:id=([0-9]+)\n{s}=regex:session: ([a-z0-9-]+)", page));
	EXPECT_EQ("42 s-1", substitute("{id} {s}"));

	EXPECT_EQ("cannot extract the value of \"{n}\" from response", error_of("{n}=regex:id=[0-9]+", page));
	EXPECT_EQ("cannot extract the value of \"{n}\" from response", error_of("{n}=regex:nothere(.)", page));
	EXPECT_EQ("cannot extract the value of \"{n}\" from response", error_of("{n}=regex:([", page));

	/* "." runs over line ends, so a value can take a line break: refused */
	EXPECT_EQ("the value of \"{l}\" extracted from response contains CR or LF", error_of("{l}=regex:(line1.*)",
			page));
	EXPECT_EQ("{l}", substitute("{l}"));
}

TEST_F(httptest_variables, substitution)
{
	ASSERT_EQ("", error_of("{a}={b}\n{b}=B\n{e}=x"));

	const struct
	{
		const char *text;
		const char *out;
	}
	cases[] = {
		{"", ""},
		{"no braces", "no braces"},
		{"{a}", "{b}"},			/* a value is not read again */
		{"{a}{b}-{e}", "{b}B-x"},
		{"{unknown}/{e}", "{unknown}/x"},
		{"{{e}}", "{x}"},
		{"{e} {open", "x {open"},
		{"{open {e}", "{open x"},	/* the scan goes on after a "{" that names nothing */
		{"{e}{", "x{"},
	};

	for (const auto &c : cases)
		EXPECT_EQ(c.out, substitute(c.text)) << c.text;
}

TEST(httptest_headers, lines)
{
	struct curl_slist *list = nullptr;
	std::string got;

	add_headers(" A: 1 \r\n\r\n\tB:2\rC: 3\n \t \n", &list);

	for (struct curl_slist *l = list; nullptr != l; l = l->next)
		got += std::string(l->data) + "|";

	curl_slist_free_all(list);

	EXPECT_EQ("A: 1|B:2|C: 3|", got);
}

}  // namespace
