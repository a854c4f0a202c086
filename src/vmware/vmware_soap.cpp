// The collector's conversation with a vSphere service: SOAP requests over one libcurl
// handle per job, the login that finds out whether the service is a vCenter server or a
// stand-alone ESX host, and the full update that walks the inventory (hypervisors, their
// datastores and virtual machines with their devices, the latest events, the clusters)
// and publishes it into the VMware cache.  Called by the collector loop of vmware.cpp.
#include "vmware/vmware_local.h"
#include "common/log.h"

#include <initializer_list>
#include <vector>

/* the request header lines of every request */
#define VMWARE_SOAPACTION_HEADER "Soapaction:urn:vim25/4.1"
#define VMWARE_CONTENT_TYPE_HEADER "Content-Type:text/xml; charset=utf-8"

/* the texts of the failures to set an option */
#define VMWARE_OPTION_ERROR "Cannot set cURL option %d: %s."

// The rows are picked by the service type constant, so their order must follow the values of
// VRL_VMWARE_TYPE_UNKNOWN, VRL_VMWARE_TYPE_STANDALONE and VRL_VMWARE_TYPE_VCENTER. The row of the
// unknown type holds null pointers, and vmware_xml_escape() reads its argument without a check, so
// a request may take names from here only once the login has settled the type.
static const vmware_service_objects_t vmware_objects[] = {
	{nullptr, nullptr, nullptr, nullptr},
	{"ha-perfmgr", "ha-sessionmgr", "ha-eventmgr", "ha-property-collector"},
	{"PerfMgr", "SessionManager", "EventManager", "propertyCollector"}
};

const vmware_service_objects_t *vmware_service_objects(unsigned char type)
{
	// A type above the last known one falls back to the row of the unknown type instead of reading
	// past the end of the table.
	return &vmware_objects[VRL_VMWARE_TYPE_VCENTER < type ? VRL_VMWARE_TYPE_UNKNOWN : type];
}

// Makes a text fit to stand inside an XML element or attribute value. It reads each character of
// the source once, so an ampersand it has just written is not escaped again: a&b grows from three
// characters to seven. The text must not be null.
std::string vmware_xml_escape(const char *text)
{
	std::string escaped;

	for (const char *p = text; '\0' != *p; p++)
	{
		switch (*p)
		{
			case '&':
				escaped += "&amp;";
				break;
			case '<':
				escaped += "&lt;";
				break;
			case '>':
				escaped += "&gt;";
				break;
			case '"':
				escaped += "&quot;";
				break;
			case '\'':
				escaped += "&apos;";
				break;
			default:
				escaped += *p;
		}
	}

	return escaped;
}

/******************************************************************************
 * the answer buffer                                                          *
 ******************************************************************************/

static struct
{
	// One buffer serves every request of the process. vmware_post() rewinds it and curl_write_cb()
	// fills it, so a pointer got from vmware_response() holds only until the next request or
	// vmware_response_free(); whatever is needed longer has to be copied first.
	char *data;
	size_t alloc;
	// The length of the answer so far, and the place where the next chunk goes.
	size_t offset;
	// Set when curl_write_cb() refuses a chunk. libcurl itself reports only a failed write, and
	// this flag lets vmware_post() name the size limit as the reason.
	int overflow;
}
page;

// Gives an empty text, not null, while no answer has been stored, so callers can search and parse
// the result without a check.
const char *vmware_response(void)
{
	return nullptr != page.data ? page.data : "";
}

size_t vmware_response_len(void)
{
	return page.offset;
}

// Resets the size and offset together with the data, so the next answer starts a new allocation
// instead of writing at an old offset.
void vmware_response_free(void)
{
	vrl_free(page.data);
	page.alloc = 0;
	page.offset = 0;
}

/* an answer is kept whole in memory and parts of it in the cache: one larger than the
 * whole cache cannot be stored and is refused before it exhausts the collector */
static size_t vmware_answer_limit(void)
{
	return (size_t)CONFIG_VMWARE_CACHE_SIZE;
}

// libcurl calls this once for each piece of the body, so an answer is put together over several
// calls. Returning a number other than the one offered makes libcurl end the transfer with an
// error.
static size_t curl_write_cb(void *ptr, size_t size, size_t nmemb, void *userdata)
{
	size_t r_size = size * nmemb;

	(void)userdata;

	// The check comes before the copy, so the buffer never holds more than the limit. With a limit
	// of 100 bytes and 90 stored, a chunk of 10 is still taken and one of 11 ends the transfer.
	if (vmware_answer_limit() < page.offset + r_size)
	{
		page.overflow = 1;
		return 0;
	}

	vrl_strncpy_alloc(&page.data, &page.alloc, &page.offset, (const char *)ptr, r_size);

	return r_size;
}

// Response headers are dropped. The full size has to be returned all the same, because libcurl
// takes a smaller number for a failure.
static size_t curl_header_cb(void *ptr, size_t size, size_t nmemb, void *userdata)
{
	(void)ptr;
	(void)userdata;

	return size * nmemb;
}

/******************************************************************************
 * requests                                                                   *
 ******************************************************************************/

/* the answer for the trace log: session ids of the login and of login events are secrets */
static std::string vmware_loggable_response(const char *step)
{
	static const char open_tag[] = "<sessionId>", close_tag[] = "</sessionId>";
	// The masking works on a copy, since the callers of vmware_post() still have to parse the real
	// answer.
	std::string text = vmware_response();
	size_t pos = 0;

	// The login's answer is hidden as a whole, which is why vmware_service_authenticate() has to
	// pass exactly this name as its step.
	if (0 == strcmp(step, "vmware_service_authenticate"))
		return "******";

	while (std::string::npos != (pos = text.find(open_tag, pos)))
	{
		size_t start = pos + sizeof(open_tag) - 1, end = text.find(close_tag, start);

		// An opening tag without its closing tag leaves nothing to measure, so the search ends
		// there.
		if (std::string::npos == end)
			break;

		text.replace(start, end - start, "******");
		// The search goes on behind the opening tag just handled. Going on from the tag itself
		// would find it again without end.
		pos = start;
	}

	/* object ids of a session (its event collectors) begin with the session's id */
	for (pos = 0; std::string::npos != (pos = text.find("session[", pos));)
	{
		// Only the part between the brackets is replaced: session[52ab]77 is logged as
		// session[******]77, so the rest of the object id stays readable.
		size_t start = pos + sizeof("session[") - 1, end = text.find(']', start);

		if (std::string::npos == end)
			break;

		text.replace(start, end - start, "******");
		pos = start;
	}

	return text;
}

