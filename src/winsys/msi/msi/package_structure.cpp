// The structure check of a compound file, made before a package reaches
// libmsi, which trusts the structure: header, allocation tables,
// directory, mini stream and the sector chain of every stream, then the
// string pool and the tables of tables and columns.
#include "msi/package_structure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "winsys/msi.h"

namespace winsys {

namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kHeaderSize = 512;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kExtensionSector = 0xFFFFFFFC;
constexpr std::uint32_t kEntrySize = 128;
constexpr std::uint32_t kMiniSectorSize = 64;
constexpr std::uint32_t kCutoff = 4096;
constexpr std::uint32_t kHeaderDifatEntries = 109;
constexpr std::uint8_t kStreamEntry = 2;
constexpr std::uint8_t kRootEntry = 5;

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

class Checker {
public:
    explicit Checker(CompoundFileSource& source) : source_(source), size_(source.Size()) {}

    std::string Run() {
        std::uint8_t header[kHeaderSize];
        if (size_ < kHeaderSize || source_.Read(0, kHeaderSize, header) != kHeaderSize ||
            std::memcmp(header, kSignature, sizeof kSignature) != 0)
            return {};
        const std::uint16_t shift = Le16(header + 30);
        if (shift != 9 && shift != 12) return "the sector size is neither 512 nor 4096 bytes";
        if (Le16(header + 32) != 6) return "the mini sector size is not 64 bytes";
        sectorSize_ = 1u << shift;
        sectors_ = (size_ - 1) / sectorSize_;
        if (std::string defect = ReadFat(header); !defect.empty()) return defect;

        std::vector<std::uint32_t> directory;
        if (!Chain(fat_, Le32(header + 48), sectors_, directory) || directory.empty())
            return "the directory's sector chain is broken";
        std::vector<std::uint8_t> entries;
        if (!ReadSectors(directory, entries)) return "the directory lies past the end of the file";

        std::vector<std::uint32_t> miniFatSectors;
        if (!Chain(fat_, Le32(header + 60), sectors_, miniFatSectors))
            return "the mini allocation table's sector chain is broken";
        std::vector<std::uint8_t> miniFatBytes;
        if (!ReadSectors(miniFatSectors, miniFatBytes))
            return "the mini allocation table lies past the end of the file";
        for (std::size_t at = 0; at + 4 <= miniFatBytes.size(); at += 4)
            miniFat_.push_back(Le32(miniFatBytes.data() + at));

        // A link that is neither a block of its table nor a mark breaks
        // the table even where no stream's chain passes through it.
        if (!LinksValid(fat_)) return "the allocation table holds a link out of range";
        if (!LinksValid(miniFat_)) return "the mini allocation table holds a link out of range";
        if (entries[66] != kRootEntry) return "the first directory entry is not the root";
        std::vector<std::uint32_t> miniStream;
        if (!StreamChain(fat_, entries.data(), sectors_, sectorSize_, miniStream))
            return "the mini stream's sector chain is broken";
        // The mini sectors lie inside the mini stream's size, which its
        // chain may pass by a part of a sector.
        const std::uint64_t miniSectors =
            std::min<std::uint64_t>(miniStream.size() * (sectorSize_ / kMiniSectorSize),
                                    StreamSize(entries.data()) / kMiniSectorSize);
        // A small stream is read whole into a buffer of the cutoff's size:
        // the cutoff is the one size of the format, and a small stream's
        // chain has no more mini sectors than its size needs.
        const std::uint32_t cutoff = Le32(header + 56);
        if (cutoff != kCutoff) return "the mini stream cutoff is not 4096 bytes";

        for (std::size_t at = kEntrySize; at + kEntrySize <= entries.size(); at += kEntrySize) {
            const std::uint8_t* entry = entries.data() + at;
            if (entry[66] != kStreamEntry || StreamSize(entry) == 0) continue;
            std::vector<std::uint32_t> chain;
            const std::uint64_t size = StreamSize(entry);
            const bool ok =
                size < cutoff ? StreamChain(miniFat_, entry, miniSectors, kMiniSectorSize, chain) &&
                                    chain.size() == (size + kMiniSectorSize - 1) / kMiniSectorSize
                              : StreamChain(fat_, entry, sectors_, sectorSize_, chain);
            if (!ok)
                return "the sector chain of stream " + std::to_string(at / kEntrySize) +
                       " is broken";
        }
        entries_ = std::move(entries);
        miniStream_ = std::move(miniStream);
        cutoff_ = cutoff;
        return CheckTables();
    }

private:
    // The number of the root storage's streams that hold the table, by
    // their names decoded as the installer database decodes them (one name
    // has more than one encoding); `bytes` gets the first one's bytes.
    int FindTableStream(const std::string& table, std::vector<std::uint8_t>& bytes) {
        std::u16string name(1, u'\x4840');
        name.append(table.begin(), table.end());
        const std::size_t count = entries_.size() / kEntrySize;
        std::vector<bool> seen(count, false);
        std::vector<std::uint32_t> pending{Le32(entries_.data() + 76)};
        int found = 0;
        while (!pending.empty()) {
            const std::uint32_t index = pending.back();
            pending.pop_back();
            if (index >= count || seen[index]) continue;
            seen[index] = true;
            const std::uint8_t* entry = entries_.data() + std::size_t{index} * kEntrySize;
            pending.push_back(Le32(entry + 68));
            pending.push_back(Le32(entry + 72));
            const std::uint16_t length = std::min<std::uint16_t>(Le16(entry + 64), 64);
            std::u16string decoded;
            for (std::uint16_t i = 0; i + 1 < length && Le16(entry + i) != 0; i += 2)
                DecodeNameChar(Le16(entry + i), decoded);
            if (entry[66] != kStreamEntry || decoded != name) continue;
            if (found++ == 0) ReadStream(entry, bytes);
        }
        return found;
    }

