// Assertion handling: settings from the environment, the outputs, the
// Abort/Retry/Ignore box and stack traces through the debugging helper
// library, which is loaded at run time.
#include "core/assert.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/sync.h"
#include "core/text.h"
#include "winsys/dbghelp.h"
#include "winsys/ui.h"
#include "winsys/windows.h"

namespace Common {
namespace {

constexpr size_t TEXT_BUFFER = 540;
constexpr size_t DEBUG_TEXT_LIMIT = 538;
constexpr int CALLBACK_LEVEL = 5;
constexpr int CALLBACK_NUMBER = 0;
constexpr int CALLBACK_MESSAGE_ID = 27;
constexpr unsigned STACK_FRAMES = 32;
constexpr ULONG SYMBOL_NAME_LENGTH = 4011;
const char* const BOX_CAPTION = "Vudozud runtime check failure";

std::atomic<AssertionCallback> g_callback{nullptr};
std::once_flag g_settingsLoaded;

// Every call into the debugging helper library, process-wide.
RecursiveLock g_dbghelpLock;

// The answer of the console session is not asked again once the session
// functions turned out to be missing.
std::atomic<bool> g_consoleSessionUnavailable{false};

void DebugOutput(const char* text) {
    std::string line(text, std::min(std::strlen(text), DEBUG_TEXT_LIMIT));
    line += '\n';
    OutputDebugStringA(line.c_str());
}

void LogOutput(const char* text) {
    std::FILE* target = AssertSettings::Instance().LogTarget();
    std::fprintf(target, "%s\n", text);
    std::fflush(target);
}

// The last `keep` characters of `text`.
const char* Tail(const char* text, size_t keep) {
    if (!text) return "";
    size_t length = std::strlen(text);
    return length > keep ? text + (length - keep) : text;
}

// Opens a log file for appending without following a link and only when
// it is (or becomes) a plain ".log" file: the name comes from the
// environment, and the process may run elevated.
std::FILE* OpenLogForAppend(const char* path) {
    size_t length = std::strlen(path);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (length < 5 || path[length - 4] != '.' || lower(path[length - 3]) != 'l' ||
        lower(path[length - 2]) != 'o' || lower(path[length - 1]) != 'g')
        return nullptr;
    DWORD saved = GetLastError();
    HANDLE h = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    std::FILE* file = nullptr;
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        bool plain =
            GetFileInformationByHandle(h, &info) &&
            !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            info.nNumberOfLinks == 1;
        int fd =
            plain ? _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_APPEND | _O_WRONLY) : -1;
        if (fd < 0) {
            CloseHandle(h);
        } else {
            file = _fdopen(fd, "a");
            if (!file) _close(fd);
        }
    }
    SetLastError(saved);
    return file;
}

struct StackToOutputs {
    DWORD Mask;
    bool ToCallback;
    std::string Collected;
};

bool AssertionFrame(unsigned index, const char* frameText, void* userData) {
    auto* outputs = static_cast<StackToOutputs*>(userData);
    // Frames 0 and 1 are the walk itself.
    if (index < 2) return true;
    if (outputs->Mask & ASSERT_DEBUG) DebugOutput(frameText);
    if (outputs->Mask & ASSERT_LOG) LogOutput(frameText);
    if (outputs->ToCallback) {
        if (outputs->Collected.capacity() < outputs->Collected.size() + std::strlen(frameText) + 2)
            outputs->Collected.reserve(
                (outputs->Collected.size() + std::strlen(frameText) + 2 + 1023) / 1024 * 1024);
        if (!outputs->Collected.empty()) outputs->Collected += '\n';
        outputs->Collected += frameText;
    }
    return true;
}

}  // namespace

// --- Settings ----------------------------------------------------------------

AssertSettings& AssertSettings::Instance() {
    static AssertSettings settings;
    return settings;
}

AssertSettings::~AssertSettings() {
    if (LogFile_) std::fclose(LogFile_);
    LogFile_ = nullptr;
    Log_ = nullptr;
}

std::FILE* AssertSettings::LogTarget() const {
    return Log_ ? Log_ : stderr;
}