// FAIL means a SOAP fault was found; text without one, or text that does not parse as XML, gives
// SUCCEED. On FAIL the old error text is freed and replaced by the fault's own, which can be null,
// so callers must go by the return value and not by the error pointer.
int vmware_check_fault(const char *xml, char **error)
{
	xmlDoc *doc;
	xmlXPathObject *fault;

	/* a fault element's name stands in the text as it is: answers without it (the large
	 * ones of inventory and performance above all) need not be parsed twice */
	if (nullptr == strstr(xml, "Fault"))
		return SUCCEED;

	if (nullptr == (doc = vmware_xml_parse(xml, strlen(xml))))
		return SUCCEED;

	// The three steps of the path are the envelope, its body and the body's child. A Fault element
	// deeper in the data, such as one inside a logged event, is therefore not taken for a failed
	// request.
	if (nullptr == (fault = vmware_xml_select(doc, nullptr, "/*/*/*[local-name()='Fault']")))
	{
		xmlFreeDoc(doc);
		return SUCCEED;
	}

	xmlXPathFreeObject(fault);

	/* a fault without a text still is a failure: the checks then say it is unknown */
	vrl_free(*error);
	*error = vrl_xml_read_node_value(doc, nullptr, "/*/*/*[local-name()='Fault']/*[local-name()='faultstring']");
	xmlFreeDoc(doc);

	return FAIL;
}

// Sends one request and leaves the answer in the shared buffer. The handle must have been through
// vmware_service_authenticate(), which sets the URL and the write callback. With check_fault 0 a
// SOAP fault still counts as success, and the caller has to look at the answer itself.
int vmware_post(CURL *easyhandle, const char *step, const std::string &body, int check_fault,
		const char *option_format, char **error)
{
	// libcurl keeps only a pointer to the POST data, so this string has to live until the transfer
	// is over. After the return the handle points to freed text, which is why each transfer needs
	// its own CURLOPT_POSTFIELDS call first.
	std::string request = VRL_POST_VSPHERE_HEADER + body + VRL_POST_VSPHERE_FOOTER;
	CURLcode err;

	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, CURLOPT_POSTFIELDS, request.c_str())))
	{
		*error = vrl_dsprintf(*error, option_format, (int)CURLOPT_POSTFIELDS, curl_easy_strerror(err));
		return FAIL;
	}

	// Only the offset is rewound; the memory stays allocated for the next answer, so a long
	// inventory walk does not allocate anew for each request.
	page.offset = 0;
	page.overflow = 0;

	// An answer with no body never reaches curl_write_cb(). Ending the text here keeps the
	// previous answer from being read as the new one.
	if (nullptr != page.data)
		*page.data = '\0';

	if (CURLE_OK != (err = curl_easy_perform(easyhandle)))
	{
		if (0 != page.overflow)
		{
			vorlan_log(VRL_LOG_LEVEL_WARNING, "%s() the answer of the VMware service is larger than "
					VRL_FS_UI64 " bytes (\"VMwareCacheSize\")", step, (uint64_t)vmware_answer_limit());
		}

		*error = vrl_strdup(*error, curl_easy_strerror(err));
		return FAIL;
	}

	// The level is tested first because the masked copy of a large answer is costly to build and
	// is needed only for the trace log.
	if (VRL_CHECK_LOG_LEVEL(VRL_LOG_LEVEL_TRACE))
	{
		vorlan_log(VRL_LOG_LEVEL_TRACE, "%s() SOAP response: %s", step,
				vmware_loggable_response(step).c_str());
	}

	if (0 != check_fault && SUCCEED != vmware_check_fault(vmware_response(), error))
		return FAIL;

	return SUCCEED;
}

// On success the caller owns both the handle and the header list and gives them back through
// vmware_curl_clean(). On failure null is returned with *headers null, and *option tells the two
// cases apart: 0 when no handle could be made, with *err left unset, otherwise the option that was
// refused, with *err as the reason.
CURL *vmware_curl_init(struct curl_slist **headers, int *option, CURLcode *err)
{
	CURL *easyhandle;

	*headers = nullptr;
	*option = 0;

	if (nullptr == (easyhandle = curl_easy_init()))
		return nullptr;

	*headers = curl_slist_append(*headers, VMWARE_SOAPACTION_HEADER);
	*headers = curl_slist_append(*headers, VMWARE_CONTENT_TYPE_HEADER);

	if (CURLE_OK != (*err = curl_easy_setopt(easyhandle, CURLOPT_HTTPHEADER, *headers)))
	{
		*option = (int)CURLOPT_HTTPHEADER;
		vmware_curl_clean(easyhandle, *headers);
		*headers = nullptr;
		return nullptr;
	}

	return easyhandle;
}

// libcurl uses the header list without copying it, so the handle goes first and the list after it.
// Either may be null, which lets the cleanup of vmware_service_update() run after a failed
// vmware_curl_init().
void vmware_curl_clean(CURL *easyhandle, struct curl_slist *headers)
{
	if (nullptr != easyhandle)
		curl_easy_cleanup(easyhandle);

	curl_slist_free_all(headers);
}

/******************************************************************************
 * login                                                                      *
 ******************************************************************************/

static std::string vmware_login_request(const char *session_manager, const vmware_job_service_t *job)
{
	// User name and password are escaped like the rest, as a password with an ampersand or a
	// less-than sign would otherwise break the request.
	return "<ns0:Login xsi:type=\"ns0:LoginRequestType\">"
			"<ns0:_this type=\"SessionManager\">" + vmware_xml_escape(session_manager) + "</ns0:_this>"
			"<ns0:userName>" + vmware_xml_escape(job->username.c_str()) + "</ns0:userName>"
			"<ns0:password>" + vmware_xml_escape(job->password.c_str()) + "</ns0:password>"
			"</ns0:Login>";
}

// The job's copy steers the remaining requests of this update. The service's copy spares the next
// update the trial login. The lock is taken here, so the caller must not hold it.
static void vmware_service_set_type(vrl_vmware_service_t *service, vmware_job_service_t *job, unsigned char type)
{
	job->type = type;

	vrl_vmware_lock();
	service->type = type;
	vrl_vmware_unlock();
}

