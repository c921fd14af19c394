// The file layer's entry for the rest of the program: files and directories
// by wide path. Every function starts from OpenCurrentDir and throws
// Common::Error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "fs/file_object.h"

namespace FileUtils {

constexpr std::uint32_t kBadDirectoryId = 0x025E0001;
constexpr std::uint32_t kCannotStatFile = 0x025E0002;
constexpr std::uint32_t kCannotStatDirectory = 0x025E0003;
constexpr std::uint32_t kCannotEnumerateDirectory = 0x025E0005;
constexpr std::uint32_t kCannotLoadXml = 0x025E0007;
constexpr std::uint32_t kCannotSaveXml = 0x025E0009;
constexpr std::uint32_t kCannotCreateFile = 0x025E000A;
constexpr std::uint32_t kCannotOpenFile = 0x025E000B;
constexpr std::uint32_t kCannotCreateDirectory = 0x025E000F;
constexpr std::uint32_t kCannotWriteFile = 0x025E0013;

// Base, a backslash unless base ends with one, then tail.
std::u16string CombinePath(const std::u16string& base, const std::u16string& tail);
std::u16string CombinePath(const std::u16string& base, const char16_t* tail);
// The directory and the name joined with one backslash.
std::u16string JoinPath(const std::u16string& directory, const std::u16string& name);
// Text before the last backslash (the whole path without one).
std::u16string GetParentPath(const std::u16string& path);
// Text after the last backslash (the whole path without one).
std::u16string GetFileName(const std::u16string& path);
std::u16string GetModuleDirectory();

si_file* OpenFileI(const std::u16string& path, std::u16string& fullPath, bool shareAll);
si_file* OpenFileI(const std::u16string& path, bool shareAll);
rio_file* CreateFileIO(const std::u16string& path, std::u16string& fullPath,
                       const security_source* security = nullptr);
rio_file* OpenOrCreateFileIO(const std::u16string& path, std::u16string& fullPath, bool shareAll);
rio_file* OpenOrCreateFileIO(const std::u16string& path, bool shareAll);
void WriteBinaryFile(const std::u16string& path, const void* data, std::uint32_t size);
// Copies the bytes of the source over the target (created when missing);
// the target ends up exactly as long as the source.
void CopyFile(const std::u16string& source, const std::u16string& target);
void CreateDirectory(const std::u16string& path);
bool DirectoryExist(const std::u16string& path);
bool FileExist(const std::u16string& path);

// The callback gets (name, full path) and returns true to stop. Returns
// true when a callback stopped the enumeration.
using EnumerateCallback = std::function<bool(const std::u16string&, const std::u16string&)>;
bool EnumerateFilesInDirectory(const std::u16string& path, EnumerateCallback callback,
                               bool recursive, bool followFileLinks);

// 0 module folder, 1 current directory, 2 temporary directory, 3 common
// application data, 4 the maker's folder there, 5 the executable's folder,
// 6 the user's application data, 7 the maker's folder there.
std::u16string QueryDirectoryFullPathByID(std::uint32_t id);

// The pieces the functions above are made of, for the file functions of
// the layers above (the XML files of the settings).
std::u16string QuerySpecialDirectoryFullPath(std::uint32_t id);
Common::Error ThrowFileError(const Common::ErrorLocation& location, const std::u16string& path,
                             std::uint32_t code, const char16_t* text, const Common::Error& cause);
Common::Error ThrowFileError(const Common::ErrorLocation& location, const std::u16string& path1,
                             const std::u16string& path2, std::uint32_t code, const char16_t* text,
                             const Common::Error& cause);
rio_dir* OpenDirectory(const std::u16string& path);
rio_dir* OpenParentDirectory(const char16_t** name);
i_dir* OpenSpecialDirectory(std::uint32_t id);
void CheckDirectory(i_dir* directory);
std::u16string QueryDirectoryFullPath(const std::u16string& path);

}  // namespace FileUtils
