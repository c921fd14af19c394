// The ZIP archive reader.
//
// The archive is found from the end of the file: the end-of-central-
// directory record lies within the last 65,535 bytes, and every offset the
// archive stores counts from the archive's own first byte, so the same code
// reads a plain ZIP file and one appended to a program. The central
// directory is read once and checked whole at open (every record inside
// it, names safe, sizes and offsets inside the archive); entry data is
// inflated straight into the caller's buffer and its CRC-32 verified by the
// read after the last byte. ZIP64 sizes, offsets and counts are honoured.
#include "core/zip_file.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/location.h"
#include "zip/message_text.h"

// Opens a ZIP archive held in a random-access input and hands out iterators, identifiers and
// readers for its entries. Opening locates the end record, applies ZIP64 values where present,
// works out where the archive starts and decodes the central directory into a shared state.
// Directories and open entries hold that state by shared pointer, while iterators and identifiers
// carry a plain pointer to it and an index. Opening an entry checks its local header against the
// decoded record, and reads take the state's lock because the entries move one common file
// position.
WI_SOURCE_FILE("core/file/zipfile");

namespace Common {

namespace {

#define ZIP_FN(name) "`anonymous-namespace'::" name
// A macro, so that __LINE__ gives the line of the failing call and not that of a helper.
#define ZIP_AT(name) WI_LOCATION_AT(ZIP_FN(name), __LINE__)

// Signatures are compared as little-endian numbers: 0x06054B50 is stored as the bytes 50 4B 05 06.
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kInputBufferSize = 32768;
// The largest central directory read into memory.
constexpr std::uint64_t kMaxCentralDirectory = 256u << 20;

std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const unsigned char* p) {
    // Widened before shifting: a byte of 0x80 or more shifted by 24 would not fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Get64(const unsigned char* p) {
    return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}

// One record of the central directory, decoded and checked at open.
struct zip_entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localOffset = 0;  // from the archive's first byte
};

// Shared by the directories and open entries of one archive.
struct zip_file_state {
    ref_ptr<random_input> file;
    std::uint64_t base = 0;     // file position of the archive's first byte
    std::uint64_t dataEnd = 0;  // archive offset of the central directory
    // Filled during open and left alone afterwards: open entries hold references into this vector,
    // and iterators index it.
    std::vector<zip_entry> entries;
    bool loaded = false;  // a central directory was read
    std::mutex lock;      // every seek-and-read of the file
};
using state_ptr = std::shared_ptr<zip_file_state>;

// Seeks and reads exactly `size` bytes; on failure records `code` at
// `location` in `slot` with the file's error as its cause.
bool ReadAt(zip_file_state& state, std::uint64_t position, void* buffer, std::size_t size,
            xml_parser::stream_base& slot, const ErrorLocation& location) {
    // The lock is not taken here: ReadLocalHeader already holds it, and a std::mutex must not be
    // locked twice by one thread. Open runs without it, since no other object shares the state
    // yet.
    random_input& file = *state.file;
    file.SeekBegin(position);
    if (file.IsOk()) file.ReadExact(buffer, size);
    if (file.IsOk()) return true;
    Error e = Detail::FileError(location, kErrorReadFailed);
    e.AddCause(file.TakeLastError());
    slot.SetLastError(std::move(e));
    return false;
}

void Fail(xml_parser::stream_base& slot, const ErrorLocation& location, std::uint32_t code) {
    slot.SetLastError(Detail::FileError(location, code));
}

// A name that could leave the folder it is extracted to: absolute, with a
// drive, with a ".." component, or with a NUL byte.
bool IsUnsafeName(const std::string& name) {
    if (name.empty()) return true;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    std::size_t start = 0;
    // Runs one step past the last character so that the final component is tested too. In "a/../b"
    // the middle component starts at 2 and ends at 4, which gives two dots and a length of 2;
    // "..." has length 3 and passes.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] == '\0') return true;
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
            start = i + 1;
        }
    }
    return false;
}

