// Forced answers of COM and WMI steps (winsys::testing::FailWmiStep).
#pragma once

#include "winsys/base.h"

namespace winsys {

// True (with the answer in *hr) when the next call of `step` is forced.
bool WmiStepFails(const char* step, HRESULT* hr);

}  // namespace winsys
