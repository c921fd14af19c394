// Making the layer object and the late-bound table again (for tests that
// change the machine's Windows family or remove exports).
#pragma once

namespace Windows {

void ReinitializeApiLayer();

}  // namespace Windows