// The ZIP64 extended-information field of an extra area: replaces each
// 32-bit value that is saturated by the next 64-bit value of the field.
// False when a needed value is missing or the area is malformed.
bool ApplyZip64(const unsigned char* extra, std::size_t length, std::uint64_t* values[3],
                bool saturated[3]) {
    bool needed = saturated[0] || saturated[1] || saturated[2];
    std::size_t at = 0;
    while (at + 4 <= length) {
        std::uint16_t id = Get16(extra + at);
        std::size_t size = Get16(extra + at + 2);
        at += 4;
        // Here at is no greater than length, so the subtraction cannot wrap.
        if (size > length - at) return false;
        if (id == 0x0001) {
            std::size_t p = 0;
            for (int i = 0; i < 3; ++i) {
                // Values that fit 32 bits are absent from the field, so p moves only for saturated
                // ones. With the first and third saturated, bytes 0 to 7 go to values[0] and bytes
                // 8 to 15 to values[2].
                if (!saturated[i]) continue;
                if (p + 8 > size) return false;
                *values[i] = Get64(extra + at + p);
                p += 8;
            }
            return true;
        }
        at += size;
    }
    // No ZIP64 field was found, which is acceptable only when no value was saturated.
    return !needed;
}

// A saved position: an index and the number of entries from there to the end. The borrowed state
// pointer also tells which archive the identifier came from.
class zip_identifier final : public archive_identifier {
public:
    zip_identifier(const zip_file_state* state, std::size_t index, std::uint64_t left)
        : State(state), Index(index), Left(left) {}
    archive_identifier* Clone() const override { return new zip_identifier(*this); }

    const zip_file_state* State;
    std::size_t Index;
    std::uint64_t Left;
};

class zip_iterator final : public archive_iterator {
public:
    zip_iterator(const zip_file_state* state, std::size_t index, std::uint64_t left)
        : State_(state), Index_(index), Left_(left) {}

    bool Next() override {
        if (!IsOk()) return false;
        // Left_ counts the current entry too. With three entries it runs 3, 2, 1, and at 1 the
        // call fails without moving, so Index_ stays valid.
        if (Left_ < 2) {
            Fail(*this, ZIP_AT("zip_iterator::Next"), kErrorEndOfFile);
            return false;
        }
        ++Index_;
        --Left_;
        return true;
    }
    archive_identifier* GetIdentifier() override {
        return new zip_identifier(State_, Index_, Left_);
    }
    std::u16string GetName() override {
        const std::string& n = Entry().name;
        std::u16string out(n.size(), u'\0');
        // Goes through unsigned char, since a plain char may be signed and a byte of 0xE9 would
        // then widen to 0xFFE9.
        for (std::size_t i = 0; i < n.size(); ++i) out[i] = static_cast<unsigned char>(n[i]);
        return out;
    }
    std::uint64_t GetSize() override { return Entry().uncompressedSize; }
    std::uint64_t GetAllocationSize() override { return Entry().compressedSize; }

    const zip_file_state* State() const { return State_; }
    std::size_t Index() const { return Index_; }
    const zip_entry& Entry() const { return State_->entries[Index_]; }

private:
    // Not counted: a directory or an open entry of the archive has to stay alive while the
    // iterator is used.
    const zip_file_state* State_;
    std::size_t Index_;
    std::uint64_t Left_;
};

class file_in_zip final : public sized_input {
public:
    file_in_zip(state_ptr state, std::size_t index)
        : State_(std::move(state)), Entry_(State_->entries[index]) {
        Size_ = Entry_.uncompressedSize;
        // On failure the error is already stored and the object still exists. Read then returns a
        // count of 0, so whoever opened the entry has to check IsOk.
        if (!ReadLocalHeader()) return;
        if (Entry_.method == 8) {
            Input_.reset(static_cast<unsigned char*>(std::malloc(kInputBufferSize)));
            // Zeroed allocator pointers make zlib use its default allocation functions. The
            // negative window bits select raw deflate, since ZIP entries carry no zlib header.
            std::memset(&Stream_, 0, sizeof(Stream_));
            if (!Input_ || inflateInit2(&Stream_, -MAX_WBITS) != Z_OK) {
                Fail(*this, ZIP_AT("file_in_zip::file_in_zip"), kErrorNoMemory);
                return;
            }
            // Set only after inflateInit2 has succeeded, so the destructor does not end a stream
            // that was not started.
            Inflating_ = true;
        }
        Crc_ = 0;
        CompressedLeft_ = Entry_.compressedSize;
        UncompressedLeft_ = Entry_.uncompressedSize;
    }
    ~file_in_zip() override {
        if (Inflating_) inflateEnd(&Stream_);
    }

