// Security descriptors of keys: kept as self-relative bytes, split into
// their parts to merge a RegSetKeySecurity change or to answer a
// RegGetKeySecurity for some parts only.
#pragma once

#include "registry/store.h"

namespace winsys::reg {

struct DescriptorParts {
    WORD control = 0;  // without SE_SELF_RELATIVE
    Bytes owner, group, sacl, dacl;
};

// Reads an absolute or self-relative descriptor given by a caller.
// Returns false for one that is not a revision 1 descriptor.
bool ParseDescriptor(const void* sd, DescriptorParts* parts);
// Reads stored self-relative bytes (bounds checked).
bool ParseStoredDescriptor(const Bytes& sd, DescriptorParts* parts);
Bytes MakeSelfRelative(const DescriptorParts& parts);

// The descriptor reported for a key that has none of its own: owner
// Administrators, group SYSTEM and a null DACL (everyone has full access,
// which is what the store enforces until the security area takes part).
Bytes DefaultKeyDescriptor();

}  // namespace winsys::reg
