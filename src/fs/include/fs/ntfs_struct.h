// Two records of the NT-path directory: the four security descriptors of a
// file, packed for a control request; and the NT object name of a path.
#pragma once

#include <cstdint>
#include <string>

#include "winsys/windows.h"

class FileSecuritySet {
public:
    struct entry {
        DWORD kind;  // DACL 4, GROUP 2, OWNER 1, SACL 8, in this order
        unsigned char* descriptor = nullptr;
        std::uint32_t size = 0;
    };

    FileSecuritySet();
    ~FileSecuritySet();
    FileSecuritySet(const FileSecuritySet&) = delete;
    FileSecuritySet& operator=(const FileSecuritySet&) = delete;

    // Reads each descriptor that can be read; the others stay empty.
    bool ReadFrom(const char16_t* path);
    // Per entry a 32-bit little-endian size and the descriptor bytes; the
    // block is the caller's (delete[]).
    std::uint32_t Pack(unsigned char** block) const;
    // The packed form back; false (nothing kept) when `length` does not hold
    // what the sizes claim.
    bool Unpack(const unsigned char* block, std::uint32_t length);
    // Writes each descriptor held; failures are ignored.
    bool ApplyTo(const char16_t* path) const;
    const entry& Entry(int i) const { return m_entries[i]; }

private:
    void Clear();
    entry m_entries[4];
};

class NtObjectAttributes {
public:
    explicit NtObjectAttributes(const std::u16string& path);
    NtObjectAttributes(const NtObjectAttributes&) = delete;
    NtObjectAttributes& operator=(const NtObjectAttributes&) = delete;

    POBJECT_ATTRIBUTES Get() { return &m_attributes; }
    const std::u16string& NtPath() const { return m_path; }

private:
    std::u16string m_path;
    UNICODE_STRING m_name{};
    OBJECT_ATTRIBUTES m_attributes{};
};