    void Read(void* buffer, std::size_t size, std::size_t* count) override {
        // Held across the whole call: another entry using the same file must not move it between a
        // seek and the read that follows.
        std::lock_guard<std::mutex> g(State_->lock);
        *count = 0;
        if (size == 0 || !IsOk()) return;
        if (UncompressedLeft_ == 0) {
            // The CRC is compared only here, so a caller has to go on reading, with a nonzero
            // size, until the count is 0 to learn of damaged data. An empty entry gets here on its
            // first read with Crc_ still 0.
            if (Crc_ != Entry_.crc) Fail(*this, ZIP_AT("file_in_zip::Read"), kErrorFileCorrupted);
            return;
        }
        std::uint64_t n = size;
        if (n > UncompressedLeft_) n = UncompressedLeft_;
        // Keeps the amount within zlib's 32-bit uInt counters; the rest is left for the next call.
        if (n > 0x40000000u) n = 0x40000000u;
        std::size_t got = 0;
        random_input& file = *State_->file;
        if (Entry_.method == 0) {
            if (n > CompressedLeft_) n = CompressedLeft_;
            file.SeekBegin(Position_);
            if (file.IsOk()) file.Read(buffer, static_cast<std::size_t>(n), &got);
            if (!file.IsOk()) {
                ReadFailed(ZIP_AT("file_in_zip::Read"));
                return;
            }
            Position_ += got;
            CompressedLeft_ -= got;
            UncompressedLeft_ -= got;
        } else {
            Stream_.next_out = static_cast<Bytef*>(buffer);
            Stream_.avail_out = static_cast<uInt>(n);
            while (Stream_.avail_out > 0) {
                // Input is fetched only when zlib has used up the last block. What remains after a
                // call stays in the buffer, with next_in pointing at it, for the next one.
                if (Stream_.avail_in == 0 && CompressedLeft_ > 0) {
                    std::size_t want = CompressedLeft_ < kInputBufferSize
                                           ? static_cast<std::size_t>(CompressedLeft_)
                                           : kInputBufferSize;
                    std::size_t in = 0;
                    file.SeekBegin(Position_);
                    if (file.IsOk()) file.Read(Input_.get(), want, &in);
                    if (!file.IsOk()) {
                        ReadFailed(ZIP_AT("file_in_zip::Read"));
                        // Breaks rather than returns: bytes inflated earlier in this call are
                        // still counted and added to the CRC, with the error stored beside them.
                        break;
                    }
                    CompressedLeft_ -= in;
                    Position_ += in;
                    Stream_.next_in = Input_.get();
                    Stream_.avail_in = static_cast<uInt>(in);
                }
                // Z_STREAM_END, damaged data and a lack of further input (Z_BUF_ERROR) all leave
                // the loop, so a truncated entry cannot spin here.
                if (inflate(&Stream_, Z_SYNC_FLUSH) != Z_OK) break;
            }
            got = static_cast<std::size_t>(n - Stream_.avail_out);
            UncompressedLeft_ -= got;
        }
        *count = got;
        if (got > 0) {
            Crc_ = static_cast<std::uint32_t>(
                crc32(Crc_, static_cast<const Bytef*>(buffer), static_cast<uInt>(got)));
        } else if (IsOk()) {
            // Bytes are still owed but none came: the data ended early or could not be inflated.
            // The IsOk test keeps a read error stored above from being replaced.
            Fail(*this, ZIP_AT("file_in_zip::Read"), kErrorFileCorrupted);
        }
    }

