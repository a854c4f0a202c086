// The text between the first "<tag>" and the first "</tag>" of a document.  Short results
// share one static buffer (valid until the next call); long ones get a heap block.
#include "common/common.h"
#include "common/xml.h"

static char data_static[VRL_XML_STATIC_BUFFER_SIZE];

int xml_get_data_dyn(const char *xml, const char *tag, char **data)
{
	const char *start, *end;
	size_t open_len, len;

	/* a tag whose closing pattern "</tag>" does not fit would be searched cut short */
	if (strlen(tag) + 4 > sizeof(data_static))
		return FAIL;

	vrl_snprintf(data_static, sizeof(data_static), "<%s>", tag);

	if (nullptr == (start = strstr(xml, data_static)))
		return FAIL;

	open_len = strlen(data_static);

	vrl_snprintf(data_static, sizeof(data_static), "</%s>", tag);

	if (nullptr == (end = strstr(xml, data_static)) || end < start + open_len)
		return FAIL;

	start += open_len;
	len = (size_t)(end - start);

	if (len < sizeof(data_static))
		*data = data_static;
	else
		*data = (char *)vrl_malloc(nullptr, len + 1);

	memcpy(*data, start, len);
	(*data)[len] = '\0';

	return SUCCEED;
}

void xml_free_data_dyn(char **data)
{
	if (*data == data_static)
		*data = nullptr;
	else
		vrl_free(*data);
}
