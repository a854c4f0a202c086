// Reading the XML answers of vSphere services with libxml2: the text of the first node an
// XPath expression selects, the texts of all of them, and the parsed documents and node
// sets behind them.  Used by the SOAP conversation, the performance counters and the item
// checks, which evaluate their expressions on the answer texts kept in the VMware cache.
#include "vmware/vmware_local.h"

#include <climits>

#include <libxml/parser.h>
#include <libxml/xpathInternals.h>

/* the answers are data: no network access for a DTD, and no report on the console; the
 * documents are only read, so short texts may sit in their nodes */
#define VMWARE_XML_PARSE_OPTIONS (XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT)

static void vmware_xml_silent(void *ctx, const char *msg, ...)
{
	(void)ctx;
	(void)msg;
}

static void vmware_xml_silent_structured(void *ctx, xmlError *error)
{
	(void)ctx;
	(void)error;
}

xmlDoc *vmware_xml_parse(const char *data, size_t len)
{
	static int silenced = 0;

	if (nullptr == data)
		return nullptr;

	if (0 == silenced)
	{
		/* XPath errors of the library go to the console otherwise */
		xmlSetGenericErrorFunc(nullptr, vmware_xml_silent);
		xmlSetStructuredErrorFunc(nullptr, vmware_xml_silent_structured);
		silenced = 1;
	}

	if (INT_MAX < len)
		return nullptr;

	return xmlReadMemory(data, (int)len, "noname.xml", nullptr, VMWARE_XML_PARSE_OPTIONS);
}

xmlXPathObject *vmware_xml_select(xmlDoc *doc, xmlNode *node, const char *xpath)
{
	xmlXPathContext *context;
	xmlXPathObject *result;

	if (nullptr == (context = xmlXPathNewContext(doc)))
		return nullptr;

	if (nullptr != node)
		context->node = node;

	result = xmlXPathEvalExpression((const xmlChar *)xpath, context);
	xmlXPathFreeContext(context);

	if (nullptr == result)
		return nullptr;

	if (XPATH_NODESET != result->type || xmlXPathNodeSetIsEmpty(result->nodesetval))
	{
		xmlXPathFreeObject(result);
		return nullptr;
	}

	return result;
}

/* of an attribute too */
char *vmware_xml_node_text(xmlDoc *doc, xmlNode *node)
{
	xmlChar *value;
	char *text;

	if (nullptr == (value = xmlNodeListGetString(doc, node->xmlChildrenNode, 1)))
		return nullptr;

	text = vrl_strdup(nullptr, (const char *)value);
	xmlFree(value);

	return text;
}

xmlNode *vmware_xml_child(xmlNode *node, const char *name)
{
	for (xmlNode *child = node->children; nullptr != child; child = child->next)
	{
		if (XML_ELEMENT_NODE == child->type && 0 == xmlStrcmp(child->name, (const xmlChar *)name))
			return child;
	}

	return nullptr;
}

char *vrl_xml_read_node_value(xmlDoc *doc, xmlNode *node, const char *xpath)
{
	xmlXPathObject *result;
	char *value;

	if (nullptr == (result = vmware_xml_select(doc, node, xpath)))
		return nullptr;

	value = vmware_xml_node_text(doc, result->nodesetval->nodeTab[0]);
	xmlXPathFreeObject(result);

	return value;
}

char *vrl_xml_read_value(const char *data, const char *xpath)
{
	xmlDoc *doc;
	char *value;

	if (nullptr == (doc = vmware_xml_parse(data, nullptr == data ? 0 : strlen(data))))
		return nullptr;

	value = vrl_xml_read_node_value(doc, nullptr, xpath);
	xmlFreeDoc(doc);

	return value;
}

int vrl_xml_read_values(const char *data, const char *xpath, vrl_vector_str_t *values)
{
	xmlDoc *doc;
	xmlXPathObject *result;

	if (nullptr == (doc = vmware_xml_parse(data, nullptr == data ? 0 : strlen(data))))
		return FAIL;

	if (nullptr == (result = vmware_xml_select(doc, nullptr, xpath)))
	{
		xmlFreeDoc(doc);
		return FAIL;
	}

	for (int i = 0; i < result->nodesetval->nodeNr; i++)
	{
		char *value;

		if (nullptr != (value = vmware_xml_node_text(doc, result->nodesetval->nodeTab[i])))
			vrl_vector_str_append(values, value);
	}

	xmlXPathFreeObject(result);
	xmlFreeDoc(doc);

	return SUCCEED;
}

int vrl_xml_node_exists(const char *data, const char *xpath)
{
	xmlDoc *doc;
	xmlXPathObject *result;

	if (nullptr == (doc = vmware_xml_parse(data, nullptr == data ? 0 : strlen(data))))
		return FAIL;

	result = vmware_xml_select(doc, nullptr, xpath);
	xmlFreeDoc(doc);

	if (nullptr == result)
		return FAIL;

	xmlXPathFreeObject(result);

	return SUCCEED;
}

std::string vmware_xpath_literal(const char *text)
{
	std::string literal;

	if (nullptr == strchr(text, '\''))
		return std::string("'") + text + "'";

	if (nullptr == strchr(text, '"'))
		return std::string("\"") + text + "\"";

	/* both quotes: the pieces between single quotes joined with quoted single quotes */
	literal = "concat('";

	for (const char *p = text; '\0' != *p; p++)
	{
		if ('\'' == *p)
			literal += "',\"'\",'";
		else
			literal += *p;
	}

	return literal + "')";
}