    std::uint64_t GetSize() override { return Size_; }

    bool Rewind() override {
        if (IsOk()) Fail(*this, ZIP_AT("file_in_zip::Rewind"), kErrorNotSupported);
        return false;
    }

private:
    struct free_deleter {
        void operator()(unsigned char* p) const { std::free(p); }
    };

    void ReadFailed(const ErrorLocation& location) {
        Error e = Detail::FileError(location, kErrorReadFailed);
        e.AddCause(State_->file->TakeLastError());
        SetLastError(std::move(e));
    }

    bool ReadLocalHeader() {
        std::lock_guard<std::mutex> g(State_->lock);
        if (Entry_.method != 0 && Entry_.method != 8) {
            Fail(*this, ZIP_AT("file_in_zip::ReadLocalHeader"), kErrorNotSupported);
            return false;
        }
        // The local header and the data lie before the central directory.
        std::uint64_t end = State_->dataEnd;
        // Compared by subtraction, so that a huge localOffset cannot wrap a sum around and pass.
        if (Entry_.localOffset > end || end - Entry_.localOffset < kLocalSize) {
            Fail(*this, ZIP_AT("file_in_zip::ReadLocalHeader"), kErrorFileCorrupted);
            return false;
        }
        std::uint64_t header = State_->base + Entry_.localOffset;
        unsigned char h[kLocalSize];
        if (!ReadAt(*State_, header, h, sizeof h, *this, ZIP_AT("file_in_zip::ReadLocalHeader")))
            return false;
        std::uint16_t flags = Get16(h + 6);
        std::size_t nameLength = Get16(h + 26);
        std::size_t extraLength = Get16(h + 28);
        bool ok = Get32(h) == kLocalSignature && Get16(h + 8) == Entry_.method;
        // With flag bit 3 set, the CRC and sizes follow the data in a descriptor instead of
        // standing in the header, so the central directory's values are used alone.
        if (ok && !(flags & 0x0008)) {
            std::uint64_t compressed = Get32(h + 18);
            std::uint64_t uncompressed = Get32(h + 22);
            if (compressed == 0xFFFFFFFFu || uncompressed == 0xFFFFFFFFu) {
                // ZIP64 sizes in the local extra field.
                std::vector<unsigned char> extra(extraLength);
                // A failed read stores its own error, which the IsOk test below returns. A length
                // that leaves the data area stores none and falls through to the corrupted case.
                if (extraLength > end - Entry_.localOffset - kLocalSize ||
                    !ReadAt(*State_, header + kLocalSize + nameLength, extra.data(), extraLength,
                            *this, ZIP_AT("file_in_zip::ReadLocalHeader")))
                    ok = false;
                // The local field is not asked for an offset; the null pointer is not followed,
                // because its flag is false.
                std::uint64_t* values[3] = {&uncompressed, &compressed, nullptr};
                bool saturated[3] = {uncompressed == 0xFFFFFFFFu, compressed == 0xFFFFFFFFu, false};
                if (ok && !ApplyZip64(extra.data(), extra.size(), values, saturated)) ok = false;
                if (!IsOk()) return false;
            }
            ok = ok && Get32(h + 14) == Entry_.crc && compressed == Entry_.compressedSize &&
                 uncompressed == Entry_.uncompressedSize;
        }
        // Encrypted entries cannot be read.
        if (ok && (flags & 0x0001)) {
            Fail(*this, ZIP_AT("file_in_zip::ReadLocalHeader"), kErrorNotSupported);
            return false;
        }
        std::uint64_t data = Entry_.localOffset + kLocalSize + nameLength + extraLength;
        // With the directory at offset 1000, a header at 900, a 10-byte name and no extra field,
        // the data starts at 940 and may take at most 60 bytes.
        if (ok && (data > end || end - data < Entry_.compressedSize)) ok = false;
        // Stored data is copied one to one: Read lowers both counters by the same amount and
        // relies on their being equal.
        if (ok && Entry_.method == 0 && Entry_.compressedSize != Entry_.uncompressedSize)
            ok = false;
        if (!ok) {
            Fail(*this, ZIP_AT("file_in_zip::ReadLocalHeader"), kErrorFileCorrupted);
            return false;
        }
        Position_ = State_->base + data;
        return true;
    }

