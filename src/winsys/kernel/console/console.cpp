// The standard handles and the console functions.
#include "winsys/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "internal/files.h"
#include "internal/hooks.h"
#include "internal/machine.h"
#include "text/text_internal.h"
#include "winsys/testing_console.h"
#include "winsys/text.h"

namespace winsys {
namespace {

struct Slot {
    HANDLE handle = nullptr;
    bool made = false;  // handle is ours (made lazily), not one SetStdHandle gave
    bool set = false;   // handle is settled (made or set)
    std::weak_ptr<FileObject> object;
    bool captured = false;
    WORD attributes = 0x07;
    std::vector<testing::ConsoleSegment> segments;
};

struct ConsoleState {
    std::mutex lock;
    std::array<Slot, 3> slots;
    WORD terminalAttributes = 0x07;
    std::vector<WORD> attributeCalls;
    std::vector<std::string> calls;
    UINT outputCp = 0;  // 0: the machine's OEM code page
    UINT inputCp = 0;
};

ConsoleState& State() {
    static auto* s = new ConsoleState;
    return *s;
}

int SlotOf(DWORD std) {
    if (std == STD_INPUT_HANDLE) return 0;
    if (std == STD_OUTPUT_HANDLE) return 1;
    if (std == STD_ERROR_HANDLE) return 2;
    return -1;
}

void DropMadeHandle(Slot& s) {
    if (s.made && s.handle) {
        auto live = LookupHandle(s.handle);
        auto mine = s.object.lock();
        if (live && mine && live == mine) RemoveHandle(s.handle, nullptr);
    }
    s.handle = nullptr;
    s.made = s.set = false;
    s.object.reset();
}

void ResetConsole() {
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    for (Slot& s : st.slots) {
        DropMadeHandle(s);
        s.captured = false;
        s.attributes = 0x07;
        s.segments.clear();
    }
    st.terminalAttributes = 0x07;
    st.attributeCalls.clear();
    st.calls.clear();
    st.outputCp = st.inputCp = 0;
}

const bool g_registered = (AddResetHook(&ResetConsole), true);

DWORD DefaultMode(int slot) {
    return slot == 0 ? (ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                        ENABLE_INSERT_MODE | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS)
                     : (ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
}

std::shared_ptr<FileObject> MakeStdObject(int slot, bool captured) {
    auto f = std::make_shared<FileObject>();
    f->ownsFd = false;
    f->access = MapFileAccess(GENERIC_READ | GENERIC_WRITE);
    f->share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (captured) {
        f->device = FileDevice::Console;
        f->captureSlot = slot;
        f->consoleMode = DefaultMode(slot);
        return f;
    }
    if (::fcntl(slot, F_GETFD) < 0) return nullptr;
    f->fd = slot;
    struct stat st {};
    ::fstat(slot, &st);
    if (S_ISCHR(st.st_mode)) {
        if (::isatty(slot)) {
            f->device = FileDevice::Console;
            f->consoleMode = DefaultMode(slot);
        } else if (major(st.st_rdev) == 1 && minor(st.st_rdev) == 3) {
            f->device = FileDevice::Null;
        } else {
            f->device = FileDevice::Character;
        }
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
        f->device = FileDevice::Pipe;
    } else {
        f->device = FileDevice::Disk;
    }
    return f;
}

std::shared_ptr<FileObject> ConsoleOf(HANDLE h) {
    auto f = LookupHandleAs<FileObject>(h, HandleKind::File);
    if (!f || f->device != FileDevice::Console) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return f;
}

std::string Utf8Of(const char16_t* s, size_t n) {
    return Utf16ToUtf8(std::u16string_view(s, n));
}

void AppendSegment(Slot& s, const std::string& text) {
    if (text.empty()) return;
    if (!s.segments.empty() && s.segments.back().attributes == s.attributes)
        s.segments.back().text += text;
    else
        s.segments.push_back(testing::ConsoleSegment{s.attributes, text});
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t r = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            SetLastError(Win32FromErrno(errno));
            return false;
        }
        done += static_cast<size_t>(r);
    }
    return true;
}

// Writes UTF-8 text to a console object.
bool ConsoleWrite(FileObject& f, const std::string& text) {
    if (f.captureSlot >= 0) {
        ConsoleState& st = State();
        std::lock_guard<std::mutex> g(st.lock);
        AppendSegment(st.slots[static_cast<size_t>(f.captureSlot)], text);
        return true;
    }
    return WriteAll(f.fd, text);
}

// The SGR sequence for Windows console attributes (the colour index bits
// are blue, green, red; ANSI's are red, green, blue).
std::string Sgr(WORD a) {
    auto ansi = [](unsigned bits) {
        return ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0);
    };
    int fg = ansi(a & 7) + ((a & FOREGROUND_INTENSITY) ? 90 : 30);
    int bg = ansi((a >> 4) & 7) + ((a & BACKGROUND_INTENSITY) ? 100 : 40);
    char buf[32];
    std::snprintf(buf, sizeof buf, "\x1b[0;%d;%dm", fg, bg);
    return buf;
}

