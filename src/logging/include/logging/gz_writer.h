// The gzip writer of a log-scope channel: numbered files made of
// independent gzip members of at most 64 KiB of text each, so that after a
// crash everything but the last open member is readable; an existing file's
// tail is checked and repaired when it is opened again.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/sync.h"
#include "logging/log_writer.h"

namespace Logging {

class LogScopeBackend;

class GzWriter : public LogWriter {
public:
    // The uncompressed text of one member stays below this unless its last
    // record crosses it.
    static constexpr std::size_t kChunkSize = 0x10000;

    // `backend` (may be null) gets the restored text and the debug lines.
    GzWriter(const std::string& folder, const LogScopeConfig& config, std::function<void()> rotated,
             LogScopeBackend* backend);
    ~GzWriter() override;

    DWORD Open() override;
    void Write(const char* bytes, std::vector<std::size_t>& sizes) override;
    // Closes the member when it holds text, rotates when due, and begins
    // the next member.
    void Flush() override;
    DWORD ReadTail(DWORD lines, std::string& out, DWORD index) override;
    std::string GetFileName(DWORD index, bool withFolder) override;
    void Rotate() override;

private:
    bool CheckThread(bool take);
    bool OpenLog();
    // Begins a member at `offset` (-1: the end of the file).
    bool BeginMember(std::int64_t offset);
    bool Truncate(std::int64_t size);
    bool RewriteFrom(std::int64_t offset);
    // Compresses into the member; false when writing failed.
    bool AddToMember(const char* bytes, std::size_t length);
    bool WriteOut();
    // Finishes the member (its trailer written) and closes its descriptor.
    void CloseMember();
    // Drops the member without finishing it.
    void AbandonMember();
    void CloseAll();
    void VerifyTail();
    void Debug(const std::string& line);
    std::int64_t FileLength();

    LogScopeBackend* Backend_;
    // File 0's descriptor, and the duplicate the member is written through.
    int Handle_ = -1;
    int Duplicate_ = -1;
    bool Member_ = false;
    z_stream Stream_{};
    bool StreamReady_ = false;
    std::vector<unsigned char> Out_;
    std::int64_t OpenTime_ = 0;
    std::int64_t ChunkStart_ = 0;
    std::string Name_;
    // The text of the open member: when writing it fails, its earlier
    // records are written again into a fresh member.
    std::string MemberText_;
    std::atomic<std::uint64_t> ThreadId_{0};
    // Held through a rotation and a ReadTail.
    Common::Mutex Lock_;
};

}  // namespace Logging
