// Test control of the directory object picker: what the user does in the
// next dialog, and what the program asked for when it set the picker up.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "winsys/objsel.h"

namespace winsys::testing {

struct PickedObject {
    std::u16string name;
    std::u16string adsPath;  // "WinNT://MACHINE/user" or "LDAP://..."
    std::u16string objectClass = u"user";
    std::u16string upn;
    ULONG scopeType = DSOP_SCOPE_TYPE_TARGET_COMPUTER;
};

// What the next InvokeDialog answers (used once). Without a script the
// user cancels. A claimed count other than the objects' number, or a block
// cut short, give a malformed DS_SELECTION_LIST as a faulty picker would.
struct ObjectPickerScript {
    bool cancel = false;
    std::vector<PickedObject> objects;
    std::optional<ULONG> claimedCount;
    std::optional<std::size_t> blockSize;
};
void ScriptObjectPicker(const ObjectPickerScript& script);

// Each successful Initialize: the target computer (empty for the local
// one), the options and the scope types in order.
struct ObjectPickerInit {
    std::u16string targetComputer;
    ULONG options = 0;
    std::vector<ULONG> scopeTypes;
};
std::vector<ObjectPickerInit> ObjectPickerInits();
// How many InvokeDialog calls showed the dialog.
int ObjectPickerDialogs();

}  // namespace winsys::testing
