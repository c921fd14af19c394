// Test hooks of the service area. Not for programs.
#pragma once

#include <string>
#include <vector>

#include "winsys/service.h"

namespace winsys::testing {

// The names of the Service Control Manager functions called since the last
// reset, in order ("OpenSCManagerW", "QueryServiceStatusEx" ...).
std::vector<std::string> ServiceCalls();
void ClearServiceCalls();

// Every FilterLoad and FilterUnload with the filter name and the HRESULT.
struct FilterCall {
    std::string function;
    std::u16string filter;
    HRESULT result;
};
std::vector<FilterCall> FilterCalls();

// Whether a filter is loaded now.
bool FilterLoaded(const std::u16string& filter);

}  // namespace winsys::testing
