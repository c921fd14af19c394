// Self-diagnostics: the self-trace channel, the redirected trace and the
// panic path for errors inside the library.
#include <cstring>
#include <new>
#include <utility>

#include "core/assert.h"
#include "core/text.h"
#include "logging/logging_manager.h"

namespace Logging {

namespace {

// Flags of a panic text: zoned timestamp, thread id, error text, CR LF.
constexpr DWORD kPanicFlags = 0x1000B4;

// Set while this thread reports an internal error, so that a panic backend
// that fails itself cannot report into itself without end.
thread_local bool t_Reporting = false;

bool CheckStub(PanicStub* me) {
    if (!me || me->Signature != PANIC_LOGIC_STUB_SIGN) {
        COMMON_ASSERT_TEXT(false, "me && me->Signature == PANIC_LOGIC_STUB_SIGN");
        return false;
    }
    if (me->RefCount.load() <= 0) {
        COMMON_ASSERT_TEXT(false, "me->RefCount > 0");
        return false;
    }
    return true;
}

PanicStub* StubOf(TracerIf* self) {
    return reinterpret_cast<PanicStub*>(self);
}

void StubAddRef(TracerIf* self) {
    PanicStub* me = StubOf(self);
    if (CheckStub(me)) me->RefCount.fetch_add(1);
}

long StubRelease(TracerIf* self) {
    PanicStub* me = StubOf(self);
    if (!CheckStub(me)) return 0;
    long left = me->RefCount.fetch_sub(1) - 1;
    if (left == 0) {
        me->Signature = 0;
        delete me;
    }
    return left;
}

void StubTraceWide(TracerIf* self, const char*, DWORD level, WORD high, WORD low,
                   const WCHAR* text) {
    PanicStub* me = StubOf(self);
    if (!CheckStub(me) || !me->PanicBackend) return;
    Record record("panic", level, high, low, text, 0, nullptr);
    me->PanicBackend->Write(record);
}

void StubTraceWideMsg(TracerIf* self, const char*, DWORD level, WORD high, WORD low,
                      const WCHAR* text, DWORD messageId, const void* arguments) {
    PanicStub* me = StubOf(self);
    if (!CheckStub(me) || !me->PanicBackend) return;
    Record record("panic", level, high, low, text, messageId, arguments);
    me->PanicBackend->Write(record);
}

void StubTraceError(TracerIf* self, const char*, DWORD level, const void* error) {
    PanicStub* me = StubOf(self);
    if (!CheckStub(me) || !me->PanicBackend) return;
    Record record("panic", level, error);
    me->PanicBackend->Write(record);
}

void TraceV(DWORD level, const char* format, va_list args, bool redirect) {
    if (!format) {
        COMMON_ASSERT(format);
        return;
    }
    if (!LoggingManager::Alive()) return;
    LoggingManager& manager = LoggingManager::Instance();
    if (manager.ShuttingDown()) return;
    manager.WriteFormatted(kTraceChannel, level, nullptr, format, args, redirect);
}

}  // namespace

void LoggingManager::InstallPanicStub(const std::shared_ptr<Backend>& backend) {
    PanicStub* fresh = backend ? new (std::nothrow) PanicStub : nullptr;
    if (fresh) {
        fresh->Table.AddRef = &StubAddRef;
        fresh->Table.Release = &StubRelease;
        fresh->Table.TraceWide = &StubTraceWide;
        fresh->Table.TraceWideMsg = &StubTraceWideMsg;
        fresh->Table.TraceError = &StubTraceError;
        fresh->Signature = PANIC_LOGIC_STUB_SIGN;
        fresh->RefCount.store(1);
        fresh->PanicBackend = backend;
    }
    PanicStub* old = fresh;
    {
        Common::MutexGuard hold(StubLock_);
        std::swap(old, Stub_);
    }
    if (old) old->Table.Release(&old->Table);
}

PanicStub* LoggingManager::AcquirePanicStub() {
    Common::MutexGuard hold(StubLock_);
    PanicStub* stub = Stub_;
    if (stub) stub->Table.AddRef(&stub->Table);
    return stub;
}

void LoggingManager::ReportInternalErrorV(const char* format, va_list args) {
    if (ShuttingDown()) return;
    {
        Record record("panic", ERROR_TRACE, nullptr, format, args);
        PanicStub* stub = t_Reporting ? nullptr : AcquirePanicStub();
        if (stub) {
            // The reference and the mark go when the report ends, also by
            // an exception from the panic backend.
            struct Report {
                PanicStub* Stub;
                explicit Report(PanicStub* stub) : Stub(stub) { t_Reporting = true; }
                ~Report() {
                    Stub->Table.Release(&Stub->Table);
                    t_Reporting = false;
                }
            } report(stub);
            MessagePrefix none;
            none.text = nullptr;
            none.final = true;
            std::size_t length = 0;
            const char* body = record.FormatBody(kPanicFlags, none, &length);
            // The panic backend ends the line itself.
            while (length && (body[length - 1] == '\n' || body[length - 1] == '\r')) --length;
            std::u16string wide;
            Core::DecodeUtf8(wide, body, length);
            stub->Table.TraceWide(&stub->Table, nullptr, record.GetLevel(), 0, 0, wide.c_str());
        } else {
            DebuggerBackend debugger;
            DebuggerConfig config;
            debugger.SetConfig("panic", config);
            debugger.Write(record);
        }
    }
    WriteFormatted(kTraceChannel, CRITICAL_ERROR, nullptr, format, args, true);
}

void SelfTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(INFORMATION, format, args, false);
    va_end(args);
}

void SelfTraceAt(DWORD level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(level, format, args, false);
    va_end(args);
}

void SelfTraceRedirected(const char* format, ...) {
    va_list args;
    va_start(args, format);
    TraceV(INFORMATION, format, args, true);
    va_end(args);
}

void ReportInternalError(const char* format, ...) {
    if (!format) {
        COMMON_ASSERT(format);
        return;
    }
    if (!LoggingManager::Alive()) return;
    va_list args;
    va_start(args, format);
    LoggingManager::Instance().ReportInternalErrorV(format, args);
    va_end(args);
}

}  // namespace Logging
