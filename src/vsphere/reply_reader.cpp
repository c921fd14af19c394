/*
 * Parses raw bytes as a RetrievePropertiesEx reply with gSOAP and reports either object and
 * property counts or a fault number.
 */
#include "vsphere/reply_reader.h"

#include <sstream>

#include "vsphere/vim25_types.h"
#include "vsphere/vix_faults.h"
#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

ReplyReadResult ReadPropertiesReply(const char* bytes, std::size_t size) {
    ReplyReadResult result;
    soap* s = soap_new1(SOAP_C_UTFSTRING);
    if (!s) return result;
    ConfigureReplyBounds(s);
    std::istringstream in(std::string(bytes, size));
    s->is = &in;
    _ns1__RetrievePropertiesExResponse response;
    if (soap_recv___ns1__RetrievePropertiesEx(s, response) == SOAP_OK) {
        result.ok = true;
        if (response.returnval) {
            result.objects = response.returnval->objects.size();
            for (const ns1__ObjectContent* oc : response.returnval->objects)
                if (oc) result.properties += oc->propSet.size();
        }
    } else {
        result.faultNumber = GetSoapFaultTypeId(s);
    }
    // The decoded objects belong to the soap context, so the counts are taken before this point;
    // soap_destroy and soap_end release them, and soap_free comes last because both need the
    // context.
    soap_destroy(s);
    soap_end(s);
    soap_free(s);
    return result;
}

}  // namespace NimbrelRaw
