// The error codes of the installation files (module 0x0176) and the
// catalogue numbers of their texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/error.h"

namespace EnterpriseInstaller {

constexpr std::uint32_t kFilesInternalError = 0x01760001;
constexpr std::uint32_t kFolderNotOpened = 0x01760002;
constexpr std::uint32_t kFileInFolderNotOpened = 0x01760003;
constexpr std::uint32_t kEmbeddedFileNotFound = 0x01760004;
constexpr std::uint32_t kTransferFailed = 0x01760005;
constexpr std::uint32_t kFileOperationCanceled = 0x01760006;
constexpr std::uint32_t kZipFileNotOpened = 0x0176000C;
constexpr std::uint32_t kZipArchiveNotOpened = 0x0176000D;
constexpr std::uint32_t kExtractFailed = 0x0176000E;
constexpr std::uint32_t kInstallerFilesNotOpened = 0x0176000F;
constexpr std::uint32_t kInstallationFileNotDownloaded = 0x0176001B;
constexpr std::uint32_t kDownloadFailed = 0x0176001C;
constexpr std::uint32_t kServerResponseCode = 0x0176001D;
constexpr std::uint32_t kFileNotTrusted = 0x0176001E;
constexpr std::uint32_t kSignerInvalid = 0x0176001F;
constexpr std::uint32_t kFileNotCreated = 0x01760022;
constexpr std::uint32_t kFileNotRead = 0x01760023;
constexpr std::uint32_t kFileNotWritten = 0x01760024;
constexpr std::uint32_t kNoInstallationFiles = 0x01760030;
constexpr std::uint32_t kProxyRefusedCredentials = 0x01760031;
// A configuration file (installer XML) that cannot be read, and one that
// holds no units.
constexpr std::uint32_t kConfigurationNotRead = 0x0176003A;
constexpr std::uint32_t kConfigurationWithoutUnits = 0x0176003B;

// Catalogue numbers of the texts of the codes above that have one.
constexpr std::uint32_t kMsgNoInstallationFiles = 4951;
constexpr std::uint32_t kMsgProxyRefusedCredentials = 4952;
constexpr std::uint32_t kMsgFileNotWritten = 4953;
constexpr std::uint32_t kMsgConfigurationNotRead = 4487;
constexpr std::uint32_t kMsgConfigurationWithoutUnits = 4488;
// A body past the file's end; a 206 reply that holds another range.
constexpr std::uint32_t kMsgBodyPastEnd = 4495;
constexpr std::uint32_t kMsgWrongRange = 4496;

constexpr std::uint32_t kLibraryNotLoaded = 0x00624E9B;
constexpr std::uint32_t kProcedureByNameNotLoaded = 0x00624E9C;
constexpr std::uint32_t kProcedureByOrdinalNotLoaded = 0x00624E9D;

// A record of `code` whose text is catalogue message `message` formatted
// with the arguments, with `cause` (when set) as its cause.
Common::Error FilesError(const Common::ErrorLocation& location, std::uint32_t code,
                         std::uint32_t message, std::initializer_list<std::u16string> arguments,
                         const Common::Error& cause = Common::Error());

// True for a name that stays inside the folder it is given to: not empty,
// no '\', '/' or ':' and not "." or "..".
bool IsPlainFileName(const std::u16string& name);

// True for a name of a file inside a source: relative, without a drive,
// a '\' or a ".." component ('/' may separate folders).
bool IsNameInsideSource(const std::u16string& name);

// The first and the second joined with a backslash, unless the first ends
// with '/' or '\' or either is empty.
std::u16string JoinFilePath(const std::u16string& first, const std::u16string& second);

}  // namespace EnterpriseInstaller