void AssertSettings::Load() {
    Mask_ = ASSERT_DEFAULT;
    const char* value = std::getenv("VORODOD_IVOR_EDUDOV");
    if (!value || !*value) return;
    std::string text(value);
    // A hexadecimal mask ("0x" anywhere means the first two characters
    // are its prefix); 0 is no mask.
    bool prefixed = text.find("0x") != std::string::npos || text.find("0X") != std::string::npos;
    const char* digits = value + (prefixed ? std::min<size_t>(2, text.size()) : 0);
    char* end = nullptr;
    long number = std::strtol(digits, &end, 16);
    if (end != digits && *end == '\0' && number != 0) {
        Mask_ = static_cast<DWORD>(number);
        if (Mask_ & ASSERT_LOG) OpenLogFile();
        return;
    }
    // Words, separated by blanks.
    static const struct {
        const char* Word;
        DWORD Bit;
    } WORDS[] = {
        {"break", ASSERT_BREAK}, {"debug", ASSERT_DEBUG},   {"log", ASSERT_LOG},
        {"event", ASSERT_EVENT}, {"msgbox", ASSERT_MSGBOX}, {"abort", ASSERT_ABORT},
        {"stack", ASSERT_STACK},
    };
    std::string words = text.substr(0, 127);
    DWORD mask = 0;
    bool unknown = false;
    size_t pos = 0;
    while (pos < words.size()) {
        size_t start = words.find_first_not_of(" \t", pos);
        if (start == std::string::npos) break;
        size_t stop = words.find_first_of(" \t", start);
        if (stop == std::string::npos) stop = words.size();
        std::string word = words.substr(start, stop - start);
        pos = stop;
        bool known = false;
        for (const auto& entry : WORDS) {
            if (word == entry.Word) {
                mask |= entry.Bit;
                known = true;
                if (entry.Bit == ASSERT_LOG) OpenLogFile();
            }
        }
        if (!known) unknown = true;
    }
    Mask_ = unknown ? ASSERT_NOTHING : mask;
}

void AssertSettings::OpenLogFile() {
    const char* value = std::getenv("VORODOD_IVOR_EDUDOV_LOGFILE");
    if (!value) return;
    if (std::strcmp(value, "stdout") == 0) {
        Log_ = stdout;
        return;
    }
    if (std::strcmp(value, "stderr") == 0) {
        Log_ = stderr;
        return;
    }
    std::FILE* file = OpenLogForAppend(value);
    if (!file) return;  // the previous target stays
    if (LogFile_) std::fclose(LogFile_);
    LogFile_ = file;
    Log_ = file;
}

// --- Handling ----------------------------------------------------------------

void SetAssertionCallback(AssertionCallback callback) {
    g_callback.store(callback);
}

int AssertFailed(const char* expression, const char* file, int line) {
    char buffer[TEXT_BUFFER];
    int written = std::snprintf(buffer, sizeof(buffer), "Assertion failed: %s, file %s, line %d",
                                expression ? expression : "", file ? file : "", line);
    // A text that does not fit is dropped: only the box can still appear.
    const char* text =
        (written >= 0 && static_cast<size_t>(written) < sizeof(buffer)) ? buffer : nullptr;
    HandleAssertion(expression, file, line, text);
    return 0;
}

int HandleAssertion(const char* expression, const char* file, int line, const char* text) {
    AssertSettings& settings = AssertSettings::Instance();
    std::call_once(g_settingsLoaded, [&settings] { settings.Load(); });
    DWORD mask = settings.Mask();
    if (mask == ASSERT_NOTHING) return 0;

    AssertionCallback callback = g_callback.load();
    if (text) {
        if (mask & ASSERT_DEBUG) DebugOutput(text);
        if (mask & ASSERT_LOG) LogOutput(text);
        if ((mask & ASSERT_EVENT) && callback)
            callback(CALLBACK_LEVEL, CALLBACK_NUMBER, CALLBACK_MESSAGE_ID, text);
    }
    if ((mask & ASSERT_STACK) && (mask & (ASSERT_DEBUG | ASSERT_LOG | ASSERT_EVENT))) {
        StackToOutputs outputs{mask, (mask & ASSERT_EVENT) && callback, std::string()};
        outputs.Collected.reserve(1024);
        StackWalkRequest request;
        request.Flags = STACK_WALK_ADDRESS | STACK_WALK_SOURCE;
        request.MaxFrames = STACK_FRAMES;
        request.Callback = &AssertionFrame;
        request.UserData = &outputs;
        WalkCurrentThreadStack(request);
        if (outputs.ToCallback)
            callback(CALLBACK_LEVEL, CALLBACK_NUMBER, CALLBACK_MESSAGE_ID,
                     outputs.Collected.c_str());
    }
    if ((mask & ASSERT_MSGBOX) && expression) {
        switch (ShowAssertionMessageBox(expression, file, line)) {
            case ASSERT_ANSWER_IGNORE:
                return 0;
            case ASSERT_ANSWER_ABORT:
                std::abort();
            default:
                if (IsDebuggerPresent()) {
                    DebugBreak();
                    return 0;
                }
                break;
        }
    } else if (mask & ASSERT_BREAK) {
        if (IsDebuggerPresent()) {
            DebugBreak();
            return 0;
        }
    }
    if (mask & ASSERT_ABORT) std::abort();
    return 1;
}