    // A character of a stream name: one of two or one character of the
    // name's alphabet, or itself.
    static void DecodeNameChar(std::uint16_t c, std::u16string& out) {
        static constexpr char kAlphabet[] =
            "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
        if (c >= 0x3800 && c < 0x4800) {
            out.push_back(static_cast<char16_t>(kAlphabet[(c - 0x3800) & 0x3f]));
            out.push_back(static_cast<char16_t>(kAlphabet[((c - 0x3800) >> 6) & 0x3f]));
        } else if (c >= 0x4800 && c < 0x4840) {
            out.push_back(static_cast<char16_t>(kAlphabet[c - 0x4800]));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }

    // The bytes of a stream whose chains Run found whole.
    void ReadStream(const std::uint8_t* entry, std::vector<std::uint8_t>& bytes) {
        const std::uint64_t size = StreamSize(entry);
        std::vector<std::uint32_t> chain;
        if (size < cutoff_) {
            if (miniStreamBytes_.empty()) ReadSectors(miniStream_, miniStreamBytes_);
            Chain(miniFat_, Le32(entry + 116), miniStreamBytes_.size() / kMiniSectorSize, chain);
            bytes.clear();
            for (std::uint32_t block : chain) {
                const auto* from = miniStreamBytes_.data() + std::size_t{block} * kMiniSectorSize;
                bytes.insert(bytes.end(), from, from + kMiniSectorSize);
            }
        } else {
            Chain(fat_, Le32(entry + 116), sectors_, chain);
            ReadSectors(chain, bytes);
        }
        bytes.resize(std::min<std::uint64_t>(bytes.size(), size));
    }

    // The tables' own tables, which the library trusts: every string they
    // name is in the string pool, and each table's columns are numbered
    // 1 to n, each once.
    std::string CheckTables() {
        std::vector<std::uint8_t> pool, data, tables, columns;
        int streams[4] = {FindTableStream("_StringPool", pool),
                          FindTableStream("_StringData", data), FindTableStream("_Tables", tables),
                          FindTableStream("_Columns", columns)};
        for (int n : streams)
            if (n > 1) return "a table of the database is stored twice";
        if (!streams[0] || !streams[1]) return {};
        if (pool.size() < 4) return "the string pool has no header";
        const bool longIds = (Le16(pool.data() + 2) & 0x8000) != 0;
        const std::size_t idSize = longIds ? 3 : 2;
        // String n is valid when the pool gives it a length within the data.
        std::vector<bool> valid(1, false);
        std::uint64_t offset = 0;
        const std::size_t count = pool.size() / 4;
        for (std::size_t i = 1; i < count;) {
            const std::uint16_t length = Le16(pool.data() + 4 * i);
            const std::uint16_t references = Le16(pool.data() + 4 * i + 2);
            std::uint64_t size = length;
            if (length == 0 && references == 0) {
                valid.push_back(false);
                ++i;
                continue;
            }
            if (length == 0) {
                if (i + 1 >= count) return "the string pool ends inside an entry";
                size = Le16(pool.data() + 4 * (i + 1)) |
                       static_cast<std::uint64_t>(Le16(pool.data() + 4 * (i + 1) + 2)) << 16;
                i += 2;
            } else {
                ++i;
            }
            if (offset + size > data.size()) return "a string lies past the string data";
            offset += size;
            valid.push_back(true);
        }
        auto id = [&](const std::vector<std::uint8_t>& bytes, std::size_t at) {
            std::uint32_t value = Le16(bytes.data() + at);
            if (idSize == 3) value |= static_cast<std::uint32_t>(bytes[at + 2]) << 16;
            return value;
        };
        auto isString = [&](std::uint32_t value) { return value < valid.size() && valid[value]; };
        // A missing table of tables or columns reads as an empty one.
        for (std::size_t at = 0; at + idSize <= tables.size(); at += idSize)
            if (!isString(id(tables, at))) return "a table's name is not in the string pool";
        const std::size_t rows = columns.size() / (2 * idSize + 4);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> numbers;
        for (std::size_t row = 0; row < rows; ++row) {
            const std::uint32_t table = id(columns, row * idSize);
            const std::uint32_t number = Le16(columns.data() + rows * idSize + 2 * row);
            const std::uint32_t name = id(columns, rows * (idSize + 2) + row * idSize);
            if (!isString(table) || !isString(name))
                return "a column's table or name is not in the string pool";
            if (number <= 0x8000) return "a column's number is not positive";
            numbers.emplace_back(table, number - 0x8000);
        }
        std::sort(numbers.begin(), numbers.end());
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const bool first = i == 0 || numbers[i - 1].first != numbers[i].first;
            const std::uint32_t expected = first ? 1 : numbers[i - 1].second + 1;
            if (numbers[i].second != expected) return "a table's columns are not numbered 1 to n";
        }
        return {};
    }