    state_ptr State_;
    // Refers into State_->entries, so State_ must stay declared first: it is initialised before
    // this member and keeps the entry alive.
    const zip_entry& Entry_;
    std::unique_ptr<unsigned char, free_deleter> Input_;
    z_stream Stream_{};
    bool Inflating_ = false;
    std::uint64_t Position_ = 0;
    std::uint32_t Crc_ = 0;
    std::uint64_t CompressedLeft_ = 0;
    std::uint64_t UncompressedLeft_ = 0;
    std::uint64_t Size_ = 0;
};

class zip_file_impl final : public archive_dir {
public:
    // Opens the archive in `file` (adopting its reference).
    explicit zip_file_impl(random_input* file) : State_(std::make_shared<zip_file_state>()) {
        State_->file.reset(file);
        Open();
    }
    // Shares an archive that is already open: nothing is read again, and the state lives until its
    // last holder is gone.
    explicit zip_file_impl(state_ptr state) : State_(std::move(state)) {}

    archive_iterator* GetIterator() override {
        if (!State_->loaded) {
            Fail(*this, ZIP_AT("zip_file_impl::GetIterator"), kErrorFileCorrupted);
            return nullptr;
        }
        SetLastError(Error());
        // Index 0 exists, because Open rejects an archive without entries.
        return new zip_iterator(State_.get(), 0, State_->entries.size());
    }

    archive_iterator* GetIterator(const char16_t* name) override {
        if (!name) {
            Fail(*this, ZIP_AT("zip_file_impl::GetIterator"), kErrorFileNotFound);
            return nullptr;
        }
        ref_ptr<archive_iterator> it(GetIterator());
        if (!it) return nullptr;
        auto* z = static_cast<zip_iterator*>(it.get());
        for (;;) {
            // Entries are tried in directory order, so the first of several matching names wins.
            if (Matches(name, z->Entry().name)) {
                SetLastError(Error());
                return it.release();
            }
            if (!z->Next()) {
                // The iterator's end error becomes the directory's, so a name that is not found
                // reports kErrorEndOfFile, while a null name reports kErrorFileNotFound.
                SetLastError(z->TakeLastError());
                return nullptr;
            }
        }
    }

    archive_iterator* GetIterator(const archive_identifier* id) override {
        const zip_identifier* z = Own(id);
        if (!z) {
            Fail(*this, ZIP_AT("zip_file_impl::GetIterator"), kErrorFileNotFound);
            return nullptr;
        }
        SetLastError(Error());
        return new zip_iterator(State_.get(), z->Index, z->Left);
    }

    sized_input* OpenI(archive_iterator* it, unsigned /*options*/) override {
        auto* z = dynamic_cast<zip_iterator*>(it);
        // dynamic_cast turns a null pointer or a foreign iterator type into null. An iterator
        // whose Next has failed, or that belongs to another archive, is refused too.
        if (!z || !z->IsOk() || z->State() != State_.get()) {
            Fail(*this, ZIP_AT("zip_file_impl::OpenI"), kErrorOpenFailed);
            return nullptr;
        }
        SetLastError(Error());
        // If the local header is rejected, the error sits on the returned entry while this
        // directory still reports success.
        return new file_in_zip(State_, z->Index());
    }

    sized_input* OpenI(const archive_identifier* id, unsigned /*options*/) override {
        const zip_identifier* z = Own(id);
        if (!z) {
            Fail(*this, ZIP_AT("zip_file_impl::OpenI"), kErrorOpenFailed);
            return nullptr;
        }
        SetLastError(Error());
        return new file_in_zip(State_, z->Index);
    }

    sized_input* OpenI(const char16_t* name, unsigned options) override {
        ref_ptr<archive_iterator> it(GetIterator(name));
        if (!it) return nullptr;
        return OpenI(it.get(), options);
    }