// Sets the handle up for all requests of the job and logs in. When the type is unknown it finds it
// out with a trial login, which takes one request for a vCenter server and two for a stand-alone
// host; a known type takes one login with its own session manager.
int vmware_service_authenticate(vrl_vmware_service_t *service, vmware_job_service_t *job, CURL *easyhandle,
		char **error)
{
	const char *__function_name = "vmware_service_authenticate";
	CURLcode err;
	CURLoption opt;
	char *object;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() '%s'@'%s'", __function_name, job->username.c_str(), job->url.c_str());

	/* a redirect never leaves the URL's own protocol: the login carries the password */
	const char *redir = (0 == vrl_strncasecmp(job->url.c_str(), "https:", 6) ? "https" : "http,https");

	// CURLOPT_COOKIEFILE turns on libcurl's cookie handling, so the session cookie of the login
	// goes out with the later requests on this handle; a new handle would need a new login. The
	// chain stops at the first refused option, and opt then holds the one to report.
	// CURLOPT_NOSIGNAL keeps libcurl from using signals for its timeouts.
	if (CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_COOKIEFILE, "")) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_FOLLOWLOCATION, 1L)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_WRITEFUNCTION, curl_write_cb)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_HEADERFUNCTION, curl_header_cb)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_SSL_VERIFYPEER,
					0 == CONFIG_SSL_VERIFY_VMWARE ? 0L : 1L)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_POST, 1L)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_URL, job->url.c_str())) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_TIMEOUT,
					(long)CONFIG_VMWARE_TIMEOUT)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_SSL_VERIFYHOST,
					0 == CONFIG_SSL_VERIFY_VMWARE ? 0L : 2L)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_REDIR_PROTOCOLS_STR, redir)) ||
			CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_NOSIGNAL, 1L)))
	{
		*error = vrl_dsprintf(*error, VMWARE_OPTION_ERROR, (int)opt, curl_easy_strerror(err));
		goto out;
	}

	// Binding to a source address is optional and is left to the system when none is configured.
	if (nullptr != CONFIG_SOURCE_IP && CURLE_OK != (err = curl_easy_setopt(easyhandle, opt = CURLOPT_INTERFACE,
			CONFIG_SOURCE_IP)))
	{
		*error = vrl_dsprintf(*error, VMWARE_OPTION_ERROR, (int)opt, curl_easy_strerror(err));
		goto out;
	}

	if (VRL_VMWARE_TYPE_UNKNOWN == job->type)
	{
		/* a vCenter server takes the login on "SessionManager"; a stand-alone host refuses
		 * it with a not-authenticated fault that names the object */
		if (SUCCEED != vmware_post(easyhandle, __function_name, vmware_login_request("SessionManager", job), 0,
				VMWARE_OPTION_ERROR, error))
		{
			goto out;
		}

		// The fault check was switched off in the request above because a fault is an expected
		// answer here and its detail is still needed. The answer stays in the buffer for the
		// reading below.
		if (SUCCEED == vmware_check_fault(vmware_response(), error))
		{
			vmware_service_set_type(service, job, VRL_VMWARE_TYPE_VCENTER);
			ret = SUCCEED;
			goto out;
		}

		object = vrl_xml_read_value(vmware_response(), "//*[local-name()='detail']"
				"/*[local-name()='NotAuthenticatedFault']/*[local-name()='object']");

		// Any other fault, such as a wrong password, says nothing about the type. The type stays
		// unknown, the fault's text stays in *error and the login fails.
		if (nullptr == object || 0 != strcmp(object, "SessionManager"))
		{
			vrl_free(object);
			goto out;
		}

		vrl_free(object);
		// The fault of the trial login was only the sign of a stand-alone host. Its text is
		// dropped so that it does not remain as the error of a login that then succeeds.
		vrl_free(*error);
		vmware_service_set_type(service, job, VRL_VMWARE_TYPE_STANDALONE);
	}

	// Reached with a known type only, so the session manager taken from the table is not null.
	ret = vmware_post(easyhandle, __function_name,
			vmware_login_request(vmware_service_objects(job->type)->session_manager, job), 1,
			VMWARE_OPTION_ERROR, error);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/******************************************************************************
 * reading parsed answers                                                     *
 ******************************************************************************/

/* the texts of every node an expression selects on a parsed document */
static void vmware_doc_values(xmlDoc *doc, const char *xpath, std::vector<std::string> &values)
{
	xmlXPathObject *result;

	// No result object means there is nothing to add. The code relies on a returned object having
	// a node set, which is read below without a check.
	if (nullptr == (result = vmware_xml_select(doc, nullptr, xpath)))
		return;

	for (int i = 0; i < result->nodesetval->nodeNr; i++)
	{
		// Only the text directly inside the element is taken. An element without any gives null
		// and adds nothing, so the list can be shorter than the number of nodes selected.
		xmlChar *value = xmlNodeListGetString(doc, result->nodesetval->nodeTab[i]->xmlChildrenNode, 1);

		if (nullptr != value)
		{
			values.emplace_back((const char *)value);
			xmlFree(value);
		}
	}

	xmlXPathFreeObject(result);
}

// The same for a text that is not parsed yet. Values are appended to what the list holds, which
// lets the hypervisor list grow over several answers, and a text that does not parse adds nothing.
static void vmware_text_values(const char *text, const char *xpath, std::vector<std::string> &values)
{
	xmlDoc *doc;

	if (nullptr == (doc = vmware_xml_parse(text, strlen(text))))
		return;

	vmware_doc_values(doc, xpath, values);
	xmlFreeDoc(doc);
}

/******************************************************************************
 * the inventory                                                              *
 ******************************************************************************/

