// Calls into shell objects and the process-wide shell state shared by the
// shell namespace directory and its change notification.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "winsys/windows.h"

namespace shell_calls {

// Runs a call into a shell object; a structured exception raised inside it
// becomes the call's result (its exception code as an HRESULT), so a
// failing shell extension gives a failed call instead of ending the process.
template <class F>
HRESULT Guarded(F&& call) {
    try {
        return call();
    } catch (const winsys::structured_exception& e) {
        return static_cast<HRESULT>(e.code);
    }
}

using ILIsEqualFn = BOOL(WINAPI*)(PCIDLIST_ABSOLUTE, PCIDLIST_ABSOLUTE);
using RegisterFn = ULONG(WINAPI*)(HWND, int, LONG, UINT, int, const SHChangeNotifyEntry*);
using DeregisterFn = BOOL(WINAPI*)(ULONG);
using LockFn = HANDLE(WINAPI*)(HANDLE, DWORD, PIDLIST_ABSOLUTE**, LONG*);
using UnlockFn = BOOL(WINAPI*)(HANDLE);

// The shell32 entry points looked up by the set-up of OpenShellRoot; any
// of them may be null.
struct Entries {
    ILIsEqualFn isEqual = nullptr;
    RegisterFn changeNotifyRegister = nullptr;
    DeregisterFn changeNotifyDeregister = nullptr;
    LockFn notificationLock = nullptr;
    UnlockFn notificationUnlock = nullptr;
};

// Made once by the first OpenShellRoot; empty before.
const Entries& ShellEntries();
// The process's desktop folder and shell allocator (no new reference);
// null before the set-up or when the shell is missing.
IShellFolder* Desktop();
IMalloc* Allocator();

// The bytes of an item list, its terminator included.
std::size_t ListBytes(const void* list);
// Whether two absolute lists name the same item (shell32's equality when
// present, else byte equality).
bool ListsEqual(const void* a, const void* b);

// BindToObject of `list` (relative to `folder`) as an IShellFolder, under
// the guard and repeated inside CoInitialize when COM is not initialised
// on the thread; an empty list gives a new reference to `folder` itself.
HRESULT BindToFolder(IShellFolder* folder, const void* list, IShellFolder** out);

// EnumObjects of `folder` with `flags`, under the guard and repeated inside
// CoInitialize as BindToFolder.
HRESULT EnumFolder(IShellFolder* folder, DWORD flags, IEnumIDList** out);

// Runs the process's shell set-up on the first call (later calls do
// nothing): the calling thread's impersonation is dropped for it, the
// shell32 entry points are looked up, COM is initialised multithreaded and
// the allocator and desktop are made. False when the thread's
// impersonation could not be put back afterwards (the set-up still counts
// as done).
bool SetUp();
// The module of the shell's folder-name strings ("shfolder"), or null.
HMODULE StringModule();
// The language of shell32's version resource (found once), else the
// system's default language.
LANGID ShellLanguage();

// A copy of an item list made with the shell allocator, or null.
void* CloneList(const void* list);
// Frees a list from the shell allocator (null is allowed).
void FreeList(void* list);
// The bytes of a well-formed list that lies within `size` bytes at `data`,
// its terminator included; 0 when it is malformed or runs past them.
std::size_t BoundedListBytes(const void* data, std::size_t size);

// The text of a display-name result of the item `item` (the wide form's
// buffer is freed with the shell allocator).
std::u16string StrRetToString(STRRET* name, const void* item);

// The error of a failed shell call: a Win32-facility HRESULT is mapped like
// a Windows error, any other gets `defaultCode`; the HRESULT is the cause.
Common::Error MakeFileErrorFromHResult(const Common::ErrorLocation& location,
                                       std::uint32_t defaultCode, HRESULT hr);

}  // namespace shell_calls
