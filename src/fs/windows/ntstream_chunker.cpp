// The stream chunker: cuts the output of the Windows backup interface into
// blocks of at most 64 KiB for the record streams, resuming after an
// interruption at a byte position.
#include <memory>
#include <new>

#include "fs/winnt_backup.h"
#include "windows/backup_stream_header.h"
#include "winsys/backup.h"

WI_SOURCE_FILE("core/file/ntstream_chunker");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace {

constexpr std::uint32_t kBlockSize = 65536;
constexpr std::uint32_t kStackName = 1024;

// Puts the file error on the outside and the lower error beneath it. A cause that is not set is
// left out.
Common::Error WithCause(const Common::ErrorLocation& location, std::uint32_t code,
                        const Common::Error& cause) {
    Common::Error e = MakeFileError(location, code);
    if (cause.IsSet()) e.AddCause(cause);
    return e;
}

// The state of one pass over the source. The position counts the bytes consumed since the start,
// skipped ones included, and resume is the position up to which an earlier attempt has already
// delivered. Headers are read again on every pass, since only they tell where the next stream
// begins.
struct Chunker {
    ri_file* source;
    ChunkNTBackupStreamCallback* callback;
    std::uint64_t position = 0;
    std::uint64_t resume;

    // Reads the name (and a sparse block's offset) and drops it.
    Common::Error ReadStreamName(const BackupStreamHeader& header, std::uint64_t& count) {
        // A sparse block carries an 8-byte offset before its data, and the size in its header
        // includes it. With no name, count is therefore 8 for a sparse block and 0 for other
        // streams.
        count = header.nameSize + (header.id == BACKUP_SPARSE_BLOCK ? 8u : 0u);
        if (count == 0) return {};
        if (header.id == BACKUP_SPARSE_BLOCK && header.size < 8)
            return MakeFileError(AT("ReadStreamName"), FileErrors::kCorrupted);
        unsigned char stack[kStackName];
        std::uint64_t left = count;
        while (left) {
            // Long names go through the stack buffer in pieces: the size
            // comes from the data and is not trusted for an allocation.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kStackName));
            source->Read(stack, n);
            if (!source->IsOk())
                return WithCause(AT("ReadStreamName"), FileErrors::kReadError,
                                 source->TakeLastError());
            left -= n;
        }
        position += count;
        return {};
    }

    // Moves by seeking and compares the place reached with the one computed beforehand, so a seek
    // that stops short is an error. The position advances only after that check.
    Common::Error Skip(std::uint64_t n) {
        if (n == 0) return {};
        const std::uint64_t expected = source->SeekCurrent(0) + n;
        if (!source->IsOk())
            return WithCause(AT("SkipStreamData"), FileErrors::kSeekError, source->TakeLastError());
        const std::uint64_t now = source->SeekCurrent(static_cast<std::int64_t>(n));
        if (!source->IsOk())
            return WithCause(AT("SkipStreamData"), FileErrors::kSeekError, source->TakeLastError());
        if (now != expected) return MakeFileError(AT("SkipStreamData"), FileErrors::kSeekError);
        position += n;
        return {};
    }

    // A stream without a sink: its whole data is skipped, wherever the
    // resume position lies, so that the next read finds the next header.
    Common::Error SkipStreamData(const BackupStreamHeader& header) {
        // ReadStreamName has already consumed the sparse offset, so it is taken off here: a sparse
        // size of 65544 leaves 65536 bytes to skip. The caller has ruled out a sparse size below
        // 8, which would wrap.
        const std::uint64_t size = header.size - (header.id == BACKUP_SPARSE_BLOCK ? 8u : 0u);
        return Skip(size);
    }

    // Passes one stream to the sink as a header block followed by blocks with the name and the
    // data. Whatever lies before the resume position is consumed from the source but not passed
    // on.
    Common::Error ReadStreamData(file_backup_stream* sink, const BackupStreamHeader& header,
                                 const unsigned char* headerBytes) {
        // The position already lies behind the header here. With a 20-byte header at the start and
        // resume at 20, the test is false and the header is not sent a second time.
        if (position > resume) {
            std::unique_ptr<raw_data> block(
                CreateRawData(sink, headerBytes, BackupStreamHeader::kSize));
            if (!block || !sink->IsOk())
                return WithCause(AT("ReadStreamData"), FileErrors::kNotEnoughMemory,
                                 sink->PeekLastError());
            // The sink takes the block over with this call, so it is released even if the write
            // then fails.
            sink->Write(block.release());
            if (!sink->IsOk())
                return WithCause(AT("ReadStreamData"), FileErrors::kWriteError,
                                 sink->TakeLastError());
            if (callback && !callback->AddProgress(BackupStreamHeader::kSize))
                return MakeFileError(AT("ReadStreamData"), FileErrors::kCanceled);
        }
        std::uint64_t remaining = header.Rest();
        // The resume position lies further on, so the name goes first and then the data up to that
        // point. With the header ending at 20, no name, 5000 bytes to come and resume at 1000, 980
        // bytes are skipped and 4020 remain. A stream that ends before resume is skipped whole and
        // the loop below does not run.
        if (remaining && position < resume) {
            std::uint64_t count = 0;
            if (auto e = ReadStreamName(header, count); e.IsSet()) return e;
            remaining -= std::min(count, remaining);
            if (position < resume) {
                const std::uint64_t n = std::min(resume - position, remaining);
                if (auto e = Skip(n); e.IsSet()) return e;
                remaining -= n;
            }
        }
        while (remaining) {
            std::unique_ptr<raw_data> block(sink->Create(kBlockSize));
            if (!block || !sink->IsOk())
                return WithCause(AT("ReadStreamData"), FileErrors::kNotEnoughMemory,
                                 sink->PeekLastError());
            // The sink may hand out a smaller block than asked for, so its own limits count too.
            // With full blocks, 150000 bytes go out as 65536, 65536 and 18928.
            const auto n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(remaining, std::min(block->count, block->capacity)));
            source->Read(block->buffer + block->offset, n);
            if (!source->IsOk())
                return WithCause(AT("ReadStreamData"), FileErrors::kReadError,
                                 source->TakeLastError());
            // The count must be the number of bytes filled, as the last block is usually shorter
            // than its buffer.
            block->count = n;
            sink->Write(block.release());
            if (!sink->IsOk())
                return WithCause(AT("ReadStreamData"), FileErrors::kWriteError,
                                 sink->TakeLastError());
            // Counted before the progress report: a cancelled attempt that
            // is repeated does not pass the block on twice.
            position += n;
            remaining -= n;
            if (callback && !callback->AddProgress(n))
                return MakeFileError(AT("ReadStreamData"), FileErrors::kCanceled);
        }
        return {};
    }
};

}  // namespace