static int vmware_service_get_contents(CURL *easyhandle, char **contents, char **error)
{
	const char *__function_name = "vmware_service_get_contents";
	int ret;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	ret = vmware_post(easyhandle, __function_name, "<ns0:RetrieveServiceContent>"
			"<ns0:_this type=\"ServiceInstance\">ServiceInstance</ns0:_this>"
			"</ns0:RetrieveServiceContent>", 1, VMWARE_OPTION_ERROR, error);

	// The answer is copied because the next request overwrites the buffer.
	if (SUCCEED == ret)
		*contents = vrl_strdup(*contents, vmware_response());

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

/* one nested TraversalSpec element of the inventory object set */
static std::string vmware_traversal_spec(const char *name, const char *type, const char *path,
		std::initializer_list<const char *> refs)
{
	// A spec has a name, and other specs refer to it by that name. This is how the walk can repeat
	// itself without being written out for each level of the inventory.
	std::string spec = std::string("<ns0:selectSet xsi:type=\"ns0:TraversalSpec\"><ns0:name>") + name +
			"</ns0:name><ns0:type>" + type + "</ns0:type><ns0:path>" + path +
			"</ns0:path><ns0:skip>false</ns0:skip>";

	for (const char *ref : refs)
		spec += std::string("<ns0:selectSet><ns0:name>") + ref + "</ns0:name></ns0:selectSet>";

	return spec + "</ns0:selectSet>";
}

/* the object set of the two list requests: the whole inventory from the root folder */
static const std::string &vmware_inventory_object_set(void)
{
	// The text is the same for each request, so it is built at the first call and then handed out
	// by reference.
	static std::string set;

	if (set.empty())
	{
		set = "<ns0:objectSet><ns0:obj type=\"Folder\">group-d1</ns0:obj><ns0:skip>false</ns0:skip>";
		// visitFolders names itself among its references, so folders inside folders are followed
		// to any depth, and rpToRp does the same for resource pools. Each name in a reference list
		// must be the name of a spec in this set.
		set += vmware_traversal_spec("visitFolders", "Folder", "childEntity", {"visitFolders", "dcToHf",
				"dcToVmf", "crToH", "crToRp", "dcToDs", "hToVm", "rpToVm"});
		set += vmware_traversal_spec("dcToVmf", "Datacenter", "vmFolder", {"visitFolders"});
		set += vmware_traversal_spec("dcToDs", "Datacenter", "datastore", {"visitFolders"});
		set += vmware_traversal_spec("dcToHf", "Datacenter", "hostFolder", {"visitFolders"});
		set += vmware_traversal_spec("crToH", "ComputeResource", "host", {});
		set += vmware_traversal_spec("crToRp", "ComputeResource", "resourcePool", {"rpToRp", "rpToVm"});
		set += vmware_traversal_spec("rpToRp", "ResourcePool", "resourcePool", {"rpToRp", "rpToVm"});
		set += vmware_traversal_spec("hToVm", "HostSystem", "vm", {"visitFolders"});
		set += vmware_traversal_spec("rpToVm", "ResourcePool", "vm", {});
		set += "</ns0:objectSet>";
	}

	return set;
}

// The property collector's name is written out as the vCenter one, so this request suits only a
// vCenter server. Both callers keep to that: the hypervisor list returns early for other types,
// and the cluster list is asked for only when the type is vCenter.
static std::string vmware_list_request(const char *property_set)
{
	return std::string("<ns0:RetrievePropertiesEx xsi:type=\"ns0:RetrievePropertiesExRequestType\">"
			"<ns0:_this type=\"PropertyCollector\">propertyCollector</ns0:_this><ns0:specSet>") +
			property_set + vmware_inventory_object_set() + "</ns0:specSet><ns0:options/>"
			"</ns0:RetrievePropertiesEx>";
}

static int vmware_service_get_hv_list(const vmware_job_service_t *job, CURL *easyhandle,
		std::vector<std::string> &hvs, char **error)
{
	const char *__function_name = "vmware_service_get_hv_list";
	int ret = SUCCEED;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (VRL_VMWARE_TYPE_VCENTER != job->type)
	{
		// A stand-alone host manages only itself, under this fixed id, so no request is needed.
		hvs.emplace_back("ha-host");
		goto out;
	}

	ret = vmware_post(easyhandle, __function_name,
			vmware_list_request("<ns0:propSet><ns0:type>HostSystem</ns0:type></ns0:propSet>"), 1,
			VMWARE_OPTION_ERROR, error);

	// The service may hand out a long list in parts. Each round reads the ids of the answer at
	// hand and then asks for the next part if the answer carries a token. A list in two parts
	// takes two rounds: the first finds a token and sends the second request, the second finds
	// none and stops.
	for (int first = 1; SUCCEED == ret; first = 0)
	{
		char *token;

		vmware_text_values(vmware_response(), "//*[@type='HostSystem']", hvs);

		// The first answer and the later ones wrap the token in differently named elements, so the
		// path depends on the round.
		token = vrl_xml_read_value(vmware_response(), 0 != first ?
				"/*[local-name()='Envelope']/*[local-name()='Body']"
				"/*[local-name()='RetrievePropertiesExResponse']/*[local-name()='returnval']"
				"/*[local-name()='token']" :
				"/*[local-name()='Envelope']/*[local-name()='Body']"
				"/*[local-name()='ContinueRetrievePropertiesExResponse']/*[local-name()='returnval']"
				"/*[local-name()='token']");

		// No token means this was the last part, and ret is still SUCCEED from the request that
		// brought it.
		if (nullptr == token)
			break;

		vorlan_log(VRL_LOG_LEVEL_DEBUG, "%s() continue retrieving properties with token: '%s'", __function_name,
				token);

		ret = vmware_post(easyhandle, __function_name,
				"<ns0:ContinueRetrievePropertiesEx xsi:type=\"ns0:ContinueRetrievePropertiesExRequestType\">"
				"<ns0:_this type=\"PropertyCollector\">propertyCollector</ns0:_this>"
				"<ns0:token>" + vmware_xml_escape(token) + "</ns0:token>"
				"</ns0:ContinueRetrievePropertiesEx>", 1, "Cannot set cURL option [%d]: %s", error);
		// The token has already been copied into the request, and each round reads a new one.
		vrl_free(token);
	}
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s found:%d", __function_name, vrl_result_string(ret),
			(int)hvs.size());

	return ret;
}

