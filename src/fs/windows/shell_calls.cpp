// The process-wide shell state and the guarded calls into shell objects.
#include "windows/shell_calls.h"

#include <cstring>
#include <mutex>

#include "fs/file_errors.h"

namespace shell_calls {
namespace {

// The state made by the set-up. It lasts as long as the process and is
// never torn down: the window thread of the shell's change notifications
// binds folders through the desktop until the process ends, also while the
// main thread runs the destructors of static objects.
struct State {
    bool done = false;
    Entries entries;
    IMalloc* allocator = nullptr;
    IShellFolder* desktop = nullptr;
    HMODULE strings = nullptr;
    HMODULE shell32 = nullptr;
};

State& TheState() {
    static State* state = new State;
    return *state;
}

std::mutex& SetUpLock() {
    static std::mutex lock;
    return lock;
}

// The name may also be an ordinal made with MAKEINTRESOURCEA. A missing module or export gives
// null.
template <class Fn>
Fn Entry(HMODULE module, LPCSTR name) {
    return module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
}

// Retries a call that failed because COM was not initialised on the
// calling thread inside a temporary apartment.
template <class F>
HRESULT WithComRetry(F&& call) {
    HRESULT hr = Guarded(call);
    if (hr == CO_E_NOTINITIALIZED) {
        const HRESULT init = CoInitialize(nullptr);
        hr = Guarded(call);
        // Only an initialisation that succeeded is undone. If the thread already has an apartment
        // of another kind, CoInitialize fails and there is nothing to balance.
        if (SUCCEEDED(init)) CoUninitialize();
    }
    return hr;
}

// Copied bytewise because an item can start at an odd address.
std::uint16_t ItemSize(const unsigned char* p) {
    std::uint16_t cb;
    std::memcpy(&cb, p, sizeof cb);
    return cb;
}

}  // namespace

// Fills the shared state once, under the lock. Parts that could not be obtained stay null and are
// not tried again, so users of the state must cope with null.
bool SetUp() {
    std::lock_guard<std::mutex> lock(SetUpLock());
    State& s = TheState();
    if (s.done) return true;

    // The set-up runs as the process, not as a user the thread impersonates.
    HANDLE token = nullptr;
    // This fails when the thread impersonates nobody; then there is no identity to drop or to
    // restore.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE,
                         TRUE, &token))
        token = nullptr;
    if (token) RevertToSelf();

    s.strings = LoadLibraryA("shfolder");
    s.shell32 = LoadLibraryA("shell32");
    // Exports asked for by ordinal or name may be absent. ListsEqual, for one, has its own
    // comparison for that case.
    s.entries.isEqual = Entry<ILIsEqualFn>(s.shell32, MAKEINTRESOURCEA(21));
    s.entries.changeNotifyRegister = Entry<RegisterFn>(s.shell32, MAKEINTRESOURCEA(2));
    s.entries.changeNotifyDeregister = Entry<DeregisterFn>(s.shell32, MAKEINTRESOURCEA(4));
    s.entries.notificationLock = Entry<LockFn>(s.shell32, "SHChangeNotification_Lock");
    s.entries.notificationUnlock = Entry<UnlockFn>(s.shell32, "SHChangeNotification_Unlock");
    // COM must be ready on this thread before the shell objects below are requested. If the thread
    // already has an apartment, that one is used.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!s.allocator && FAILED(SHGetMalloc(&s.allocator))) s.allocator = nullptr;
    if (!s.desktop && FAILED(SHGetDesktopFolder(&s.desktop))) s.desktop = nullptr;
    s.done = true;

    bool restored = true;
    if (token) {
        // A thread that cannot go back to its user must not go on as the
        // process: the caller gets no desktop and sees the failure.
        restored = SetThreadToken(nullptr, token) != FALSE;
        CloseHandle(token);
    }
    return restored;
}

// This and the next three functions take no lock, so SetUp must have returned before they are
// called. Without it they give null entries and pointers.
const Entries& ShellEntries() {
    return TheState().entries;
}

// The pointer is lent without a reference of its own. A caller that released it would take away
// the one the state holds.
IShellFolder* Desktop() {
    return TheState().desktop;
}

IMalloc* Allocator() {
    return TheState().allocator;
}

HMODULE StringModule() {
    return TheState().strings;
}

// Finds the language of the shell from the version resource of shell32, once per process. It also
// works without SetUp, as it loads the module itself if need be.
LANGID ShellLanguage() {
    static const LANGID language = [] {
        LANGID found = 0;
        HMODULE shell32 = TheState().shell32 ? TheState().shell32 : LoadLibraryA("shell32");
        if (shell32)
            EnumResourceLanguagesW(
                shell32, RT_VERSION, MAKEINTRESOURCEW(1),
                [](HMODULE, LPCWSTR, LPCWSTR, WORD lang, LONG_PTR param) -> BOOL {
                    *reinterpret_cast<LANGID*>(param) = lang;
                    // Ends the enumeration at the first language found.
                    return FALSE;
                },
                reinterpret_cast<LONG_PTR>(&found));
        return found ? found : GetSystemDefaultLangID();
    }();
    return language;
}

// Adds up the items, each of which starts with a 16-bit size that counts itself, until a size of
// zero. The 2 bytes of that terminator are included: items of 20 and 30 bytes give 52. There is no
// bound, so the list must be well formed; BoundedListBytes is for data of a known size.
std::size_t ListBytes(const void* list) {
    if (list == nullptr) return 0;
    const auto* p = static_cast<const unsigned char*>(list);
    std::size_t n = 0;
    for (std::uint16_t cb; (cb = ItemSize(p + n)) != 0;) n += cb;
    return n + 2;
}