// Walks the source header by header and sends file contents to dataSink and all other streams to
// otherSink. A null sink means that its streams are skipped.
Common::Error ChunkNTBackupStream(file_backup_stream* dataSink, file_backup_stream* otherSink,
                                  ri_file* source, ChunkNTBackupStreamCallback* callback,
                                  std::uint64_t resume, std::uint64_t* consumed) {
    // Counting starts at zero, so the source must stand at the first header even when an earlier
    // attempt is resumed.
    Chunker c{source, callback, 0, resume};
    Common::Error step;
    for (;;) {
        unsigned char bytes[BackupStreamHeader::kSize];
        std::uint32_t got = 0;
        source->Read(bytes, sizeof bytes, &got);
        if (!source->IsOk()) {
            step = source->TakeLastError();
            break;
        }
        // No bytes at a header boundary is the regular end; a part of a header is a truncated
        // stream.
        if (got == 0) break;
        if (got != sizeof bytes) {
            step = MakeFileError(AT("ReadStreamHeader"), FileErrors::kCorrupted);
            break;
        }
        // Added before the stream is handled, because ReadStreamData compares the position behind
        // the header with resume.
        c.position += got;
        const BackupStreamHeader header = BackupStreamHeader::Parse(bytes);
        // An id that no stream has means the data is not a backup stream
        // (or not from its start): corrupt, not a reason to stop the program.
        if (header.id < BACKUP_DATA || header.id > BACKUP_TXFS_DATA) {
            step = MakeFileError(AT("ReadStreamHeader"), FileErrors::kCorrupted);
            break;
        }
        // Later steps subtract the 8-byte offset from this unsigned size, which would wrap to a
        // huge count.
        if (header.id == BACKUP_SPARSE_BLOCK && header.size < 8) {
            step = MakeFileError(AT("ReadStreamHeader"), FileErrors::kCorrupted);
            break;
        }
        // Sparse blocks hold the contents of a sparse file, so they go the same way as plain data.
        const bool data = header.id == BACKUP_DATA || header.id == BACKUP_SPARSE_BLOCK;
        file_backup_stream* sink = data ? dataSink : otherSink;
        if (sink) {
            step = c.ReadStreamData(sink, header, bytes);
        } else {
            std::uint64_t count = 0;
            step = c.ReadStreamName(header, count);
            if (!step.IsSet()) step = c.SkipStreamData(header);
        }
        if (step.IsSet()) break;
    }
    // Set on failure and cancellation too, so that the caller can give it as resume to the next
    // attempt.
    if (consumed) *consumed = c.position;
    if (!step.IsSet()) return {};
    // Any failure comes out as a read error with the real one as its cause. A caller that must
    // tell a cancellation apart has to look at the causes.
    return WithCause(AT("ChunkNTBackupStream"), FileErrors::kReadError, step);
}

Common::Error ChunkNTBackupStream(file_backup_stream* sink, std::uint32_t flags, ri_file* source,
                                  ChunkNTBackupStreamCallback* callback, std::uint64_t resume,
                                  std::uint64_t* consumed) {
    // Each flag drops one kind by passing no sink for it. With both flags set, everything is
    // skipped and only the position moves.
    return ChunkNTBackupStream((flags & BackupFlags::kNoDataStreams) ? nullptr : sink,
                               (flags & BackupFlags::kOnlyDataStreams) ? nullptr : sink, source,
                               callback, resume, consumed);
}
