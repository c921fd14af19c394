// One log record: the raw material of a message and the pieces of its
// output line, each formatted at most once per set of relevant flags.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "logging/types.h"

namespace Logging {

// Hooks that turn error objects and coded messages into text. Each returns
// a text allocated with malloc (the record copies and frees it), or null.
typedef char* (*ErrorTextHook)(const char* channel, DWORD level, const void* error, bool brief,
                               WORD* codeHigh, WORD* codeLow);
typedef char* (*MessageTextHook)(const WCHAR* text, DWORD messageId, const void* arguments);
void SetErrorTextHook(ErrorTextHook hook);
void SetMessageTextHook(MessageTextHook hook);

// The process-wide texts of every line.
const std::string& GetProcessName();  // module file name without folder and extension
const char* GetZoneText();            // "+01:00 "
// "%+.02i:%02i " of an offset east of UTC in seconds.
std::string FormatZoneOffset(long offsetSeconds);

class Record {
public:
    static constexpr std::size_t kBufferSize = 16384;
    enum Kind {
        KIND_TEXT,
        KIND_FORMATTED,
        KIND_SCOPE_ENTER,
        KIND_SCOPE_LEAVE,
        KIND_CODED,
        KIND_ERROR
    };

    struct ScopeEnterTag {};
    struct ScopeLeaveTag {};

    // A text record: the caller's bytes, appended to the body as they are.
    Record(const char* channel, DWORD level, const char* text, std::size_t length);
    // A formatted record (location may be null).
    Record(const char* channel, DWORD level, const SourceLocation* location, const char* format,
           va_list args);
    Record(ScopeEnterTag, const SourceLocation* location, DWORD level, const char* channel,
           ScopeState* state, const char* format, va_list args);
    Record(ScopeLeaveTag, const SourceLocation* location, DWORD level, const char* channel,
           ScopeState* state, bool exception);
    // A coded-text record (messageId 0: no message id).
    Record(const char* channel, DWORD level, WORD codeHigh, WORD codeLow, const WCHAR* text,
           DWORD messageId, const void* arguments);
    // An error record.
    Record(const char* channel, DWORD level, const void* error);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    Kind GetKind() const { return Kind_; }
    const char* GetChannelName() const { return Channel_; }
    std::string_view GetChannel() const { return ChannelPart_; }
    std::string_view GetTag() const;
    DWORD GetLevel() const { return Level_; }
    WORD GetCodeHigh() const { return CodeHigh_; }
    WORD GetCodeLow() const { return CodeLow_; }
    const WCHAR* GetWideText() const { return WideText_; }
    DWORD GetMessageId() const { return MessageId_; }
    const void* GetMessageArguments() const { return MessageArgs_; }
    const void* GetError() const { return Error_; }

    std::string_view GetText(DWORD flags, bool* changed = nullptr);
    std::string_view GetTimestampText(DWORD flags);
    const std::string& GetProcessNameText() const { return GetProcessName(); }
    std::string_view GetPidText();
    std::string_view GetTidText();
    const char* FormatBody(DWORD flags, const MessagePrefix& prefix, std::size_t* length);
    // The whole line into `line`, sized exactly to it; returns its length.
    std::size_t FormatLine(DWORD flags, const MessagePrefix& prefix, std::vector<char>& line);

    bool IsRedirected() const { return Redirected_; }
    void MarkRedirected() { Redirected_ = true; }

    const Common::DateTime& GetTimestamp();

private:
    void InitCommon(const char* channel, DWORD level);
    void TakeTimestamp();
    void SetText(const char* text, std::size_t length);
    void TakeHookText(char* text);
    std::size_t FormatInto(char* buffer, std::size_t used, const char* format, va_list args);
    std::size_t AppendLocation(char* buffer, std::size_t used, DWORD flags);
    void MakeScopeEnterText(DWORD flags);
    void MakeScopeLeaveText();

    Kind Kind_;
    const char* Channel_ = "";
    std::string_view ChannelPart_;
    DWORD Level_ = 0;
    WORD CodeHigh_ = 0;
    WORD CodeLow_ = 0;
    const WCHAR* WideText_ = nullptr;
    DWORD MessageId_ = 0;
    const void* MessageArgs_ = nullptr;
    const void* Error_ = nullptr;
    const SourceLocation* Location_ = nullptr;
    const char* Format_ = nullptr;
    va_list Args_;
    bool HasArgs_ = false;
    const char* RawText_ = nullptr;
    std::size_t RawLength_ = 0;
    ScopeState* EnterState_ = nullptr;
    ScopeState* LeaveState_ = nullptr;
    bool Exception_ = false;

    bool HasTimestamp_ = false;
    bool HasDateTime_ = false;
    long long TimeSeconds_ = 0;  // seconds since 1970 (UTC)
    int TimeMilliseconds_ = 0;
    Common::DateTime Timestamp_;
    char TimestampText_[32];
    char ZonedText_[48];
    char PidText_[32];
    char TidText_[32];
    std::size_t TimestampLength_ = 0;
    std::size_t ZonedLength_ = 0;
    std::size_t PidLength_ = 0;
    std::size_t TidLength_ = 0;

    bool HasText_ = false;
    DWORD TextFlags_ = 0;
    const char* Text_ = "";
    std::size_t TextLength_ = 0;
    std::string TextHeap_;  // texts that do not come from the text buffer

    bool HasBody_ = false;
    DWORD BodyFlags_ = 0;
    const char* BodyPrefix_ = nullptr;
    bool BodyPrefixFinal_ = true;
    char* Body_ = nullptr;
    std::size_t BodyLength_ = 0;
    char* HeapBody_ = nullptr;
    std::size_t HeapBodySize_ = 0;

    bool Redirected_ = false;

    char TextBuffer_[kBufferSize];
    char BodyBuffer_[kBufferSize];
};

// Removes recognised SGR escape sequences (ESC '[' numbers 'm') in place;
// returns the new length.
std::size_t StripEscapes(char* text, std::size_t length);
// Parses the SGR sequence whose ESC is at text[0]: its length (including
// the final 'm') and its numbers, or 0 when it is not one.
std::size_t ParseSgr(const char* text, std::size_t length, int* numbers, std::size_t* count,
                     std::size_t capacity);

}  // namespace Logging