// Never returns null: when the request fails or its answer has no name, the datastore gets its id
// as name and a null uuid. One unreadable datastore therefore does not cost the hypervisor it
// belongs to. The caller owns the result.
static vrl_vmware_datastore_t *vmware_service_create_datastore(const vmware_job_service_t *job,
		CURL *easyhandle, const char *id)
{
	const char *__function_name = "vmware_service_create_datastore";
	vrl_vmware_datastore_t *datastore;
	char *error = nullptr, *url;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() datastore:'%s'", __function_name, id);

	datastore = (vrl_vmware_datastore_t *)vrl_malloc(nullptr, sizeof(vrl_vmware_datastore_t));
	datastore->name = nullptr;
	datastore->uuid = nullptr;

	if (SUCCEED != vmware_post(easyhandle, __function_name,
			"<ns0:RetrievePropertiesEx><ns0:_this type=\"PropertyCollector\">" +
			vmware_xml_escape(vmware_service_objects(job->type)->property_collector) +
			"</ns0:_this><ns0:specSet><ns0:propSet><ns0:type>Datastore</ns0:type>"
			"<ns0:pathSet>summary</ns0:pathSet></ns0:propSet><ns0:objectSet>"
			"<ns0:obj type=\"Datastore\">" + vmware_xml_escape(id) + "</ns0:obj></ns0:objectSet>"
			"</ns0:specSet><ns0:options/></ns0:RetrievePropertiesEx>", 0, VMWARE_OPTION_ERROR, &error))
	{
		// The error is local and is dropped here, since the fallback below replaces the missing
		// data.
		vrl_free(error);
		goto out;
	}

	// The six steps are envelope, body, response, returnval, objects and propSet, the layout of a
	// RetrievePropertiesEx answer.
	datastore->name = vrl_xml_read_value(vmware_response(), "/*/*/*/*/*/*[local-name()='propSet']"
			"/*[local-name()='val']/*[local-name()='name']");

	/* the uuid is the last part of the datastore's path, with or without a final "/" */
	if (nullptr != (url = vrl_xml_read_value(vmware_response(), "/*/*/*/*/*/*[local-name()='propSet']"
			"/*[local-name()='val']/*[local-name()='url']")))
	{
		size_t len = strlen(url);

		if (0 != len)
		{
			char *slash;

			// The final slash is cut first, otherwise strrchr() would find it and leave an empty
			// uuid. A path ending in volumes/4f3a-01/ becomes volumes/4f3a-01 and gives 4f3a-01; a
			// text with no slash is taken whole.
			if ('/' == url[len - 1])
				url[len - 1] = '\0';

			slash = strrchr(url, '/');
			datastore->uuid = vrl_strdup(nullptr, nullptr != slash ? slash + 1 : url);
		}

		vrl_free(url);
	}
out:
	if (nullptr == datastore->name)
		datastore->name = vrl_strdup(nullptr, id);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s()", __function_name);

	return datastore;
}

// Takes over both strings without copying, so the caller must not free them. The label may be null
// when the device has none.
static vrl_vmware_dev_t *vmware_dev_create(int type, char *instance, char *label)
{
	vrl_vmware_dev_t *dev = (vrl_vmware_dev_t *)vrl_malloc(nullptr, sizeof(vrl_vmware_dev_t));

	dev->type = type;
	dev->instance = instance;
	dev->label = label;

	return dev;
}

// Ends at the device element, so that callers can add a condition in brackets directly behind it
// by joining string literals.
#define VMWARE_VM_HARDWARE_DEVICES                                                                          \
	"/*/*/*/*/*/*[local-name()='propSet'][*[local-name()='name'][text()='config.hardware']]"             \
	"/*[local-name()='val']/*[local-name()='device']"

void wmware_vm_get_nic_devices(vrl_vmware_vm_t *vm, xmlDoc *doc)
{
	const char *__function_name = "wmware_vm_get_nic_devices";
	xmlXPathObject *nodes;
	int found = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	// A network card is known by having a MAC address, whatever its device type, so a new kind of
	// adapter needs no change here.
	if (nullptr != (nodes = vmware_xml_select(doc, nullptr, VMWARE_VM_HARDWARE_DEVICES
			"[*[local-name()='macAddress']]")))
	{
		for (int i = 0; i < nodes->nodesetval->nodeNr; i++)
		{
			xmlNode *node = nodes->nodesetval->nodeTab[i];
			char *key;

			// The key becomes the device's instance, and a card without it could not be told from
			// the others, so it is passed over.
			if (nullptr == (key = vrl_xml_read_node_value(doc, node, "*[local-name()='key']")))
				continue;

			vrl_vector_ptr_append(&vm->devs, vmware_dev_create(VRL_VMWARE_DEV_TYPE_NIC, key,
					vrl_xml_read_node_value(doc, node, "*[local-name()='deviceInfo']"
					"/*[local-name()='label']")));
			found++;
		}

		xmlXPathFreeObject(nodes);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() found:%d", __function_name, found);
}

// Adds a device for each virtual disk, named by where it is attached: bus number from its
// controller, unit number from the disk itself. A disk for which one of these cannot be found is
// passed over and the others are still read.
void wmware_vm_get_disk_devices(vrl_vmware_vm_t *vm, xmlDoc *doc)
{
	const char *__function_name = "wmware_vm_get_disk_devices";
	xmlXPathObject *nodes;
	int found = 0;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	if (nullptr != (nodes = vmware_xml_select(doc, nullptr, VMWARE_VM_HARDWARE_DEVICES
			"[string(@*[local-name()='type'])='VirtualDisk']")))
	{
		for (int i = 0; i < nodes->nodesetval->nodeNr; i++)
		{
			xmlNode *node = nodes->nodesetval->nodeTab[i];
			xmlXPathObject *controllers = nullptr;
			// The pointers start as null because the jumps to next can come before they are set,
			// and the cleanup there runs for each disk. unit has no initial value, as it is always
			// assigned by the first condition.
			char *unit, *controller_key = nullptr, *bus = nullptr, *scsi = nullptr;

			if (nullptr == (unit = vrl_xml_read_node_value(doc, node, "*[local-name()='unitNumber']")) ||
					nullptr == (controller_key = vrl_xml_read_node_value(doc, node,
					"*[local-name()='controllerKey']")))
			{
				goto next;
			}

			/* the controller: the device whose key is the disk's controller key */
			if (nullptr == (controllers = vmware_xml_select(doc, nullptr, (std::string(
					VMWARE_VM_HARDWARE_DEVICES "[*[local-name()='key']/text()=") +
					vmware_xpath_literal(controller_key) + "]").c_str())))
			{
				goto next;
			}

			// Keys are expected to be unique within a virtual machine, so the first match is taken
			// as the controller.
			if (nullptr == (bus = vrl_xml_read_node_value(doc, controllers->nodesetval->nodeTab[0],
					"*[local-name()='busNumber']")))
			{
				goto next;
			}

			// The presence of this element decides the prefix, not its value. With bus 0 and unit
			// 1 the instance is scsi0:1 when the controller has it and ide0:1 when it does not.
			scsi = vrl_xml_read_node_value(doc, controllers->nodesetval->nodeTab[0],
					"*[local-name()='scsiCtlrUnitNumber']");

			vrl_vector_ptr_append(&vm->devs, vmware_dev_create(VRL_VMWARE_DEV_TYPE_DISK,
					vrl_dsprintf(nullptr, "%s%s:%s", nullptr != scsi ? "scsi" : "ide", bus, unit),
					vrl_xml_read_node_value(doc, node, "*[local-name()='deviceInfo']"
					"/*[local-name()='label']")));
			found++;
next:
			if (nullptr != controllers)
				xmlXPathFreeObject(controllers);

			vrl_free(scsi);
			vrl_free(bus);
			vrl_free(controller_key);
			vrl_free(unit);
		}

		xmlXPathFreeObject(nodes);
	}

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s() found:%d", __function_name, found);
}

// Returns null when the request fails, the answer does not parse or it has no uuid; the caller
// then leaves this virtual machine out and goes on. Otherwise the caller owns the result.
static vrl_vmware_vm_t *vmware_service_create_vm(const vmware_job_service_t *job, CURL *easyhandle,
		const char *id)
{
	const char *__function_name = "vmware_service_create_vm";
	vrl_vmware_vm_t *vm = nullptr;
	xmlDoc *doc = nullptr;
	char *error = nullptr, *uuid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() vmid:'%s'", __function_name, id);

	/* vmware_service_get_vm_data */
	if (SUCCEED != vmware_post(easyhandle, "vmware_service_get_vm_data",
			"<ns0:RetrievePropertiesEx><ns0:_this type=\"PropertyCollector\">" +
			vmware_xml_escape(vmware_service_objects(job->type)->property_collector) +
			"</ns0:_this><ns0:specSet><ns0:propSet><ns0:type>VirtualMachine</ns0:type>"
			"<ns0:pathSet>config.hardware</ns0:pathSet><ns0:pathSet>config.uuid</ns0:pathSet>"
			"<ns0:pathSet>config.instanceUuid</ns0:pathSet><ns0:pathSet>summary</ns0:pathSet>"
			"<ns0:pathSet>guest</ns0:pathSet></ns0:propSet><ns0:objectSet>"
			"<ns0:obj type=\"VirtualMachine\">" + vmware_xml_escape(id) + "</ns0:obj></ns0:objectSet>"
			"</ns0:specSet><ns0:options></ns0:options></ns0:RetrievePropertiesEx>", 1, VMWARE_OPTION_ERROR,
			&error))
	{
		vrl_free(error);
		goto out;
	}

	if (nullptr == (doc = vmware_xml_parse(vmware_response(), vmware_response_len())))
		goto out;

	// A stand-alone host's machines are identified by config.uuid, all others by
	// config.instanceUuid. The choice decides the identity under which a machine is known, so
	// changing it would make known machines look like new ones.
	if (nullptr == (uuid = vrl_xml_read_node_value(doc, nullptr, VRL_VMWARE_TYPE_STANDALONE == job->type ?
			"/*/*/*/*/*/*[local-name()='propSet'][*[local-name()='name'][text()='config.uuid']]"
			"/*[local-name()='val']" :
			"/*/*/*/*/*/*[local-name()='propSet'][*[local-name()='name'][text()='config.instanceUuid']]"
			"/*[local-name()='val']")))
	{
		goto out;
	}

	// Created only after everything that can fail, so that a non-null vm is a complete one and the
	// exit path has no half-filled structure to free.
	vm = (vrl_vmware_vm_t *)vrl_malloc(nullptr, sizeof(vrl_vmware_vm_t));
	vm->uuid = uuid;
	vm->id = vrl_strdup(nullptr, id);
	// The whole answer is kept, so later reading of details can work on it without another
	// request.
	vm->details = vrl_strdup(nullptr, vmware_response());
	vrl_vector_ptr_create(&vm->devs);

	// Both append to vm->devs, which has to be created before, and both read the parsed document,
	// so it is freed only after them.
	wmware_vm_get_nic_devices(vm, doc);
	wmware_vm_get_disk_devices(vm, doc);
out:
	if (nullptr != doc)
		xmlFreeDoc(doc);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(nullptr != vm ?
			SUCCEED : FAIL));

	return vm;
}

