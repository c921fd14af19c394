// Bridges between the core library's byte inputs (archive entries) and the
// file layer's file objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/byte_source.h"
#include "core/zip_file.h"
#include "fs/file_object.h"

namespace EnterpriseInstaller {

// The entry of the program's appended archive, or null when there is no
// archive or no such entry. The caller owns the reference.
Common::sized_input* OpenArchiveEntry(const std::u16string& name);

// Copies the whole input into the file in blocks of `blockSize` bytes;
// the input's or the file's failure, else the empty error.
Common::Error CopyArchiveEntry(Common::sized_input& input, o_file& target, std::uint32_t blockSize);

// A readable file of known size over an input (archive entry).
class InputFile : public si_file {
public:
    explicit InputFile(Common::sized_input* input) : input_(input) {}
    using i_file::Read;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    void Rewind() override;
    std::uint64_t GetSize() override;

private:
    void Take();
    Common::ref_ptr<Common::sized_input> input_;
};

// A random-access input over a file of the file layer, for the ZIP reader.
class FileInput : public Common::random_input {
public:
    explicit FileInput(std::unique_ptr<ri_file> file) : file_(std::move(file)) {}
    void Read(void* buffer, std::size_t size, std::size_t* count) override;
    std::uint64_t GetSize() override;
    std::uint64_t SeekBegin(std::uint64_t position) override;

private:
    void Take();
    std::unique_ptr<ri_file> file_;
};

}  // namespace EnterpriseInstaller