    archive_dir* OpenDir(const char16_t* name) override {
        if (name && name[0] == u'.' && name[1] == 0) {
            SetLastError(Error());
            return new zip_file_impl(State_);
        }
        Fail(*this, ZIP_AT("zip_file_impl::OpenDir"), kErrorNotSupported);
        return nullptr;
    }

    archive_dir* OpenContainingDir(const char16_t* /*path*/) override {
        SetLastError(Error());
        return new zip_file_impl(State_);
    }

    archive_iterator* GetSelfIterator() override {
        Fail(*this, ZIP_AT("zip_file_impl::GetSelfIterator"), kErrorNotSupported);
        return nullptr;
    }

    // Compares objects, not archives: two directories sharing one state still give 2.
    int Relation(const archive_dir* other) const override { return other == this ? 0 : 2; }

    int CompareIdentifiers(const archive_identifier* a,
                           const archive_identifier* b) const override {
        auto* x = dynamic_cast<const zip_identifier*>(a);
        auto* y = dynamic_cast<const zip_identifier*>(b);
        // A null or foreign identifier differs from everything, even from another null.
        if (!x || !y) return 1;
        return x->State == y->State && x->Index == y->Index && x->Left == y->Left ? 0 : 1;
    }

private:
    // An identifier of this archive, or null.
    const zip_identifier* Own(const archive_identifier* id) const {
        auto* z = dynamic_cast<const zip_identifier*>(id);
        return z && z->State == State_.get() && z->Index < State_->entries.size() ? z : nullptr;
    }