// Reads one hypervisor and then, with further requests, each of its datastores and virtual
// machines. It returns null when the hypervisor's own data cannot be read or has no uuid. The
// error text is dropped in that case, so the update goes on with the other hypervisors.
static vrl_vmware_hv_t *vmware_service_create_hv(const vmware_job_service_t *job, CURL *easyhandle,
		const char *id)
{
	const char *__function_name = "vmware_service_create_hv";
	static const char *const paths[] = {"name", "vm", "summary.quickStats", "summary.config",
			"summary.hardware", "parent", "datastore", "runtime.healthSystemRuntime.systemHealthInfo"};
	vrl_vmware_hv_t *hv = nullptr;
	std::vector<std::string> datastores, vms;
	std::string request;
	xmlDoc *doc = nullptr;
	char *error = nullptr, *uuid;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() hvid:'%s'", __function_name, id);

	/* vmware_service_get_hv_data */
	request = "<ns0:RetrieveProperties><ns0:_this type=\"PropertyCollector\">" +
			vmware_xml_escape(vmware_service_objects(job->type)->property_collector) +
			"</ns0:_this><ns0:specSet><ns0:propSet><ns0:type>HostSystem</ns0:type>";

	for (const char *path : paths)
		request += std::string("<ns0:pathSet>") + path + "</ns0:pathSet>";

	request += "</ns0:propSet><ns0:objectSet><ns0:obj type=\"HostSystem\">" + vmware_xml_escape(id) +
			"</ns0:obj></ns0:objectSet></ns0:specSet></ns0:RetrieveProperties>";

	if (SUCCEED != vmware_post(easyhandle, "vmware_service_get_hv_data", request, 1,
			"Cannot set cURL option %d: %s", &error))
	{
		vrl_free(error);
		goto out;
	}

	if (nullptr == (doc = vmware_xml_parse(vmware_response(), vmware_response_len())))
		goto out;

	// RetrieveProperties answers without the objects level that RetrievePropertiesEx has, so
	// propSet is the fifth step here and the sixth in the virtual machine and datastore paths.
	// Changing the kind of request means changing these paths as well.
	if (nullptr == (uuid = vrl_xml_read_node_value(doc, nullptr, "/*/*/*/*/*[local-name()='propSet']"
			"[*[local-name()='name'][text()='summary.hardware']]/*[local-name()='val']"
			"/*[local-name()='uuid']")))
	{
		goto out;
	}

	hv = (vrl_vmware_hv_t *)vrl_malloc(nullptr, sizeof(vrl_vmware_hv_t));
	hv->uuid = uuid;
	hv->id = vrl_strdup(nullptr, id);
	hv->details = vrl_strdup(nullptr, vmware_response());
	// Null when no cluster is named in the answer, as for a host outside any cluster.
	hv->clusterid = vrl_xml_read_node_value(doc, nullptr, "//*[@type='ClusterComputeResource']");
	vrl_vector_ptr_create(&hv->datastores);
	vrl_vector_ptr_create(&hv->vms);

	// The ids are collected as copies before any further request, so the loops below depend on
	// neither the document nor the buffer.
	vmware_doc_values(doc, "/*/*/*/*/*[local-name()='propSet'][*[local-name()='name'][text()='datastore']]"
			"/*[local-name()='val']/*[@type='Datastore']", datastores);
	vmware_doc_values(doc, "/*/*/*/*/*[local-name()='propSet'][*[local-name()='name'][text()='vm']]"
			"/*[local-name()='val']/*[@type='VirtualMachine']", vms);

	/* the answer buffer is reused by the requests below */
	xmlFreeDoc(doc);
	// Cleared so that the common exit does not free the document a second time.
	doc = nullptr;

	for (const std::string &datastore : datastores)
		vrl_vector_ptr_append(&hv->datastores, vmware_service_create_datastore(job, easyhandle,
				datastore.c_str()));

	for (const std::string &vmid : vms)
	{
		vrl_vmware_vm_t *vm;

		// A virtual machine that could not be read is left out, so hv->vms can hold fewer entries
		// than the hypervisor listed.
		if (nullptr != (vm = vmware_service_create_vm(job, easyhandle, vmid.c_str())))
			vrl_vector_ptr_append(&hv->vms, vm);
	}
out:
	if (nullptr != doc)
		xmlFreeDoc(doc);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(nullptr != hv ?
			SUCCEED : FAIL));

	return hv;
}

