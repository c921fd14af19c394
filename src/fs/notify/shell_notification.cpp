// Change notification of the shell namespace directories.
//
// Every sink has one registration with a window message id of its own
// (1024 and up, the lowest free one); each directory watched for the sink
// registers its folder with the shell under that id. The shell posts its
// change messages to one hidden window, which lives on a thread of its own
// for the life of the process. Its window procedure notes the changed folder
// in the registration's pending list (once: while an entry is pending or
// dispatched, further changes of that folder are dropped) and hands every
// new entry to the sink as a temporary directory of that folder. The entry
// stays dispatched until RenewNotification on a directory of that folder
// removes it.
//
// One critical section guards the registrations, their pending lists and
// use counts, and the making of the hidden window. It is never held while a
// sink runs (or is released), nor while a folder is bound.
#include "notify/shell_notification.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fs/file_errors.h"
#include "windows/shell_calls.h"
#include "winsys/crt.h"
#include "winsys/module.h"
#include "winsys/sync.h"

WI_SOURCE_FILE("core/file/windows/win32_shell_notify");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

// A changed folder of a registration: its absolute item list (terminator
// included) follows the header in the same block.
struct shell_pending_entry {
    shell_pending_entry* next;
    bool dispatched;
    std::size_t bytes;

    unsigned char* List() { return reinterpret_cast<unsigned char*>(this + 1); }
};

struct shell_registration {
    UINT message = 0;
    change_sink* sink = nullptr;  // one reference
    shell_pending_entry* pending = nullptr;
    std::uint32_t uses = 0;  // directories that use the registration
    shell_registration* next = nullptr;
    // A change could not be noted (no memory); the sink is told once.
    bool lost = false;
};

namespace {

constexpr UINT kFirstMessage = WM_USER;
constexpr char kClassName[] = "ShellNotificationProxy";
constexpr LONG kInterruptFlag = static_cast<LONG>(0x80000000u);

struct notification_state {
    notification_state() { InitializeCriticalSection(&lock); }

    CRITICAL_SECTION lock;
    shell_registration* registrations = nullptr;  // sorted by message id
    UINT highest = 0;                             // the highest message id given out
    HWND window = nullptr;
    ATOM atom = 0;
    HANDLE thread = nullptr;
    bool dispatching = false;
};

// Made when the program starts and never torn down: the window thread may
// still run while the process ends.
notification_state g_state;

std::atomic<unsigned> g_failEntries{0};

void Lock() {
    EnterCriticalSection(&g_state.lock);
}
void Unlock() {
    LeaveCriticalSection(&g_state.lock);
}

void FreeEntries(shell_pending_entry* entry) {
    while (entry) {
        shell_pending_entry* next = entry->next;
        std::free(entry);
        entry = next;
    }
}

// Drops one use of `reg`; the last one removes it. Returns the sink whose
// reference the caller releases once the lock is no longer held, or null.
change_sink* DropUse(shell_registration* reg) {
    if (--reg->uses != 0) return nullptr;
    for (shell_registration** link = &g_state.registrations; *link; link = &(*link)->next) {
        if (*link == reg) {
            *link = reg->next;
            break;
        }
    }
    FreeEntries(reg->pending);
    change_sink* sink = reg->sink;
    delete reg;
    return sink;
}

void ReleaseSink(change_sink* sink) {
    if (sink) sink->Release();
}

shell_registration* FindBySink(change_sink* sink) {
    for (shell_registration* reg = g_state.registrations; reg; reg = reg->next)
        if (reg->sink == sink) return reg;
    return nullptr;
}

shell_registration* FindByMessage(UINT message) {
    for (shell_registration* reg = g_state.registrations; reg; reg = reg->next)
        if (reg->message == message) return reg;
    return nullptr;
}

// A new registration for `sink` under the lowest free message id, or null.
shell_registration* AddRegistration(change_sink* sink) {
    UINT id = kFirstMessage;
    shell_registration** link = &g_state.registrations;
    while (*link && (*link)->message == id) {
        ++id;
        link = &(*link)->next;
    }
    auto* reg = new (std::nothrow) shell_registration;
    if (!reg) return nullptr;
    reg->message = id;
    reg->sink = sink;
    sink->AddRef();
    reg->next = *link;
    *link = reg;
    if (!reg->next && id > g_state.highest) g_state.highest = id;
    return reg;
}

unsigned WINAPI WindowThread(void* argument) {
    HANDLE ready = static_cast<HANDLE>(argument);
    HINSTANCE module = GetModuleHandleA(nullptr);
    if (!g_state.atom) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &shell_notification::WindowProc;
        wc.hInstance = module;
        wc.lpszClassName = kClassName;
        g_state.atom = RegisterClassExA(&wc);
        if (!g_state.atom) return 0;
    }
    HWND window =
        CreateWindowExA(0, kClassName, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
    if (!window) return 0;
    g_state.window = window;
    SetEvent(ready);
    MSG msg;
    for (;;) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0) break;
        if (got == -1) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

// Starts the window thread and waits until its window exists or it ended.
// Called under the lock (the thread's start-up takes no lock).
Common::Error StartWindow() {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!ready) {
        DWORD error = GetLastError();
        Common::Error e =
            MakeFileError(AT("ShellNotification::StartWindow"), FileErrors::kOpenError);
        e.AddWindowsError(static_cast<std::int32_t>(error));
        return e;
    }
    unsigned id = 0;
    std::uintptr_t started = _beginthreadex(nullptr, 0, &WindowThread, ready, 0, &id);
    if (started == 0) {
        CloseHandle(ready);
        return MakeFileError(AT("ShellNotification::StartWindow"), FileErrors::kOpenError);
    }
    HANDLE thread = reinterpret_cast<HANDLE>(started);
    HANDLE waits[2] = {ready, thread};
    DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    CloseHandle(ready);
    if (result == WAIT_OBJECT_0) {
        g_state.thread = thread;
        return {};
    }
    CloseHandle(thread);
    return MakeFileError(AT("ShellNotification::StartWindow"), FileErrors::kOpenError);
}