bool ValidCodePage(UINT cp) {
    if (cp == CP_UTF8) return true;
    char16_t out[2];
    return MultiByteToWideChar(cp, 0, "A", 1, out, 2) == 1;
}

}  // namespace

void CaptureConsoleBytes(int slot, const char* data, size_t size) {
    if (slot < 0 || slot > 2) return;
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    AppendSegment(st.slots[static_cast<size_t>(slot)], std::string(data, size));
}

namespace testing {

void CaptureConsole(DWORD stdHandle, bool on) {
    (void)g_registered;
    int slot = SlotOf(stdHandle);
    if (slot < 0) return;
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    Slot& s = st.slots[static_cast<size_t>(slot)];
    DropMadeHandle(s);
    s.captured = on;
    s.attributes = 0x07;
    s.segments.clear();
}

std::vector<ConsoleSegment> CapturedConsole(DWORD stdHandle) {
    int slot = SlotOf(stdHandle);
    if (slot < 0) return {};
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    return st.slots[static_cast<size_t>(slot)].segments;
}

std::string CapturedConsoleText(DWORD stdHandle) {
    std::string out;
    for (const ConsoleSegment& s : CapturedConsole(stdHandle)) out += s.text;
    return out;
}

std::vector<WORD> ConsoleAttributeCalls() {
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    return st.attributeCalls;
}

std::vector<std::string> ConsoleCalls() {
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    return st.calls;
}

HANDLE ConsoleOnDescriptor(int fd) {
    auto f = std::make_shared<FileObject>();
    f->ownsFd = false;
    f->fd = fd;
    f->device = FileDevice::Console;
    f->access = MapFileAccess(GENERIC_READ | GENERIC_WRITE);
    f->consoleMode = DefaultMode(1);
    return InsertFile(f, false);
}

}  // namespace testing
}  // namespace winsys

using namespace winsys;

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    int slot = SlotOf(nStdHandle);
    if (slot < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    Slot& s = st.slots[static_cast<size_t>(slot)];
    if (s.set) return s.handle;
    auto f = MakeStdObject(slot, s.captured);
    if (!f) return nullptr;  // the stream is closed: no standard handle
    s.handle = InsertFile(f, true);
    s.object = f;
    s.made = s.set = true;
    return s.handle;
}

BOOL WINAPI SetStdHandle(DWORD nStdHandle, HANDLE hHandle) {
    int slot = SlotOf(nStdHandle);
    if (slot < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    Slot& s = st.slots[static_cast<size_t>(slot)];
    s.handle = hHandle;
    s.made = false;
    s.set = true;
    s.object.reset();
    return TRUE;
}

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
    auto f = ConsoleOf(hConsoleHandle);
    if (!f) return FALSE;
    if (!lpMode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpMode = f->consoleMode;
    return TRUE;
}

BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    auto f = ConsoleOf(hConsoleHandle);
    if (!f) return FALSE;
    f->consoleMode = dwMode;
    return TRUE;
}

BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput,
                                       PCONSOLE_SCREEN_BUFFER_INFO lpConsoleScreenBufferInfo) {
    auto f = ConsoleOf(hConsoleOutput);
    if (!f) return FALSE;
    if (!lpConsoleScreenBufferInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SHORT cols = 80, rows = 25;
    struct winsize ws {};
    if (f->captureSlot < 0 && ::ioctl(f->fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col && ws.ws_row) {
        cols = static_cast<SHORT>(ws.ws_col);
        rows = static_cast<SHORT>(ws.ws_row);
    }
    ConsoleState& st = State();
    WORD attributes;
    {
        std::lock_guard<std::mutex> g(st.lock);
        attributes = f->captureSlot >= 0 ? st.slots[static_cast<size_t>(f->captureSlot)].attributes
                                         : st.terminalAttributes;
    }
    CONSOLE_SCREEN_BUFFER_INFO& info = *lpConsoleScreenBufferInfo;
    info = CONSOLE_SCREEN_BUFFER_INFO{};
    info.dwSize = COORD{cols, rows};
    info.wAttributes = attributes;
    info.srWindow = SMALL_RECT{0, 0, static_cast<SHORT>(cols - 1), static_cast<SHORT>(rows - 1)};
    info.dwMaximumWindowSize = COORD{cols, rows};
    return TRUE;
}

BOOL WINAPI SetConsoleTextAttribute(HANDLE hConsoleOutput, WORD wAttributes) {
    ConsoleState& st = State();
    {
        std::lock_guard<std::mutex> g(st.lock);
        st.attributeCalls.push_back(wAttributes);
    }
    auto f = ConsoleOf(hConsoleOutput);
    if (!f) return FALSE;
    if (f->captureSlot >= 0) {
        std::lock_guard<std::mutex> g(st.lock);
        st.slots[static_cast<size_t>(f->captureSlot)].attributes = wAttributes;
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> g(st.lock);
        st.terminalAttributes = wAttributes;
    }
    return WriteAll(f->fd, Sgr(wAttributes)) ? TRUE : FALSE;
}

BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID /*lpReserved*/) {
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = 0;
    auto f = ConsoleOf(hConsoleOutput);
    if (!f) return FALSE;
    if (!lpBuffer && nNumberOfCharsToWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string text = Utf8Of(static_cast<const char16_t*>(lpBuffer), nNumberOfCharsToWrite);
    if (!ConsoleWrite(*f, text)) return FALSE;
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
    return TRUE;
}

BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID /*lpReserved*/) {
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = 0;
    auto f = ConsoleOf(hConsoleOutput);
    if (!f) return FALSE;
    if (!lpBuffer && nNumberOfCharsToWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const char* bytes = static_cast<const char*>(lpBuffer);
    std::string text;
    UINT cp = GetConsoleOutputCP();
    if (cp == CP_UTF8) {
        text.assign(bytes, nNumberOfCharsToWrite);
    } else if (nNumberOfCharsToWrite > 0) {
        int n =
            MultiByteToWideChar(cp, 0, bytes, static_cast<int>(nNumberOfCharsToWrite), nullptr, 0);
        std::u16string wide(static_cast<size_t>(n > 0 ? n : 0), u'\0');
        if (n > 0)
            MultiByteToWideChar(cp, 0, bytes, static_cast<int>(nNumberOfCharsToWrite), wide.data(),
                                n);
        text = Utf8Of(wide.data(), wide.size());
    }
    if (!ConsoleWrite(*f, text)) return FALSE;
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
    return TRUE;
}

namespace {

// The console's input or output code page: the profile's OEM page until one
// is set.
UINT ConsoleCodePage(UINT ConsoleState::*which) {
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    return st.*which ? st.*which : Profile().oemCodePage;
}

BOOL SetConsoleCodePage(UINT ConsoleState::*which, UINT codePage) {
    if (!ValidCodePage(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    st.*which = codePage;
    return TRUE;
}

}  // namespace

UINT WINAPI GetConsoleOutputCP() {
    return ConsoleCodePage(&ConsoleState::outputCp);
}

BOOL WINAPI SetConsoleOutputCP(UINT wCodePageID) {
    return SetConsoleCodePage(&ConsoleState::outputCp, wCodePageID);
}

UINT WINAPI GetConsoleCP() {
    return ConsoleCodePage(&ConsoleState::inputCp);
}

BOOL WINAPI SetConsoleCP(UINT wCodePageID) {
    return SetConsoleCodePage(&ConsoleState::inputCp, wCodePageID);
}

namespace {
void RecordCall(std::string call) {
    ConsoleState& st = State();
    std::lock_guard<std::mutex> g(st.lock);
    st.calls.push_back(std::move(call));
}
}  // namespace

BOOL WINAPI AllocConsole() {
    RecordCall("AllocConsole");
    return TRUE;
}

BOOL WINAPI AttachConsole(DWORD dwProcessId) {
    RecordCall("AttachConsole(" + std::to_string(dwProcessId) + ")");
    return TRUE;
}

BOOL WINAPI FreeConsole() {
    RecordCall("FreeConsole");
    return TRUE;
}

HWND WINAPI GetConsoleWindow() {
    return nullptr;
}