// --- The box -----------------------------------------------------------------

int ShowAssertionMessageBox(const char* expression, const char* file, int line) {
    char program[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length == 0 || length > MAX_PATH) program[0] = '\0';
    program[MAX_PATH] = '\0';

    char text[TEXT_BUFFER];
    int written = std::snprintf(text, sizeof(text),
                                "Assertion failed!\n\nProgram: %s\nFile: %s\nLine: %d\n\n"
                                "Expression: %s\n\n"
                                "Press Retry to debug the application",
                                Tail(program, 60), Tail(file, 60), line, Tail(expression, 60));
    if (written < 0 || static_cast<size_t>(written) >= sizeof(text)) return ASSERT_ANSWER_RETRY;

    int answer = IDCANCEL;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (GetUserObjectInformationA(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof(flags),
                                  &needed) &&
        (flags.dwFlags & WSF_VISIBLE)) {
        answer = MessageBoxA(nullptr, text, BOX_CAPTION,
                             MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON3);
    } else {
        answer = ShowAssertionOnConsoleSession(text);
    }
    if (answer == IDABORT) return ASSERT_ANSWER_ABORT;
    if (answer == IDRETRY) return ASSERT_ANSWER_RETRY;
    return ASSERT_ANSWER_IGNORE;
}

int ShowAssertionOnConsoleSession(const char* text) {
    if (g_consoleSessionUnavailable.load()) return IDCANCEL;
    typedef DWORD(WINAPI * ActiveConsoleSessionFn)();
    typedef BOOL(WINAPI * SendMessageFn)(HANDLE, DWORD, LPWSTR, DWORD, LPWSTR, DWORD, DWORD, DWORD,
                                         DWORD*, BOOL);
    HMODULE kernel = LoadLibraryA("Kernel32.dll");
    HMODULE wts = LoadLibraryA("WtsApi32.dll");
    auto activeSession = kernel ? reinterpret_cast<ActiveConsoleSessionFn>(reinterpret_cast<void*>(
                                      GetProcAddress(kernel, "WTSGetActiveConsoleSessionId")))
                                : nullptr;
    auto sendMessage = wts ? reinterpret_cast<SendMessageFn>(
                                 reinterpret_cast<void*>(GetProcAddress(wts, "WTSSendMessageW")))
                           : nullptr;
    DWORD response = IDCANCEL;
    if (!activeSession || !sendMessage) {
        g_consoleSessionUnavailable.store(true);
    } else {
        std::u16string caption = Core::WidenUtf8(BOX_CAPTION);
        std::u16string message = Core::WidenUtf8(text ? text : "");
        sendMessage(WTS_CURRENT_SERVER_HANDLE, activeSession(), caption.data(),
                    static_cast<DWORD>(caption.size() * sizeof(char16_t)), message.data(),
                    static_cast<DWORD>(message.size() * sizeof(char16_t)), 0x212, 0, &response,
                    TRUE);
    }
    if (wts) FreeLibrary(wts);
    if (kernel) FreeLibrary(kernel);
    return static_cast<int>(response);
}

// --- Stack walks ---------------------------------------------------------------

std::string FormatSymbolOffset(const char* name, DWORD64 value, bool fullWidth) {
    std::string out = name ? name : "";
    if (value == 0) return out;
    char number[32];
    std::snprintf(number, sizeof(number), fullWidth ? "0x%08llX" : "0x%llX",
                  static_cast<unsigned long long>(value));
    if (!out.empty()) out += '+';
    out += number;
    return out;
}

namespace {

struct DbgHelp {
    HMODULE Module = nullptr;
    decltype(&SymInitialize) Initialize = nullptr;
    decltype(&SymCleanup) Cleanup = nullptr;
    decltype(&SymGetModuleBase64) GetModuleBase = nullptr;
    decltype(&SymFromAddr) FromAddr = nullptr;
    decltype(&StackWalk64) Walk = nullptr;
    decltype(&SymGetLineFromAddr64) GetLine = nullptr;
    decltype(&SymFunctionTableAccess64) FunctionTableAccess = nullptr;

    template <class F>
    void Get(F& function, const char* name) {
        function = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Module, name)));
    }
};

