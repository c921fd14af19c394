// Archive entries as file objects and files as archive inputs.
#include "domain/archive_entry.h"

#include <algorithm>
#include <vector>

#include "core/resource.h"

namespace EnterpriseInstaller {

// Bridges two stream interfaces, so that an archive entry can be read as a file object and a file
// can feed an archive reader. Each adapter forwards a call, then moves any error of the wrapped
// object into its own state, and its reads do nothing once that state is set. The copy loop
// reports failure by its return value, not by throwing.
Common::sized_input* OpenArchiveEntry(const std::u16string& name) {
    Common::archive_dir* dir = Common::GetResourceDirectory();
    if (!dir) return nullptr;
    return dir->OpenI(name.c_str(), 0);
}

// The block size must be above zero, since a read that yields no bytes is taken as the end of the
// entry.
Common::Error CopyArchiveEntry(Common::sized_input& input, o_file& target,
                               std::uint32_t blockSize) {
    std::vector<unsigned char> buffer(blockSize);
    for (;;) {
        std::size_t count = 0;
        input.Read(buffer.data(), buffer.size(), &count);
        if (!input.IsOk()) return input.TakeLastError();
        if (count == 0) return Common::Error();
        target.Write(buffer.data(), static_cast<std::uint32_t>(count));
        if (!target.IsOk()) return target.TakeLastError();
    }
}

void InputFile::Take() {
    if (!input_->IsOk()) SetError(input_->TakeLastError());
}

void InputFile::Read(void* buffer, std::uint32_t size, std::uint32_t* read) {
    *read = 0;
    if (!IsOk()) return;
    std::size_t count = 0;
    input_->Read(buffer, size, &count);
    *read = static_cast<std::uint32_t>(count);
    Take();
}

void InputFile::Rewind() {
    if (!IsOk()) return;
    input_->Rewind();
    Take();
}

std::uint64_t InputFile::GetSize() {
    const std::uint64_t size = input_->GetSize();
    Take();
    return size;
}

void FileInput::Take() {
    if (!file_->IsOk()) SetLastError(file_->TakeLastError());
}

void FileInput::Read(void* buffer, std::size_t size, std::size_t* count) {
    *count = 0;
    if (!IsOk()) return;
    std::uint32_t read = 0;
    // The wrapped file takes a 32-bit size, so one call asks for at most 1 GiB. A 3 GiB request
    // comes back short, and the caller reads on using the returned count.
    file_->Read(buffer, static_cast<std::uint32_t>(std::min<std::size_t>(size, 0x40000000)), &read);
    *count = read;
    Take();
}

std::uint64_t FileInput::GetSize() {
    const std::uint64_t size = file_->GetSize();
    Take();
    return size;
}

std::uint64_t FileInput::SeekBegin(std::uint64_t position) {
    const std::uint64_t at = file_->SeekBegin(position);
    Take();
    return at;
}

}  // namespace EnterpriseInstaller