// Whether an event keys on the parent of its item (true) or on the item
// itself (false); neither for events that are not followed.
bool KeyOnParent(LONG event, bool* followed) {
    *followed = true;
    switch (event & ~kInterruptFlag) {
        case SHCNE_RENAMEITEM:
        case SHCNE_CREATE:
        case SHCNE_MKDIR:
        case SHCNE_RMDIR:
        case SHCNE_DRIVEADD:
        case SHCNE_UPDATEITEM:
        case SHCNE_DRIVEADDGUI:
        case SHCNE_RENAMEFOLDER:
            return true;
        case SHCNE_DELETE:
        case SHCNE_MEDIAINSERTED:
        case SHCNE_MEDIAREMOVED:
        case SHCNE_DRIVEREMOVED:
        case SHCNE_UPDATEDIR:
            return false;
        default:
            *followed = false;
            return false;
    }
}

// The bytes of `list` before its terminator and the offset of its last
// item; false for a list whose item sizes are broken.
bool MeasureList(const unsigned char* list, std::size_t* size, std::size_t* lastItem) {
    std::size_t at = 0;
    std::size_t last = 0;
    for (;;) {
        std::uint16_t cb = 0;
        std::memcpy(&cb, list + at, sizeof(cb));
        if (cb == 0) break;
        if (cb < sizeof(cb)) return false;
        last = at;
        at += cb;
    }
    *size = at;
    *lastItem = last;
    return true;
}

shell_pending_entry* NewEntry(const unsigned char* items, std::size_t size) {
    if (g_failEntries.load() != 0) {
        unsigned left = g_failEntries.load();
        while (left != 0 && !g_failEntries.compare_exchange_weak(left, left - 1)) {
        }
        if (left != 0) return nullptr;
    }
    const std::size_t bytes = size + 2;
    auto* entry =
        static_cast<shell_pending_entry*>(std::malloc(sizeof(shell_pending_entry) + bytes));
    if (!entry) return nullptr;
    entry->next = nullptr;
    entry->dispatched = false;
    entry->bytes = bytes;
    std::memcpy(entry->List(), items, size);
    std::memset(entry->List() + size, 0, 2);
    return entry;
}

