// The message tables behind FormatMessage.
#pragma once

#include "winsys/base.h"

namespace winsys {

// The English text of a system code (without the final "\r\n"), or null.
const char16_t* SystemMessageText(DWORD code);
// The text of an NTSTATUS value from ntdll.dll's table, or null.
const char16_t* NtStatusMessageText(DWORD code);

}  // namespace winsys
