// A volume's change journal and the names of its file records, over the
// volume device itself. Unlike the file objects these classes throw
// Common::Error from their constructors and from UsnJournalReader::Read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "winsys/windows.h"

// The journal's identity and range (the USN_JOURNAL_DATA_V0 record).
struct UsnJournalData {
    std::uint64_t journalId;
    std::int64_t firstUsn;
    std::int64_t nextUsn;
    std::int64_t lowestValidUsn;
    std::int64_t maxUsn;
    std::uint64_t maximumSize;
    std::uint64_t allocationDelta;
};

class UsnFile {
public:
    // Opens the volume that `mountPoint` (a volume root) names.
    explicit UsnFile(const char16_t* mountPoint);
    UsnFile(const UsnFile&) = delete;
    UsnFile& operator=(const UsnFile&) = delete;
    ~UsnFile();

protected:
    HANDLE m_volume = INVALID_HANDLE_VALUE;
};

class UsnJournalReader {
public:
    virtual ~UsnJournalReader() = default;
    // The next change record (a USN_RECORD_V2, valid until the next Read),
    // or null when the journal holds nothing more now.
    virtual const unsigned char* Read() = 0;
};

class UsnJournal {
public:
    virtual ~UsnJournal() = default;
    virtual const UsnJournalData& GetJournalData() const = 0;
    // On success `holder` receives the reader (destroying what it held);
    // on failure it is left as it was. The reader borrows the journal's
    // volume handle: the journal must outlive it.
    virtual Common::Error CreateReader(std::int64_t startUsn,
                                       std::unique_ptr<UsnJournalReader>& holder) = 0;
};

class UsnJournalImpl : public UsnFile, public UsnJournal {
public:
    explicit UsnJournalImpl(const char16_t* mountPoint);
    const UsnJournalData& GetJournalData() const override { return m_data; }
    Common::Error CreateReader(std::int64_t startUsn,
                               std::unique_ptr<UsnJournalReader>& holder) override;

private:
    UsnJournalData m_data{};
};

class UsnJournalReaderImpl : public UsnJournalReader {
public:
    static constexpr std::uint32_t kBufferSize = 32776;
    // Throws 0x4002B when `startUsn` lies before the journal's valid range.
    UsnJournalReaderImpl(HANDLE volume, const UsnJournalData& data, std::int64_t startUsn);
    UsnJournalReaderImpl(const UsnJournalReaderImpl&) = delete;
    UsnJournalReaderImpl& operator=(const UsnJournalReaderImpl&) = delete;
    const unsigned char* Read() override;

private:
    HANDLE m_volume;
    unsigned char m_request[40] = {};
    alignas(8) unsigned char m_buffer[kBufferSize];
    std::uint32_t m_unread = 0;
    std::uint32_t m_next = 0;
};

struct FileRecordInfo {
    std::uint64_t parent = 0;
    std::u16string name;
};

class FileRecordInfoReader {
public:
    virtual Common::Error GetFileRecordInfo(std::uint64_t reference, FileRecordInfo& info) = 0;
    virtual ~FileRecordInfoReader() = default;
};

class FileRecordInfoReaderImpl : public UsnFile, public FileRecordInfoReader {
public:
    explicit FileRecordInfoReaderImpl(const char16_t* mountPoint) : UsnFile(mountPoint) {}
    Common::Error GetFileRecordInfo(std::uint64_t reference, FileRecordInfo& info) override;
};
