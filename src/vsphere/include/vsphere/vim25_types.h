// The classes of the generated vim25 binding: ns1__<vim25 type> with their
// members and enums, soap_new_<type> and the client calls
// soap_call___ns1__<operation>. Sources that need the serializers
// (soap_read_*, soap_get_*, soap_put_*, the built-in types' soap_new_*)
// include vsphere/vim25.h instead; this header keeps the rest of them from
// compiling those declarations.
#pragma once

#include "soapStub.h"  // IWYU pragma: export
