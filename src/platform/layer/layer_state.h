// Making the layer object and the late-bound table again (for tests that
// change the machine's Windows family or remove exports).
#pragma once

namespace Windows {

void ReinitializeApiLayer();

class LayerNT;
// Puts `layer` (owned by the caller, alive until the next reinitialisation)
// in place of the process's layer object.
void ReplaceApiLayer(LayerNT* layer);

}  // namespace Windows
