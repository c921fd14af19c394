// The generated vim25 binding (soapcpp2 over the header of tools/vim25gen):
// classes ns1__<vim25 type> deriving from xsd__anyType, and the client
// functions soap_call___ns1__<operation>.
#pragma once

#include "soapH.h"  // IWYU pragma: export