// Notes a change of `list` by `event` in `reg`. Under the lock.
void NoteChange(shell_registration* reg, const ITEMIDLIST* list, LONG event) {
    bool followed = false;
    const bool parent = KeyOnParent(event, &followed);
    if (!followed || !list) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(list);
    std::size_t size = 0;
    std::size_t last = 0;
    if (!MeasureList(bytes, &size, &last)) return;
    shell_pending_entry* key = NewEntry(bytes, parent ? last : size);
    if (!key) {
        reg->lost = true;  // told to the sink by the dispatch
        return;
    }
    shell_pending_entry** link = &reg->pending;
    for (; *link; link = &(*link)->next) {
        if (shell_calls::ListsEqual((*link)->List(), key->List())) {
            std::free(key);
            return;
        }
    }
    *link = key;
}

// Takes the dispatched entry equal to `list` out of `reg` and frees it.
// Under the lock.
void RemoveDispatched(shell_registration* reg, const void* list) {
    for (shell_pending_entry** link = &reg->pending; *link; link = &(*link)->next) {
        shell_pending_entry* entry = *link;
        if (entry->dispatched && shell_calls::ListsEqual(entry->List(), list)) {
            *link = entry->next;
            std::free(entry);
            return;
        }
    }
}

}  // namespace

// Hands every entry not yet dispatched to its sink. Entered under the lock,
// which it releases while a folder is bound and while a sink runs; returns
// with the lock released.
void shell_notification::Dispatch() {
    g_state.dispatching = true;
    for (;;) {
        shell_registration* reg = nullptr;
        shell_pending_entry* entry = nullptr;
        for (shell_registration* r = g_state.registrations; r && !reg; r = r->next) {
            if (r->lost) {
                reg = r;
                break;
            }
            for (shell_pending_entry* e = r->pending; e; e = e->next) {
                if (!e->dispatched) {
                    reg = r;
                    entry = e;
                    break;
                }
            }
        }
        if (!reg) break;

        // This use keeps the registration (and its sink reference) alive
        // while the lock is not held; a delivered directory carries it.
        ++reg->uses;
        change_sink* sink = reg->sink;
        sink->AddRef();  // the sink may give up the registration while it runs
        bool lost = false;
        unsigned char* list = nullptr;
        std::size_t bytes = 0;
        if (!entry) {
            reg->lost = false;
            lost = true;
        } else {
            bytes = entry->bytes;
            list = static_cast<unsigned char*>(std::malloc(bytes));
            if (list) {
                std::memcpy(list, entry->List(), bytes);
                entry->dispatched = true;
            } else {
                // Not deliverable; nothing stays pending for it.
                for (shell_pending_entry** link = &reg->pending; *link; link = &(*link)->next) {
                    if (*link == entry) {
                        *link = entry->next;
                        break;
                    }
                }
                std::free(entry);
                lost = true;
            }
        }
        Unlock();

        bool useCarried = false;
        if (!lost) {
            IShellFolder* folder = nullptr;
            HRESULT hr = E_FAIL;
            if (IShellFolder* desktop = shell_calls::Desktop())
                hr = shell_calls::BindToFolder(desktop, list, &folder);
            win32_shell_dir* delivered = nullptr;
            if (SUCCEEDED(hr) && folder) {
                try {
                    delivered = new win32_shell_dir(folder, list, bytes);
                } catch (const std::bad_alloc&) {
                    delivered = nullptr;
                }
                folder->Release();
            }
            if (delivered) {
                delivered->m_registration = reg;
                useCarried = true;
                sink->OnChange(delivered);
                // Gives up the registration's use (and whatever the sink
                // registered through it) before the directory goes.
                delivered->EnableNotification(nullptr);
                delete delivered;
            } else {
                // The folder can no longer be bound: no directory can renew
                // this entry, so it goes, and the sink learns of the change.
                lost = true;
                Lock();
                RemoveDispatched(reg, list);
                Unlock();
            }
        }
        if (lost) sink->OnChange(nullptr);
        sink->Release();
        std::free(list);

        Lock();
        if (!useCarried) {
            if (change_sink* gone = DropUse(reg)) {
                Unlock();
                gone->Release();
                Lock();
            }
        }
    }
    g_state.dispatching = false;
    Unlock();
}

