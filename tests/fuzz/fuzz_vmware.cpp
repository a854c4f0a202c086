// Fuzz target of the readers of vSphere SOAP answers: the input is an answer body as a
// service sends it.  The first byte chooses the reader: the SOAP fault check of every
// answer, the event log's reader (the lastlogsize from the second byte), the network
// and disk devices of a virtual machine's answer, the values the item checks read from
// the answers kept in the cache, and the literal that quotes a text into an expression
// (the text, put into a document, must be found by the expression made with it).
#include "common/common.h"
#include "vmware/checks_simple_vmware.h"
#include "vmware/vmware_local.h"

#include <cstdint>
#include <string>

static const char *const check_xpaths[] = {
	"/*/*/*/*/*[local-name()='propSet'][*[local-name()='name'][text()='summary.config']]/*[local-name()='val']"
			"/*[local-name()='name']",
	"/*/*/*/*/*/*[local-name()='propSet'][*[local-name()='name'][text()='summary']]/*[local-name()='val']"
			"/*[local-name()='quickStats']/*[local-name()='balloonedMemory']",
	"//*[local-name()='val']/*[local-name()='overallStatus']",
	"//*[@type='HostSystem']",
	"//*[local-name()='disk']/*[local-name()='diskPath']",
	"/*/*/*/*/*[local-name()='about']/*[local-name()='version']",
};

static void free_results(vrl_vector_ptr_t *results)
{
	for (int i = 0; i < results->values_num; i++)
	{
		free_result((vrl_result_t *)results->values[i]);
		vrl_free(results->values[i]);
	}

	vrl_vector_ptr_destroy(results);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	vrl_log_level = VRL_LOG_LEVEL_NONE;

	if (2 > size)
		return 0;

	unsigned char mode = data[0], arg = data[1];
	std::string text((const char *)data + 2, size - 2);

	text = text.c_str();

	switch (mode % 5)
	{
		case 0:
		{
			char *error = nullptr;

			vmware_check_fault(text.c_str(), &error);
			vrl_free(error);
			break;
		}
		case 1:
		{
			vrl_vector_ptr_t results;
			vrl_result_t result;

			vrl_vector_ptr_create(&results);
			init_result(&result);
			vmware_get_events(text.c_str(), arg, 0 == arg % 2 ? VRL_VALUE_TYPE_LOG : VRL_VALUE_TYPE_STR,
					0, &result, &results);
			free_result(&result);
			free_results(&results);
			break;
		}
		case 2:
		{
			xmlDoc *doc;

			if (nullptr == (doc = vmware_xml_parse(text.c_str(), text.size())))
				break;

			vrl_vmware_vm_t *vm = (vrl_vmware_vm_t *)vrl_malloc(nullptr, sizeof(vrl_vmware_vm_t));

			vm->uuid = vrl_strdup(nullptr, "uuid");
			vm->id = vrl_strdup(nullptr, "vm-1");
			vm->details = nullptr;
			vrl_vector_ptr_create(&vm->devs);
			wmware_vm_get_nic_devices(vm, doc);
			wmware_vm_get_disk_devices(vm, doc);

			for (int i = 0; i < vm->devs.values_num; i++)
				vmware_dev_free((vrl_vmware_dev_t *)vm->devs.values[i]);

			vm->devs.values_num = 0;
			vmware_vm_free(vm);
			xmlFreeDoc(doc);
			break;
		}
		case 3:
		{
			vrl_vector_str_t values;

			char *value = vrl_xml_read_value(text.c_str(), check_xpaths[arg % ARRSIZE(check_xpaths)]);

			vrl_free(value);
			vrl_vector_str_create(&values);
			vrl_xml_read_values(text.c_str(), check_xpaths[arg % ARRSIZE(check_xpaths)], &values);
			vrl_vector_str_clear_ext(&values, vrl_ptr_free);
			vrl_vector_str_destroy(&values);
			break;
		}
		default:
		{
			/* a text of printable characters, quotes of both kinds among them */
			for (unsigned char c : text)
			{
				if (0x20 > c || 0x7e < c)
					return 0;
			}

			if (text.empty())
				break;

			std::string doc = "<a><b>" + vmware_xml_escape(text.c_str()) + "</b></a>";
			std::string xpath = "//*[local-name()='b'][.=" + vmware_xpath_literal(text.c_str()) + "]";

			if (SUCCEED != vrl_xml_node_exists(doc.c_str(), xpath.c_str()))
				__builtin_trap();
		}
	}

	return 0;
}