// Reads the latest events in three requests: create a collector on the service, read its
// properties, destroy it. The function succeeds only if all three do. *events is filled as soon as
// the second one succeeds, so it can be set even when FAIL is returned.
static int vmware_service_get_event_data(const vmware_job_service_t *job, CURL *easyhandle, char **events,
		char **error)
{
	const char *__function_name = "vmware_service_get_event_data";
	const vmware_service_objects_t *objects = vmware_service_objects(job->type);
	char *collector, *destroy_error = nullptr;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	/* vmware_service_get_event_session */
	if (SUCCEED != vmware_post(easyhandle, "vmware_service_get_event_session",
			"<ns0:CreateCollectorForEvents><ns0:_this type=\"EventManager\">" +
			vmware_xml_escape(objects->event_manager) + "</ns0:_this><ns0:filter/>"
			"</ns0:CreateCollectorForEvents>", 1, VMWARE_OPTION_ERROR, error))
	{
		goto out;
	}

	// The collector's id is copied out of the answer, because the two later requests both need it
	// and the buffer is overwritten in between.
	if (nullptr == (collector = vrl_xml_read_value(vmware_response(),
			"/*/*/*/*[@type='EventHistoryCollector']")))
	{
		*error = vrl_strdup(*error, "Cannot get EventHistoryCollector session.");
		goto out;
	}

	if (SUCCEED == (ret = vmware_post(easyhandle, __function_name,
			"<ns0:RetrievePropertiesEx><ns0:_this type=\"PropertyCollector\">" +
			vmware_xml_escape(objects->property_collector) + "</ns0:_this><ns0:specSet><ns0:propSet>"
			"<ns0:type>EventHistoryCollector</ns0:type><ns0:all>true</ns0:all></ns0:propSet>"
			"<ns0:objectSet><ns0:obj type=\"EventHistoryCollector\">" + vmware_xml_escape(collector) +
			"</ns0:obj><ns0:skip>false</ns0:skip></ns0:objectSet></ns0:specSet><ns0:options/>"
			"</ns0:RetrievePropertiesEx>", 1, VMWARE_OPTION_ERROR, error)))
	{
		*events = vrl_strdup(*events, vmware_response());
	}

	/* vmware_service_destroy_event_session: the collector goes whatever the events gave */
	if (SUCCEED != vmware_post(easyhandle, "vmware_service_destroy_event_session",
			"<ns0:DestroyCollector><ns0:_this type=\"EventHistoryCollector\">" + vmware_xml_escape(collector) +
			"</ns0:_this></ns0:DestroyCollector>", 1, VMWARE_OPTION_ERROR, &destroy_error))
	{
		// The first failure is the one reported. When reading the events has already failed,
		// *error keeps that text and the one from destroying the collector is freed.
		if (SUCCEED == ret)
		{
			*error = destroy_error;
			// The text now belongs to *error, and clearing the pointer keeps the vrl_free() below
			// from freeing it.
			destroy_error = nullptr;
		}

		ret = FAIL;
	}

	vrl_free(destroy_error);
	vrl_free(collector);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));

	return ret;
}

// Appends one entry for each cluster that has a name. A failed status request ends the loop with
// FAIL, and the clusters added until then stay in the vector for the caller to free.
static int vmware_service_get_cluster_list(CURL *easyhandle, vrl_vector_ptr_t *clusters, char **error)
{
	const char *__function_name = "vmware_service_get_cluster_list";
	std::vector<std::string> ids;
	char *list;
	int ret = FAIL;

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s()", __function_name);

	/* vmware_service_get_clusters */
	if (SUCCEED != vmware_post(easyhandle, "vmware_service_get_clusters", vmware_list_request(
			"<ns0:propSet><ns0:type>ClusterComputeResource</ns0:type><ns0:pathSet>name</ns0:pathSet>"
			"</ns0:propSet>"), 1, VMWARE_OPTION_ERROR, error))
	{
		goto out;
	}

	// Each status request in the loop overwrites the buffer, while the names are still looked up
	// in the list, so the list is kept as a copy.
	list = vrl_strdup(nullptr, vmware_response());
	vmware_text_values(list, "//*[@type='ClusterComputeResource']", ids);

	ret = SUCCEED;

	for (const std::string &id : ids)
	{
		vrl_vmware_cluster_t *cluster;
		char *name;

		// Finds the element whose text is this id, goes up to its parent and takes the property
		// value from there, so each id gets the name that stands beside it. The id is quoted as an
		// XPath literal because it comes from the answer.
		if (nullptr == (name = vrl_xml_read_value(list, ("//*[@type='ClusterComputeResource'][.=" +
				vmware_xpath_literal(id.c_str()) + "]/..//*[local-name()='propSet']"
				"/*[local-name()='val']").c_str())))
		{
			continue;
		}

		/* vmware_service_get_cluster_status */
		if (SUCCEED != vmware_post(easyhandle, "vmware_service_get_cluster_status",
				"<ns0:RetrievePropertiesEx><ns0:_this type=\"PropertyCollector\">propertyCollector"
				"</ns0:_this><ns0:specSet><ns0:propSet><ns0:type>ClusterComputeResource</ns0:type>"
				"<ns0:all>false</ns0:all><ns0:pathSet>summary</ns0:pathSet></ns0:propSet>"
				"<ns0:objectSet><ns0:obj type=\"ClusterComputeResource\">" + vmware_xml_escape(id.c_str()) +
				"</ns0:obj></ns0:objectSet></ns0:specSet><ns0:options></ns0:options>"
				"</ns0:RetrievePropertiesEx>", 1, VMWARE_OPTION_ERROR, error))
		{
			vrl_free(name);
			ret = FAIL;
			break;
		}

		cluster = (vrl_vmware_cluster_t *)vrl_malloc(nullptr, sizeof(vrl_vmware_cluster_t));
		cluster->id = vrl_strdup(nullptr, id.c_str());
		// The name changes owner here without a copy, so it is freed only on the failure path
		// above.
		cluster->name = name;
		cluster->status = vrl_strdup(nullptr, vmware_response());
		vrl_vector_ptr_append(clusters, cluster);
	}

	vrl_free(list);
out:
	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s found:%d", __function_name, vrl_result_string(ret),
			clusters->values_num);

	return ret;
}

