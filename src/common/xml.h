// Extraction of one element's text from a flat XML document, as the old XML record of
// senders carries it (common/comms, the agent XML record parser).
#pragma once

/* results shorter than this come back in a process-wide static buffer */
#define VRL_XML_STATIC_BUFFER_SIZE 16384

/* The text between the first <tag> and the first </tag> of the document in *data: SUCCEED,
 * or FAIL when either is missing or the closing one comes first.  Release it with
 * xml_free_data_dyn(), which knows whether it lies in the static buffer. */
int xml_get_data_dyn(const char *xml, const char *tag, char **data);
void xml_free_data_dyn(char **data);
