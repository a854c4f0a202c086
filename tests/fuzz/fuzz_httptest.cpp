// Fuzz target of web scenario variables: the input up to its first NUL is a page that the
// scenario's patterns cut values out of, the rest a variables text of the configuration;
// the values go into a URL, a post and header lines as a step puts them.  No value taken
// from the page may reach a header line with a line break in it.
#include "collect/httptest.h"
#include "common/common.h"

#include <curl/curl.h>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const char *const patterns = "{id}=regex:id=([0-9]+)\n{all}=regex:(.*)\n{tok}=regex:tok=([^&\"]*)\n"
			"{line}=regex:^([^\\n]*)\n";
	std::string input((const char *)data, size);
	size_t nul = input.find('\0');
	std::string page = input.substr(0, nul), variables = (std::string::npos == nul ? "" : input.substr(nul + 1));
	vrl_httptest_t test;
	struct curl_slist *headers = nullptr;
	char *url, *posts, *header;

	/* configuration patterns only: a variables text of the input is taken without its
	 * own patterns, which the configuration, not the page, writes */
	for (size_t p; std::string::npos != (p = variables.find("regex:"));)
		variables.erase(p, 6);

	memset(&test, 0, sizeof(test));
	vrl_vector_ptr_pair_create(&test.macros);

	(void)http_process_variables(&test, variables.c_str(), nullptr, nullptr);
	(void)http_process_variables(&test, patterns, page.c_str(), nullptr);

	url = vrl_strdup(nullptr, "http://127.0.0.1/{id}?t={tok}&{unknown}&{open");
	posts = vrl_strdup(nullptr, "a={all}&b={line}");
	header = vrl_strdup(nullptr, "X-Token: {tok}\r\nX-Line: {line}\r\nX-All: {all}");

	http_substitute_variables(&test, &url);
	http_substitute_variables(&test, &posts);
	http_substitute_variables(&test, &header);
	add_headers(header, &headers);

	size_t lines = 0;

	for (struct curl_slist *l = headers; nullptr != l; l = l->next, lines++)
	{
		if (nullptr != strpbrk(l->data, "\r\n"))
			abort();
	}

	/* the three lines of the template, or fewer when a value is empty: never more */
	if (3 < lines)
		abort();

	curl_slist_free_all(headers);
	vrl_free(url);
	vrl_free(posts);
	vrl_free(header);
	httptest_clean(&test);

	return 0;
}