LRESULT CALLBACK shell_notification::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
    if (message < kFirstMessage) return DefWindowProcA(window, message, wParam, lParam);
    Lock();
    if (message > g_state.highest) {
        Unlock();
        return DefWindowProcA(window, message, wParam, lParam);
    }
    shell_registration* reg = FindByMessage(message);
    if (!reg) {
        Unlock();
        return 0;
    }
    const shell_calls::Entries& entries = shell_calls::ShellEntries();
    PIDLIST_ABSOLUTE* lists = nullptr;
    LONG event = 0;
    HANDLE notification = nullptr;
    if (entries.notificationLock) {
        notification = entries.notificationLock(reinterpret_cast<HANDLE>(wParam),
                                                static_cast<DWORD>(lParam), &lists, &event);
        if (!notification) lists = nullptr;
    } else {
        lists = reinterpret_cast<PIDLIST_ABSOLUTE*>(wParam);
        event = static_cast<LONG>(lParam);
    }
    NoteChange(reg, lists ? lists[0] : nullptr, event);
    if (notification && entries.notificationUnlock) entries.notificationUnlock(notification);
    if (g_state.dispatching) {
        // The running dispatch picks the new entry up.
        Unlock();
        return 0;
    }
    Dispatch();
    return 0;
}

std::uint32_t shell_notification::MessageIdOf(const win32_shell_dir& dir) {
    Lock();
    std::uint32_t id = dir.m_registration ? dir.m_registration->message : 0;
    Unlock();
    return id;
}

HWND shell_notification::HiddenWindow() {
    Lock();
    HWND window = g_state.window;
    Unlock();
    return window;
}

void shell_notification::FailNextEntryAllocations(unsigned count) {
    g_failEntries.store(count);
}

void win32_shell_dir::EnableNotification(change_sink* sink) {
    if (m_registration) {
        Lock();
        const bool same = m_registration->sink == sink;
        Unlock();
        if (same) {
            ClearLastError();
            return;
        }
    }
    // The shell stops posting under the message id before the id can be
    // freed and given to another sink.
    const shell_calls::Entries& entries = shell_calls::ShellEntries();
    if (m_notifyHandle) {
        if (entries.changeNotifyDeregister) entries.changeNotifyDeregister(m_notifyHandle);
        m_notifyHandle = 0;
    }
    if (m_registration) {
        Lock();
        change_sink* gone = DropUse(m_registration);
        m_registration = nullptr;
        Unlock();
        ReleaseSink(gone);
    }
    if (!sink) {
        ClearLastError();
        return;
    }
    if (!entries.changeNotifyRegister) {
        RecordError(AT("win32_shell_dir::EnableNotification"), FileErrors::kOpenError);
        return;
    }

    Lock();
    if (!g_state.window) {
        Common::Error e = StartWindow();
        if (e) {
            Unlock();
            SetError(std::move(e));
            return;
        }
    }
    shell_registration* reg = FindBySink(sink);
    if (!reg) reg = AddRegistration(sink);
    if (!reg) {
        Unlock();
        RecordError(AT("win32_shell_dir::EnableNotification"), FileErrors::kNotEnoughMemory);
        return;
    }
    ++reg->uses;
    m_registration = reg;
    HWND window = g_state.window;
    const UINT message = reg->message;
    Unlock();

    SHChangeNotifyEntry entry{reinterpret_cast<PCIDLIST_ABSOLUTE>(m_itemList.data()), FALSE};
    const int sources = entries.notificationLock
                            ? (SHCNRF_NewDelivery | SHCNRF_InterruptLevel | SHCNRF_ShellLevel)
                            : (SHCNRF_InterruptLevel | SHCNRF_ShellLevel);
    ULONG handle =
        entries.changeNotifyRegister(window, sources, SHCNE_ALLEVENTS, message, 1, &entry);
    if (handle == 0) {
        Lock();
        change_sink* gone = DropUse(m_registration);
        m_registration = nullptr;
        Unlock();
        ReleaseSink(gone);
        RecordError(AT("win32_shell_dir::EnableNotification"), FileErrors::kOpenError);
        return;
    }
    m_notifyHandle = handle;
    ClearLastError();
}

void win32_shell_dir::RenewNotification() {
    if (!m_registration) return;
    Lock();
    RemoveDispatched(m_registration, m_itemList.data());
    Unlock();
}