    // The allocation table, from the sectors that the header and the
    // chained extension sectors list.
    std::string ReadFat(const std::uint8_t* header) {
        const std::uint32_t count = Le32(header + 44);
        if (count > sectors_) return "the allocation table has more sectors than the file";
        std::vector<std::uint32_t> list;
        for (std::uint32_t i = 0; i < kHeaderDifatEntries && list.size() < count; ++i)
            list.push_back(Le32(header + 76 + 4 * i));
        std::uint32_t next = Le32(header + 68);
        std::vector<bool> seen(sectors_, false);
        std::vector<std::uint8_t> sector(sectorSize_);
        while (list.size() < count) {
            if (next >= sectors_ || seen[next])
                return "the allocation table's extension chain is broken";
            seen[next] = true;
            if (!ReadSector(next, sector.data()))
                return "the allocation table's extension lies past the end of the file";
            const std::uint32_t perSector = sectorSize_ / 4 - 1;
            for (std::uint32_t i = 0; i < perSector && list.size() < count; ++i)
                list.push_back(Le32(sector.data() + 4 * i));
            next = Le32(sector.data() + 4 * perSector);
        }
        std::vector<std::uint8_t> bytes;
        for (std::uint32_t s : list)
            if (s >= sectors_) return "an allocation table sector lies past the end of the file";
        if (!ReadSectors(list, bytes)) return "an allocation table sector cannot be read";
        for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
            fat_.push_back(Le32(bytes.data() + at));
        return {};
    }