// Returns 0 unless a terminator is found within size. An 8-byte item and its terminator give 10
// when size is 10, but 0 when size is 9.
std::size_t BoundedListBytes(const void* data, std::size_t size) {
    if (data == nullptr) return 0;
    const auto* p = static_cast<const unsigned char*>(data);
    std::size_t n = 0;
    while (n + 2 <= size) {
        const std::uint16_t cb = ItemSize(p + n);
        if (cb == 0) return n + 2;
        // An item of 1 byte could not hold its own size field, and a larger one than the rest
        // would lead past the end.
        if (cb < 2 || cb > size - n) return 0;
        n += cb;
    }
    return 0;
}

// Null equals only null, not an empty list. Without the shell's comparison the bytes decide, and
// the lengths are compared first so that memcmp stays inside both lists.
bool ListsEqual(const void* a, const void* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (ILIsEqualFn isEqual = ShellEntries().isEqual)
        return isEqual(static_cast<PCIDLIST_ABSOLUTE>(a), static_cast<PCIDLIST_ABSOLUTE>(b)) !=
               FALSE;
    const std::size_t n = ListBytes(a);
    return n == ListBytes(b) && std::memcmp(a, b, n) == 0;
}

// A null list gives an empty one of two zero bytes, so null is returned only when memory runs out.
// The copy is freed with FreeList, which chooses the allocator in the same way.
void* CloneList(const void* list) {
    const std::size_t n = list ? ListBytes(list) : 2;
    void* copy = Allocator() ? Allocator()->Alloc(n) : CoTaskMemAlloc(n);
    if (copy == nullptr) return nullptr;
    if (list)
        std::memcpy(copy, list, n);
    else
        std::memset(copy, 0, n);
    return copy;
}

void FreeList(void* list) {
    if (list == nullptr) return;
    if (Allocator())
        Allocator()->Free(list);
    else
        CoTaskMemFree(list);
}

// On success the caller owns a reference in every case. A null or empty list means the folder
// itself, which is why AddRef is called on it.
HRESULT BindToFolder(IShellFolder* folder, const void* list, IShellFolder** out) {
    *out = nullptr;
    if (folder == nullptr) return E_POINTER;
    if (list == nullptr || ListBytes(list) == 2) {
        Guarded([&] { return static_cast<HRESULT>(folder->AddRef()); });
        *out = folder;
        return S_OK;
    }
    const HRESULT hr = WithComRetry([&] {
        return folder->BindToObject(static_cast<PCUIDLIST_RELATIVE>(list), nullptr,
                                    IID_IShellFolder, reinterpret_cast<void**>(out));
    });
    // A folder may report success without giving an object. That becomes an error, so a caller can
    // use the pointer after any success.
    if (FAILED(hr) || *out == nullptr) {
        *out = nullptr;
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return hr;
}

HRESULT EnumFolder(IShellFolder* folder, DWORD flags, IEnumIDList** out) {
    *out = nullptr;
    if (folder == nullptr) return E_POINTER;
    // No owner window is given, so the folder has none for asking the user anything.
    const HRESULT hr = WithComRetry([&] { return folder->EnumObjects(nullptr, flags, out); });
    if (FAILED(hr) || *out == nullptr) {
        *out = nullptr;
        // S_FALSE without an enumerator: the folder has nothing to show.
        return FAILED(hr) ? hr : E_FAIL;
    }
    return hr;
}

// Consumes a wide string: it is freed and its pointer cleared, so a second call on the same name
// gives an empty text. The item is needed only for the offset form.
std::u16string StrRetToString(STRRET* name, const void* item) {
    std::u16string text;
    if (name == nullptr) return text;
    const char* ansi = nullptr;
    int ansiLength = -1;
    switch (name->uType) {
        case STRRET_WSTR:
            if (name->pOleStr) {
                text = name->pOleStr;
                FreeList(name->pOleStr);
                name->pOleStr = nullptr;
            }
            return text;
        case STRRET_OFFSET: {
            // The text lies inside the item: never read past its end.
            const std::size_t bytes = ListBytes(item);
            // A null item has 0 bytes, so every offset is refused for it.
            if (item == nullptr || name->uOffset >= bytes) return text;
            ansi = static_cast<const char*>(item) + name->uOffset;
            ansiLength = static_cast<int>(strnlen(ansi, bytes - name->uOffset));
            break;
        }
        case STRRET_CSTR:
            ansi = name->cStr;
            ansiLength = static_cast<int>(strnlen(ansi, sizeof name->cStr));
            break;
        default:
            return text;
    }
    char16_t buffer[MAX_PATH];
    // An explicit length means that no terminator is written, so the result is assigned by count.
    // Empty text, or text that does not fit, returns 0 and gives an empty string.
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi, ansiLength, buffer, MAX_PATH - 1);
    if (n < 1) return text;
    text.assign(buffer, static_cast<std::size_t>(n));
    return text;
}

Common::Error MakeFileErrorFromHResult(const Common::ErrorLocation& location,
                                       std::uint32_t defaultCode, HRESULT hr) {
    std::uint32_t code = defaultCode;
    const char16_t* message = FileErrors::Message(defaultCode);
    const auto u = static_cast<std::uint32_t>(hr);
    // The upper half 0x8007 marks a wrapped Win32 error whose number is in the lower half:
    // 0x80070005 is mapped as error 5. Other results keep the default code and message. The value
    // was made unsigned because shifting a negative one would not give 0x8007.
    if ((u >> 16) == 0x8007u) MapWindowsFileError(u & 0xFFFFu, code, message);
    Common::Error e = Common::Error::ErrorWithText(location, code, message);
    e.AddHResult(hr);
    return e;
}

}  // namespace shell_calls
