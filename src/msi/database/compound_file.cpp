// The installer's check of a package's structure before it opens the
// package: the compound file's check (winsys::FindCompoundFileDefect) over
// the file read through the machine's file functions, a defect reported as
// the installer's own error.
#include "msi/compound_file.h"

#include <cstdint>
#include <string>

#include "core/format.h"
#include "core/messages.h"
#include "core/text.h"
#include "database/builders.h"
#include "msi/simple_db.h"
#include "winsys/file.h"

WI_SOURCE_FILE("inst_supp/simple_database/impl/compound_file");

namespace EnterpriseInstaller::Msi {

namespace {

class HandleSource : public CompoundFileSource {
public:
    HandleSource(HANDLE file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    std::uint32_t Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) override {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD read = 0;
        if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) ||
            !ReadFile(file_, out, size, &read, nullptr))
            return 0;
        return read;
    }

private:
    HANDLE file_;
    std::uint64_t size_;
};

}  // namespace

void CheckPackageStructure(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER size{};
    std::string defect;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        HandleSource source(file, static_cast<std::uint64_t>(size.QuadPart));
        defect = FindCompoundFileDefect(source);
    }
    CloseHandle(file);
    if (defect.empty()) return;
    const auto at = WI_LOCATION_AT("EnterpriseInstaller::Msi::CheckPackageStructure", __LINE__);
    Common::Error error = Common::Error::ErrorWithTextFromLocation(
        at, SimpleDB::kMsiOpenFailed,
        Common::FormatMessage(std::u16string(Common::GetMessageText(5164)), path));
    error.AddCause(Common::Error::ErrorWithTextFromLocation(
        at, SimpleDB::kMsiDamagedPackage,
        Common::FormatMessage(std::u16string(Common::GetMessageText(4977)),
                              Core::WidenUtf8String(defect))));
    throw error;
}

}  // namespace EnterpriseInstaller::Msi