/* the counter table and the contents, stored in the service in one critical section */
static int vmware_service_get_first_data(vrl_vmware_service_t *service, const vmware_job_service_t *job,
		CURL *easyhandle, char **error)
{
	vrl_vector_ptr_t counters;
	char *contents = nullptr;
	int ret;

	// Both requests are finished before the lock is taken, so a slow service does not hold up
	// other users of the cache. The counters wait in this local vector meanwhile.
	vrl_vector_ptr_create(&counters);

	if (SUCCEED == (ret = vmware_service_get_perf_counters(job->type, easyhandle, &counters, error)) &&
			SUCCEED == (ret = vmware_service_get_contents(easyhandle, &contents, error)))
	{
		vrl_vmware_lock();

		// A non-null contents is what marks the first data as loaded for vmware_service_update().
		// It is set only after both requests succeeded, so a failure in either makes the next
		// update try both again.
		service->contents = vmware_shared_strdup(contents);

		for (int i = 0; i < counters.values_num; i++)
		{
			vrl_vmware_counter_t *counter = (vrl_vmware_counter_t *)counters.values[i], shared;

			shared.path = counter->path;

			// A path already in the table is skipped before anything is copied, so the first id of
			// a path stays and no shared memory is spent on the repeated one.
			if (nullptr != vrl_hashset_search(&service->counters, &shared))
				continue;

			// For the search the local path was enough. The stored entry outlives the counters
			// vector, which is freed below, and so needs its own copy in shared memory.
			shared.path = vmware_shared_strdup(counter->path);
			shared.id = counter->id;
			vrl_hashset_insert(&service->counters, &shared, sizeof(shared));
		}

		vrl_vmware_unlock();
	}

	vrl_free(contents);
	vrl_vector_ptr_clear_ext(&counters, (vrl_ptr_free_func_t)vmware_counter_free);
	vrl_vector_ptr_destroy(&counters);

	return ret;
}

// Must be called with the VMware lock held and returns with it released. The lock is given up
// during the requests and taken again to store the result. Failures are not returned: they show in
// the service's state and in the published data.
void vmware_service_update(vrl_vmware_service_t *service)
{
	const char *__function_name = "vmware_service_update";
	vmware_job_service_t job;
	vrl_vmware_data_t data;
	std::vector<std::string> hvs;
	struct curl_slist *headers = nullptr;
	CURL *easyhandle;
	CURLcode err;
	int option, first_data, ret = FAIL;

	/* the texts identifying a service never change while a job holds it */
	job.url = service->url;
	job.username = service->username;
	job.password = service->password;
	job.type = service->type;
	/* the counter table and contents come with the first update that reaches the
	 * service, not only with the first update tried */
	first_data = (nullptr == service->contents);

	vrl_vmware_unlock();

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "In %s() %s@%s", __function_name, job.username.c_str(), job.url.c_str());

	vmware_data_init(&data);

	if (nullptr == (easyhandle = vmware_curl_init(&headers, &option, &err)))
	{
		// err was set only if an option was refused, so option has to be looked at before err is
		// used.
		if (0 == option)
			vorlan_log(VRL_LOG_LEVEL_WARNING, "Cannot initialize cURL library");
		else
			vorlan_log(VRL_LOG_LEVEL_WARNING, "Cannot set cURL option %d: %s", option, curl_easy_strerror(err));

		goto clean;
	}

	// This comes before all other requests: it sets the handle up, opens the session and fills in
	// job.type, on which the object names and the steps below depend.
	if (SUCCEED != vmware_service_authenticate(service, &job, easyhandle, &data.error))
		goto clean;

	if (0 != first_data && SUCCEED != vmware_service_get_first_data(service, &job, easyhandle, &data.error))
		goto clean;

	if (SUCCEED != vmware_service_get_hv_list(&job, easyhandle, hvs, &data.error))
		goto clean;

	for (const std::string &id : hvs)
	{
		vrl_vmware_hv_t *hv;

		// A hypervisor that cannot be read is left out without failing the update, unlike a
		// failure in the list, event or cluster requests, which ends it.
		if (nullptr != (hv = vmware_service_create_hv(&job, easyhandle, id.c_str())))
			vrl_vector_ptr_append(&data.hvs, hv);
	}

	if (SUCCEED != vmware_service_get_event_data(&job, easyhandle, &data.events, &data.error))
		goto clean;

	if (VRL_VMWARE_TYPE_VCENTER == job.type &&
			SUCCEED != vmware_service_get_cluster_list(easyhandle, &data.clusters, &data.error))
	{
		goto clean;
	}

	ret = SUCCEED;
clean:
	// Reached on success and failure alike. The connection is closed before the lock is taken, so
	// no network work is done while holding it.
	vmware_curl_clean(easyhandle, headers);

	vrl_vmware_lock();

	// The old state bits and the updating mark are cleared and the new state is set in a single
	// assignment; bits outside these two masks are kept. State, data and check time change under
	// one lock, so a reader never sees the new state with the old data.
	service->state = (service->state & ~(VRL_VMWARE_STATE_MASK | VRL_VMWARE_STATE_UPDATING)) |
			(SUCCEED == ret ? VRL_VMWARE_STATE_READY : VRL_VMWARE_STATE_FAILED);
	vmware_service_publish_data(service, &data);
	service->lastcheck = vmware_time();
	vmware_service_update_perf_entities(service);

	vrl_vmware_unlock();

	// Runs after the lock is released, as it works on the job's own data and need not hold up
	// others.
	vmware_data_clean(&data);

	vorlan_log(VRL_LOG_LEVEL_DEBUG, "End of %s():%s", __function_name, vrl_result_string(ret));
}