#if defined(__x86_64__) || defined(_M_X64)
constexpr DWORD NATIVE_MACHINE = IMAGE_FILE_MACHINE_AMD64;
#elif defined(__aarch64__)
constexpr DWORD NATIVE_MACHINE = IMAGE_FILE_MACHINE_ARM64;
#else
constexpr DWORD NATIVE_MACHINE = IMAGE_FILE_MACHINE_I386;
#endif

std::string ModuleFileName(DWORD64 base) {
    char path[MAX_PATH + 1] = {};
    DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(base), path, MAX_PATH);
    if (length == 0 || length > MAX_PATH) return std::string();
    std::string name(path, length);
    size_t slash = name.find_last_of("\\/");
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool Walk(DbgHelp& help, const StackWalkRequest& request, HANDLE process, HANDLE thread) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    RtlCaptureContext(&context);
    STACKFRAME64 frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.AddrPC.Offset = context.Rip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = context.Rbp;
    frame.AddrFrame.Mode = AddrModeFlat;
    frame.AddrStack.Offset = context.Rsp;
    frame.AddrStack.Mode = AddrModeFlat;

    std::string symbolBuffer(sizeof(SYMBOL_INFO) + SYMBOL_NAME_LENGTH + 1, '\0');
    unsigned produced = 0;
    while (produced < request.MaxFrames) {
        if (!help.Walk(NATIVE_MACHINE, process, thread, &frame, &context, nullptr,
                       help.FunctionTableAccess, help.GetModuleBase, nullptr))
            break;
        DWORD64 address = frame.AddrPC.Offset;
        DWORD64 base = help.GetModuleBase(process, address);
        if (base == 0) continue;  // in no loaded module: passed over

        std::string location;
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(symbolBuffer.data());
        std::memset(symbol, 0, sizeof(SYMBOL_INFO));
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = SYMBOL_NAME_LENGTH;
        DWORD64 displacement = 0;
        if (help.FromAddr(process, address, &displacement, symbol) && symbol->Name[0]) {
            location = FormatSymbolOffset(symbol->Name, displacement, false);
        } else {
            std::string module = ModuleFileName(base);
            location = FormatSymbolOffset(module.c_str(), address - base, true);
        }

        std::string text;
        if (request.Flags & STACK_WALK_ADDRESS) {
            char number[32];
            std::snprintf(number, sizeof(number), "0x%08llX ",
                          static_cast<unsigned long long>(address));
            text = number;
        }
        text += location;
        if (request.Flags & STACK_WALK_SOURCE) {
            IMAGEHLP_LINE64 line{};
            line.SizeOfStruct = sizeof(line);
            DWORD lineDisplacement = 0;
            // Every frame's address is where its call returns to (the first
            // one's too: that of RtlCaptureContext), which may begin the next
            // line; the byte before it belongs to the call.
            if (help.GetLine(process, address - 1, &lineDisplacement, &line) && line.FileName) {
                char where[64];
                std::snprintf(where, sizeof(where), ", line %i", static_cast<int>(line.LineNumber));
                text += ' ';
                text += line.FileName;
                text += where;
            }
        }
        unsigned index = produced++;
        if (request.Callback && !request.Callback(index, text.c_str(), request.UserData)) break;
    }
    return true;
}

}  // namespace

bool WalkStack(const StackWalkRequest& request, HANDLE process, HANDLE thread) {
    RecursiveLockGuard guard(g_dbghelpLock);
    DbgHelp help;
    help.Module = LoadLibraryA("dbghelp.dll");
    if (!help.Module) return false;
    help.Get(help.Initialize, "SymInitialize");
    help.Get(help.Cleanup, "SymCleanup");
    help.Get(help.GetModuleBase, "SymGetModuleBase64");
    help.Get(help.FromAddr, "SymFromAddr");
    help.Get(help.Walk, "StackWalk64");
    help.Get(help.GetLine, "SymGetLineFromAddr64");
    help.Get(help.FunctionTableAccess, "SymFunctionTableAccess64");
    bool ok = false;
    if (help.Initialize && help.Cleanup && help.GetModuleBase && help.FromAddr && help.Walk &&
        help.GetLine && help.Initialize(process, nullptr, TRUE)) {
        try {
            ok = Walk(help, request, process, thread);
        } catch (...) {
            ok = false;
        }
        help.Cleanup(process);
    }
    FreeLibrary(help.Module);
    return ok;
}

bool WalkCurrentThreadStack(const StackWalkRequest& request) {
    return WalkStack(request, GetCurrentProcess(), GetCurrentThread());
}

}  // namespace Common