    // The 64-bit size of a stream entry; files of 512-byte sectors keep
    // only the low 32 bits.
    std::uint64_t StreamSize(const std::uint8_t* entry) const {
        std::uint64_t size = Le32(entry + 120);
        if (sectorSize_ != 512) size |= static_cast<std::uint64_t>(Le32(entry + 124)) << 32;
        return size;
    }

    // The chain of the entry's stream, in `table` of blocks of `blockSize`
    // bytes, `blocks` of them usable: whole and long enough for its size.
    bool StreamChain(const std::vector<std::uint32_t>& table, const std::uint8_t* entry,
                     std::uint64_t blocks, std::uint32_t blockSize,
                     std::vector<std::uint32_t>& chain) const {
        if (!Chain(table, Le32(entry + 116), blocks, chain)) return false;
        return static_cast<std::uint64_t>(chain.size()) * blockSize >= StreamSize(entry);
    }

    // Each link of the table a block of it or one of the marks: free, end
    // of chain, an allocation table's or its extension's own sector.
    static bool LinksValid(const std::vector<std::uint32_t>& table) {
        return std::all_of(table.begin(), table.end(), [&](std::uint32_t link) {
            return link < table.size() || link >= kExtensionSector;
        });
    }

    // Follows the links of `table` from `start` to the end mark: each block
    // below `blocks` and the table's size, none twice.
    static bool Chain(const std::vector<std::uint32_t>& table, std::uint32_t start,
                      std::uint64_t blocks, std::vector<std::uint32_t>& chain) {
        chain.clear();
        std::vector<bool> seen(table.size(), false);
        for (std::uint32_t block = start; block != kEndOfChain; block = table[block]) {
            if (block == kFreeSector && chain.empty()) return true;
            if (block >= table.size() || block >= blocks || seen[block]) return false;
            seen[block] = true;
            chain.push_back(block);
        }
        return true;
    }

    bool ReadSector(std::uint32_t sector, std::uint8_t* out) {
        const std::uint64_t offset = static_cast<std::uint64_t>(sector + 1) * sectorSize_;
        std::memset(out, 0, sectorSize_);
        // The file's last sector may stop short of its full size.
        return offset < size_ && source_.Read(offset, sectorSize_, out) > 0;
    }

    bool ReadSectors(const std::vector<std::uint32_t>& sectors, std::vector<std::uint8_t>& out) {
        out.assign(static_cast<std::size_t>(sectors.size()) * sectorSize_, 0);
        for (std::size_t i = 0; i < sectors.size(); ++i)
            if (!ReadSector(sectors[i], out.data() + i * sectorSize_)) return false;
        return true;
    }

    CompoundFileSource& source_;
    std::uint64_t size_;
    std::uint32_t sectorSize_ = 512;
    // The sectors after the header, the last one perhaps partial.
    std::uint64_t sectors_ = 0;
    std::vector<std::uint32_t> fat_;
    std::vector<std::uint32_t> miniFat_;
    std::vector<std::uint8_t> entries_;
    std::vector<std::uint32_t> miniStream_;
    std::vector<std::uint8_t> miniStreamBytes_;
    std::uint32_t cutoff_ = kCutoff;
};

// A host file read at any offset.
class HostFile : public CompoundFileSource {
public:
    HostFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::uint32_t Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) override {
        std::uint32_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pread(fd_, out + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::uint32_t>(n);
        }
        return done;
    }

private:
    int fd_;
    std::uint64_t size_;
};

}  // namespace

std::string FindCompoundFileDefect(CompoundFileSource& source) {
    return Checker(source).Run();
}

namespace msi {

std::string CompoundFileDefectOf(const std::string& hostPath) {
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string defect;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        HostFile file(fd, static_cast<std::uint64_t>(st.st_size));
        defect = FindCompoundFileDefect(file);
    }
    ::close(fd);
    return defect;
}

}  // namespace msi
}  // namespace winsys
