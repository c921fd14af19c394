// The console backend: lines on the standard output or error stream, with
// colours by level and the SGR sequences of the text applied to the console.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/text.h"
#include "logging/backend.h"
#include "winsys/console.h"
#include "winsys/file.h"

namespace Logging {

namespace {

// Windows console colours of the ANSI colours 0-7.
constexpr WORD kConsoleColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// One output stream: a console (through the console functions, which know
// colours) or a redirected stream (through the C runtime, without colours).
class ConsoleStream {
public:
    explicit ConsoleStream(bool toError) {
        Handle_ = GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
        File_ = toError ? stderr : stdout;
        CONSOLE_SCREEN_BUFFER_INFO info{};
        // A character device need not be a console (NUL is one too), so GetConsoleScreenBufferInfo
        // has the final say. It also supplies the colours to return to.
        if (Handle_ && Handle_ != INVALID_HANDLE_VALUE && GetFileType(Handle_) == FILE_TYPE_CHAR &&
            GetConsoleScreenBufferInfo(Handle_, &info)) {
            IsConsole_ = true;
            Saved_ = info.wAttributes;
            Current_ = Saved_;
        }
    }

    bool IsConsole() const { return IsConsole_; }

    void Put(const char* bytes, std::size_t length) {
        if (!length) return;
        if (!IsConsole_) {
            std::fwrite(bytes, 1, length, File_);
            return;
        }
        // Each call is decoded on its own, so a caller must not split a multi-byte character
        // between two calls. Write cuts only around escape sequences, whose bytes are ASCII.
        Wide_.clear();
        Core::DecodeUtf8(Wide_, bytes, length);
        DWORD written = 0;
        WriteConsoleW(Handle_, Wide_.data(), static_cast<DWORD>(Wide_.size()), &written, nullptr);
    }

    void Flush() {
        // WriteConsoleW bypasses the runtime's buffer, so only a redirected stream has anything to
        // flush.
        if (!IsConsole_) std::fflush(File_);
    }

    // Applies the numbers of one SGR sequence to the console.
    void Apply(const int* numbers, std::size_t count) {
        if (!IsConsole_) return;
        bool bright = false;
        bool any = false;
        // Starting from the current attributes lets a sequence that sets only the foreground keep
        // the background, and the reverse.
        WORD next = Current_;
        if (count == 0) {
            next = Saved_;
            any = true;
        }
        for (std::size_t i = 0; i < count; ++i) {
            int n = numbers[i];
            // Zero resets only when it is the sole number; in "0;31" it is passed over.
            if (n == 0 && count == 1) {
                next = Saved_;
                any = true;
            } else if (n == 1) {
                // Affects only colours later in the same sequence; a lone 1 changes nothing.
                bright = true;
            } else if (n >= 30 && n <= 37) {
                // "1;33" on 0x07 clears the low four bits, then adds 6 and the intensity bit 8,
                // giving 0x0E.
                next = static_cast<WORD>((next & ~0x0F) | kConsoleColour[n - 30] |
                                         (bright ? FOREGROUND_INTENSITY : 0));
                any = true;
            } else if (n >= 40 && n <= 47) {
                // The same in the high four bits: 44 on 0x07 gives 0x17.
                next = static_cast<WORD>((next & ~0xF0) | (kConsoleColour[n - 40] << 4) |
                                         (bright ? BACKGROUND_INTENSITY : 0));
                any = true;
            }
        }
        if (!any) return;
        Current_ = next;
        SetConsoleTextAttribute(Handle_, Current_);
    }

    void Restore() {
        if (IsConsole_ && Current_ != Saved_) SetConsoleTextAttribute(Handle_, Saved_);
        Current_ = Saved_;
    }

private:
    HANDLE Handle_ = nullptr;
    FILE* File_ = nullptr;
    bool IsConsole_ = false;
    WORD Saved_ = 0x07;
    WORD Current_ = 0x07;
    std::u16string Wide_;
};

// The sequences put 1 before the colour because Apply needs it in that order; "1;30" thus becomes
// 0x08, grey rather than black.
const char* LevelColour(DWORD level) {
    if (level < INFORMATION) return "\x1b[1;30m";
    if (level == INFORMATION) return "\x1b[1;32m";
    if (level == WARNING) return "\x1b[1;33m";
    return "\x1b[1;31m";
}

void ApplySequence(ConsoleStream& stream, const char* text, std::size_t length) {
    int numbers[16];
    std::size_t count = 0;
    // A sequence that ParseSgr rejects has no effect, and its bytes aren't printed either.
    if (ParseSgr(text, length, numbers, &count, 16)) stream.Apply(numbers, count);
}

}  // namespace

void ConsoleBackend::Write(Record& record) {
    DWORD flags = GetEffectiveFlags();
    // The leading pieces follow the channel's own flags, while formatting, highlighting and the
    // choice of stream follow the effective ones.
    DWORD pieces = Config_.flags;
    const char* colour = (flags & OF_HIGHLIGHT) ? LevelColour(record.GetLevel()) : nullptr;
    std::size_t length = 0;
    const char* body = record.FormatBody(flags, GetMessagePrefix(), &length);
    bool toError = record.GetLevel() > INFORMATION && !(flags & OF_NOSTDERR);
    ConsoleStream stream(toError);

    auto putPieces = [&]() {
        if (pieces & OF_TIMESTAMP) {
            std::string_view t = record.GetTimestampText(flags);
            stream.Put(t.data(), t.size());
        }
        if (pieces & OF_PNAME) {
            const std::string& p = record.GetProcessNameText();
            stream.Put(p.data(), p.size());
        }
        if (pieces & OF_PID) {
            std::string_view t = record.GetPidText();
            stream.Put(t.data(), t.size());
        }
        if (pieces & OF_TID) {
            std::string_view t = record.GetTidText();
            stream.Put(t.data(), t.size());
        }
    };

    // With no highlight and no escape byte the colours can't change, so the text goes out in one
    // piece and needs no Restore.
    if (!colour && !std::memchr(body, 0x1B, length)) {
        putPieces();
        stream.Put(body, length);
        stream.Flush();
        return;
    }
    // Set before the pieces so that they are coloured too. On a redirected stream Apply does
    // nothing, yet the sequences are still cut from the text.
    if (colour) ApplySequence(stream, colour, std::strlen(colour));
    putPieces();
    std::size_t run = 0;  // start of the bytes not yet written
    std::size_t i = 0;
    while (i < length) {
        if (body[i] != 0x1B || i + 1 >= length || body[i + 1] != '[') {
            ++i;
            continue;
        }
        // Text before the sequence must go out first, in the colours valid until then.
        stream.Put(body + run, i - run);
        std::size_t j = i + 2;
        while (j < length && ((body[j] >= '0' && body[j] <= '9') || body[j] == ';')) ++j;
        // In "ab", ESC, "[31mcd", i is 2 and j stops at 6 on the m; five bytes are applied and run
        // becomes 7. A sequence cut off by the end of the text is also passed on, not printed.
        if (j >= length || body[j] == 'm') {
            std::size_t end = j < length ? j + 1 : length;
            ApplySequence(stream, body + i, end - i);
            i = end;
        } else {
            i = j + 1;  // a sequence of another kind is dropped with its final character
        }
        run = i;
    }
    stream.Put(body + run, length - run);
    if (colour) ApplySequence(stream, "\x1b[0m", 4);
    stream.Flush();
    // Covers colours that the text itself set and never reset, so they don't carry over to later
    // console output.
    stream.Restore();
}

}  // namespace Logging