    static char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; }

    // The request folds a-z and reads "\" as "/"; in the stored name a "\"
    // matches nothing.
    static bool Matches(const char16_t* wanted, const std::string& stored) {
        std::size_t i = 0;
        for (;; ++i) {
            char16_t w = wanted[i];
            if (w == u'\\') w = u'/';
            w = Fold(w);
            // Past the end s becomes 0, so a longer request fails the comparison, while one of
            // equal length meets its own terminator. The request "dir\a.txt" matches the stored
            // "DIR/A.TXT".
            char16_t s = i < stored.size() ? static_cast<unsigned char>(stored[i]) : 0;
            if (s == u'\\') return false;
            if (Fold(s) != w) return false;
            if (w == 0) return i == stored.size();
        }
    }

    // Finds the end-of-central-directory record within the last 65,535
    // bytes; 0 when there is none (the error is stored).
    std::uint64_t SearchCentralDir(std::uint64_t size) {
        // The record takes 22 bytes, so its signature starts at size - 22 at the latest and ends
        // at size - 18, where the search begins.
        std::uint64_t e = size > 18 ? size - 18 : 0;
        // Kept below e, so that a found position is at least 1 and 0 is free to mean none. The
        // limit of 65517 and the 18 bytes skipped make up the 65,535.
        std::uint64_t m = e != 0 ? std::min<std::uint64_t>(e - 1, 65517) : 0;
        unsigned char buffer[1024];
        std::uint64_t back = 4;
        while (back < m) {
            // Each step goes back 1020 bytes but up to 1024 are read, so a signature cut by a
            // block's start lies whole in the next block. In a 5000-byte file the first two blocks
            // start at 3958 and 2938.
            back = std::min<std::uint64_t>(back + 1020, m);
            std::uint64_t at = e - back;
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(back, 1024));
            if (!ReadAt(*State_, at, buffer, n, *this, ZIP_AT("zip_file_impl::SearchCentralDir")))
                return 0;
            // Scanned from the high end, so the last signature in the searched range wins.
            for (std::size_t i = n - 4 + 1; i-- > 0;) {
                if (Get32(buffer + i) == kEndSignature) return at + i;
            }
        }
        Fail(*this, ZIP_AT("zip_file_impl::SearchCentralDir"), kErrorFileCorrupted);
        return 0;
    }

    void Corrupted(const ErrorLocation& location) { Fail(*this, location, kErrorFileCorrupted); }

    void Open() {
        random_input& file = *State_->file;
        std::uint64_t size = file.GetSize();
        if (!file.IsOk()) {
            Error e =
                Detail::FileError(ZIP_AT("zip_file_impl::SearchCentralDir"), kErrorReadFailed);
            e.AddCause(file.TakeLastError());
            SetLastError(std::move(e));
            return;
        }
        std::uint64_t at = SearchCentralDir(size);
        if (at == 0) return;
        unsigned char end[kEndSize];
        if (!ReadAt(*State_, at, end, sizeof end, *this, ZIP_AT("zip_file_impl::zip_file_impl")))
            return;
        std::uint64_t thisDisk = Get16(end + 4);
        std::uint64_t directoryDisk = Get16(end + 6);
        std::uint64_t diskEntries = Get16(end + 8);
        std::uint64_t entries = Get16(end + 10);
        std::uint64_t directorySize = Get32(end + 12);
        std::uint64_t directoryOffset = Get32(end + 16);
        std::uint64_t directoryEnd = at;  // file position just after the directory

        // A ZIP64 end record and its locator lie just before the end record.
        if (at >= kZip64LocatorSize) {
            unsigned char locator[kZip64LocatorSize];
            if (!ReadAt(*State_, at - kZip64LocatorSize, locator, sizeof locator, *this,
                        ZIP_AT("zip_file_impl::zip_file_impl")))
                return;
            if (Get32(locator) == kZip64LocatorSignature) {
                unsigned char z[kZip64EndSize];
                std::uint64_t zat = at - kZip64LocatorSize - kZip64EndSize;
                // zat may have wrapped above, so the room for both records is tested before it is
                // used. The locator's disk number and disk count must describe a single-disk
                // archive.
                if (at < kZip64LocatorSize + kZip64EndSize || Get32(locator + 4) != 0 ||
                    Get32(locator + 16) > 1) {
                    Corrupted(ZIP_AT("zip_file_impl::zip_file_impl"));
                    return;
                }
                if (!ReadAt(*State_, zat, z, sizeof z, *this,
                            ZIP_AT("zip_file_impl::zip_file_impl")))
                    return;
                // The stored record size leaves out the first 12 bytes, so it must be 56 - 12 =
                // 44; a longer record is refused.
                if (Get32(z) != kZip64EndSignature || Get64(z + 4) != kZip64EndSize - 12) {
                    Corrupted(ZIP_AT("zip_file_impl::zip_file_impl"));
                    return;
                }
                std::uint64_t z64[6] = {Get32(z + 16), Get32(z + 20), Get64(z + 24),
                                        Get64(z + 32), Get64(z + 40), Get64(z + 48)};
                std::uint64_t* narrow[6] = {&thisDisk, &directoryDisk, &diskEntries,
                                            &entries,  &directorySize, &directoryOffset};
                const std::uint64_t saturated[6] = {0xFFFF, 0xFFFF,      0xFFFF,
                                                    0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu};
                for (int i = 0; i < 6; ++i) {
                    // A short field must either be saturated or agree with the ZIP64 value: an
                    // entry count of 0xFFFF with 70000 yields 70000, while 3 with 4 is refused.
                    if (*narrow[i] != saturated[i] && *narrow[i] != z64[i]) {
                        Corrupted(ZIP_AT("zip_file_impl::zip_file_impl"));
                        return;
                    }
                    *narrow[i] = z64[i];
                }
                directoryEnd = zat;
                // The locator names the ZIP64 record by its archive offset.
                std::uint64_t recordOffset = Get64(locator + 8);
                if (directorySize > directoryEnd ||
                    directoryOffset > directoryEnd - directorySize ||
                    recordOffset != directoryOffset + directorySize) {
                    Corrupted(ZIP_AT("zip_file_impl::zip_file_impl"));
                    return;
                }
            }
        }

        if (diskEntries != entries || directoryDisk != 0 || thisDisk != 0 || entries == 0 ||
            directorySize > directoryEnd || directoryOffset > directoryEnd - directorySize) {
            Corrupted(ZIP_AT("zip_file_impl::zip_file_impl"));
            return;
        }
        // Every record takes at least 46 bytes.
        if (directorySize > kMaxCentralDirectory || entries > directorySize / kCentralSize) {
            Corrupted(ZIP_AT("zip_file_impl::zip_file_impl"));
            return;
        }
        // The difference is whatever precedes the archive in the file. A directory of 60 bytes at
        // offset 300 that ends at file position 1360 gives a base of 1000, the length of the
        // program in front; a plain ZIP gives 0.
        State_->base = directoryEnd - directorySize - directoryOffset;
        State_->dataEnd = directoryOffset;

        std::vector<unsigned char> directory;
        try {
            directory.resize(static_cast<std::size_t>(directorySize));
        } catch (const std::bad_alloc&) {
            Fail(*this, ZIP_AT("zip_file_impl::zip_file_impl"), kErrorNoMemory);
            return;
        }
        if (!ReadAt(*State_, directoryEnd - directorySize, directory.data(), directory.size(),
                    *this, ZIP_AT("zip_file_impl::zip_file_impl")))
            return;
        bool decoded = false;
        try {
            decoded = Decode(directory, entries);
        } catch (const std::bad_alloc&) {
            // Decode adds entries as it goes, so a failure part way leaves some behind; they are
            // dropped here.
            State_->entries.clear();
            Fail(*this, ZIP_AT("zip_file_impl::zip_file_impl"), kErrorNoMemory);
            return;
        }
        if (!decoded) {
            State_->entries.clear();
            Corrupted(ZIP_AT("zip_file_impl::zip_file_impl"));
            return;
        }
        State_->loaded = true;
    }

    // Decodes `count` records; false when one leaves the directory, lacks
    // its signature, has an unsafe name or a malformed ZIP64 field.
    bool Decode(const std::vector<unsigned char>& directory, std::uint64_t count) {
        std::vector<zip_entry>& out = State_->entries;
        std::size_t at = 0;
        const std::size_t size = directory.size();
        for (std::uint64_t k = 0; k < count; ++k) {
            // at does not pass size, so the difference cannot wrap. The fixed part is tested
            // before its fields are read.
            if (size - at < kCentralSize) return false;
            const unsigned char* r = directory.data() + at;
            if (Get32(r) != kCentralSignature) return false;
            std::size_t nameLength = Get16(r + 28);
            std::size_t extraLength = Get16(r + 30);
            std::size_t commentLength = Get16(r + 32);
            // The three lengths are 16-bit values, so the total is at most 46 + 3 * 65535 = 196651
            // and cannot overflow.
            std::size_t total = kCentralSize + nameLength + extraLength + commentLength;
            if (size - at < total) return false;
            zip_entry e;
            e.method = Get16(r + 10);
            e.crc = Get32(r + 16);
            e.compressedSize = Get32(r + 20);
            e.uncompressedSize = Get32(r + 24);
            e.localOffset = Get32(r + 42);
            std::uint64_t* values[3] = {&e.uncompressedSize, &e.compressedSize, &e.localOffset};
            bool saturated[3] = {e.uncompressedSize == 0xFFFFFFFFu, e.compressedSize == 0xFFFFFFFFu,
                                 e.localOffset == 0xFFFFFFFFu};
            if (!ApplyZip64(r + kCentralSize + nameLength, extraLength, values, saturated))
                return false;
            e.name.assign(reinterpret_cast<const char*>(r + kCentralSize), nameLength);
            if (IsUnsafeName(e.name)) return false;
            out.push_back(std::move(e));
            at += total;
        }
        return true;
    }

    state_ptr State_;
};

}  // namespace

archive_dir* OpenZipFileChecked(random_input* file) {
    if (!file) return nullptr;
    // The directory is returned even when opening failed, with the error stored on it; a null
    // result means that no file was given.
    return new zip_file_impl(file);
}

// Releasing a failed directory gives up its error as well, so a caller that needs the reason has
// to use OpenZipFileChecked.
archive_dir* OpenZipFile(random_input* file) {
    archive_dir* dir = OpenZipFileChecked(file);
    if (dir && !dir->IsOk()) {
        dir->Release();
        return nullptr;
    }
    return dir;
}

}  // namespace Common
