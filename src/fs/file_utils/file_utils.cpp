// FileUtils: files and directories by path, through the directory objects.
#include "fs/file_utils.h"

#include <memory>
#include <vector>

#include "core/file_error_kinds.h"
#include "core/messages.h"
#include "core/resource.h"
#include "fs/tree_utils.h"
#include "fs/winnt_dir.h"

WI_SOURCE_FILE("enterprise/common/file_utils/source/file_io");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace FileUtils {

namespace {

constexpr std::uint32_t kMissingPathCode = 0x40030;  // accepted as a missing path

const char16_t* Text(std::uint32_t message) {
    return Common::GetMessageText(message);
}

template <class T>
using owned = std::unique_ptr<T>;

// Takes an object's error out and throws it when there is one.
void Raise(file_object* object) {
    if (object && !object->IsOk()) throw object->TakeLastError();
}

}  // namespace

std::u16string CombinePath(const std::u16string& base, const std::u16string& tail) {
    if (!base.empty() && base.back() == u'\\') return base + tail;
    return base + u'\\' + tail;
}

std::u16string CombinePath(const std::u16string& base, const char16_t* tail) {
    return CombinePath(base, std::u16string(tail ? tail : u""));
}

std::u16string JoinPath(const std::u16string& directory, const std::u16string& name) {
    return CombinePath(directory, name);
}

std::u16string GetParentPath(const std::u16string& path) {
    const std::size_t cut = path.find_last_of(u'\\');
    return cut == std::u16string::npos ? path : path.substr(0, cut);
}

std::u16string GetFileName(const std::u16string& path) {
    const std::size_t cut = path.find_last_of(u'\\');
    return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

std::u16string GetModuleDirectory() {
    return GetParentPath(Common::GetModuleFileName());
}

// --- io_details ---------------------------------------------------------------

Common::Error ThrowFileError(const Common::ErrorLocation& location, const std::u16string& path,
                             std::uint32_t code, const char16_t* text, const Common::Error& cause) {
    Common::Error e = Common::ErrorWithPath(location, code, text, path.c_str());
    if (cause.Head()) e.AddCause(cause);
    return e;
}

Common::Error ThrowFileError(const Common::ErrorLocation& location, const std::u16string& path1,
                             const std::u16string& path2, std::uint32_t code, const char16_t* text,
                             const Common::Error& cause) {
    Common::Error e = Common::ErrorWithPaths(location, code, text, path1.c_str(), path2.c_str());
    if (cause.Head()) e.AddCause(cause);
    return e;
}

rio_dir* OpenDirectory(const std::u16string& path) {
    owned<rio_dir> current(OpenCurrentDir());
    rio_dir* dir = current->OpenDir(path.c_str());
    Raise(current.get());
    return dir;
}

rio_dir* OpenParentDirectory(const char16_t** name) {
    owned<rio_dir> current(OpenCurrentDir());
    rio_dir* dir = current->OpenDirOfPath(name);
    if (!current->IsOk()) {
        delete dir;
        throw current->TakeLastError();
    }
    return dir;
}

i_dir* OpenSpecialDirectory(std::uint32_t id) {
    owned<rio_dir> current(OpenCurrentDir());
    i_dir* dir = current->OpenSpecialDir(id);
    if (!current->IsOk()) {
        delete dir;
        throw current->TakeLastError();
    }
    return dir;
}

void CheckDirectory(i_dir* directory) {
    owned<i_dir::iterator> self(directory->GetSelfIterator());
    Raise(directory);
    Raise(self.get());
}

std::u16string QueryDirectoryFullPath(const std::u16string& path) {
    owned<rio_dir> dir(OpenDirectory(path));
    Raise(dir.get());
    const char16_t* p = dir ? dir->GetPath() : nullptr;
    return p ? std::u16string(p) : std::u16string();
}

// --- file_io --------------------------------------------------------------------

namespace {

enum class OpenKind { Read, Create, OpenOrCreate };

file_object* OpenByPath(const std::u16string& path, std::u16string& fullPath, OpenKind kind,
                        bool shareAll, const security_source* security) {
    fullPath = path;
    try {
        const char16_t* name = path.c_str();
        owned<rio_dir> dir(OpenParentDirectory(&name));
        if (!dir) throw MakeFileError(AT("FileUtils::OpenFile"), FileErrors::kOpenError);
        const char16_t* dirPath = dir->GetPath();
        fullPath = std::u16string(dirPath ? dirPath : u"") + name;
        CheckDirectory(dir.get());
        file_object* file = nullptr;
        switch (kind) {
            case OpenKind::Read:
                file = dir->OpenI(name, shareAll);
                break;
            case OpenKind::Create:
                file = dir->CreateIO(name, false, security);
                break;
            case OpenKind::OpenOrCreate:
                file = dir->OpenIO(name, shareAll);
                if (!file && dir->PeekLastError().Find(FileErrors::kFileNotFound).IsSet()) {
                    dir->TakeLastError();
                    file = dir->CreateIO(name, shareAll, nullptr);
                }
                break;
        }
        owned<file_object> holder(file);
        Raise(dir.get());
        Raise(holder.get());
        if (!holder) throw MakeFileError(AT("FileUtils::OpenFile"), FileErrors::kOpenError);
        return holder.release();
    } catch (const Common::Error& e) {
        if (kind == OpenKind::Read)
            throw ThrowFileError(AT("FileUtils::OpenFileI"), fullPath, kCannotOpenFile, Text(5068),
                                 e);
        throw ThrowFileError(kind == OpenKind::Create ? AT("FileUtils::CreateFileIO")
                                                      : AT("FileUtils::OpenOrCreateFileIO"),
                             fullPath, kCannotCreateFile, Text(5067), e);
    }
}

}  // namespace

si_file* OpenFileI(const std::u16string& path, std::u16string& fullPath, bool shareAll) {
    return dynamic_cast<si_file*>(OpenByPath(path, fullPath, OpenKind::Read, shareAll, nullptr));
}

si_file* OpenFileI(const std::u16string& path, bool shareAll) {
    std::u16string full;
    return OpenFileI(path, full, shareAll);
}

rio_file* CreateFileIO(const std::u16string& path, std::u16string& fullPath,
                       const security_source* security) {
    return dynamic_cast<rio_file*>(OpenByPath(path, fullPath, OpenKind::Create, false, security));
}

rio_file* OpenOrCreateFileIO(const std::u16string& path, std::u16string& fullPath, bool shareAll) {
    return dynamic_cast<rio_file*>(
        OpenByPath(path, fullPath, OpenKind::OpenOrCreate, shareAll, nullptr));
}

rio_file* OpenOrCreateFileIO(const std::u16string& path, bool shareAll) {
    std::u16string full;
    return OpenOrCreateFileIO(path, full, shareAll);
}

void WriteBinaryFile(const std::u16string& path, const void* data, std::uint32_t size) {
    const char16_t* name = path.c_str();
    owned<rio_dir> dir(OpenParentDirectory(&name));
    if (!dir)
        throw ThrowFileError(AT("FileUtils::WriteBinaryFile"), path, kCannotCreateFile, Text(5067),
                             Common::Error());
    owned<rio_file> file(dir->CreateIO(name, false, nullptr));
    if (!dir->IsOk() || !file)
        throw ThrowFileError(AT("FileUtils::WriteBinaryFile"), path, kCannotCreateFile, Text(5067),
                             dir->TakeLastError());
    if (size != 0) {
        std::uint32_t written = 0;
        file->Write(data, size, &written);
        if (!file->IsOk())
            throw ThrowFileError(AT("FileUtils::WriteBinaryFile"), path, kCannotWriteFile,
                                 Text(5070), file->TakeLastError());
        if (written != size)
            throw ThrowFileError(AT("FileUtils::WriteBinaryFile"), path, kCannotWriteFile,
                                 Text(5070), Common::Error());
    }
}

void CopyFile(const std::u16string& source, const std::u16string& target) {
    owned<si_file> in(OpenFileI(source, true));
    std::u16string targetFull;
    owned<rio_file> out(OpenOrCreateFileIO(target, targetFull, false));
    std::uint64_t copied = 0;
    Common::Error e = SimpleCopyFile(in.get(), out.get(), &copied, 65536);
    // An existing target longer than the source loses its old tail.
    if (!e.IsSet()) {
        out->Truncate(copied);
        if (!out->IsOk()) e = out->TakeLastError();
    }
    if (e.IsSet())
        throw ThrowFileError(AT("FileUtils::CopyFile"), source, targetFull, kCannotWriteFile,
                             Text(5070), e);
}

// --- os_path --------------------------------------------------------------------

void CreateDirectory(const std::u16string& path) {
    try {
        owned<rio_dir> dir(OpenDirectory(path));
        if (!dir) throw MakeFileError(AT("FileUtils::CreateDirectory"), FileErrors::kOpenError);
        Raise(dir.get());
        Common::Error e = CreateDirRecursive(dir.get(), nullptr);
        if (e.IsSet()) throw e;
        owned<i_dir::iterator> self(dir->GetSelfIterator());
        Raise(dir.get());
        Raise(self.get());
    } catch (const Common::Error& e) {
        throw ThrowFileError(AT("FileUtils::CreateDirectory"), path, kCannotCreateDirectory,
                             Text(5069), e);
    }
}

bool DirectoryExist(const std::u16string& path) {
    try {
        owned<rio_dir> dir(OpenDirectory(path));
        if (!dir) return false;
        owned<i_dir::iterator> self(dir->GetSelfIterator());
        const std::uint32_t code = dir->PeekLastError().GetCode();
        if (dir->IsOk()) return true;
        if (code == FileErrors::kFileNotFound || code == FileErrors::kOpenError ||
            code == FileErrors::kPathNotFound || code == kMissingPathCode)
            return false;
        throw dir->TakeLastError();
    } catch (const Common::Error& e) {
        throw ThrowFileError(AT("FileUtils::DirectoryExist"), path, kCannotStatDirectory,
                             Text(5065), e);
    }
}

bool FileExist(const std::u16string& path) {
    try {
        const char16_t* name = path.c_str();
        owned<rio_dir> dir(OpenParentDirectory(&name));
        if (!dir) return false;
        { owned<i_dir::iterator> self(dir->GetSelfIterator()); }
        if (dir->IsOk()) {
            owned<i_dir::iterator> it(dir->GetIterator(name));
        }
        const std::uint32_t code = dir->PeekLastError().GetCode();
        if (dir->IsOk()) return true;
        if (code == FileErrors::kFileNotFound || code == FileErrors::kOpenError ||
            code == kMissingPathCode)
            return false;
        throw dir->TakeLastError();
    } catch (const Common::Error& e) {
        throw ThrowFileError(AT("FileUtils::FileExist"), path, kCannotStatFile, Text(5064), e);
    }
}

bool EnumerateFilesInDirectory(const std::u16string& path, EnumerateCallback callback,
                               bool recursive, bool followFileLinks) {
    std::u16string working = path;
    try {
        owned<rio_dir> dir(OpenDirectory(working));
        if (!dir)
            throw MakeFileError(AT("FileUtils::EnumerateFilesInDirectory"), FileErrors::kOpenError);
        working = dir->GetPath() ? dir->GetPath() : u"";
        CheckDirectory(dir.get());
        owned<i_dir::iterator> it(dir->GetIterator());
        Raise(dir.get());
        if (!it) return false;
        while (it->IsOk()) {
            const std::uint32_t kind = it->GetKind();
            if (kind == EntryKind::kFile) {
                const std::u16string name = it->GetName() ? it->GetName() : u"";
                if (callback(name, working + name)) return true;
            } else if (kind == EntryKind::kFileSymLink && followFileLinks) {
                const char16_t* target = it->GetLinkTarget();
                if (target && target[0]) {
                    // Followed only when it is a regular file the directory
                    // objects can reach (never outside the machine).
                    owned<rio_dir> current(OpenCurrentDir());
                    // A relative link text is relative to the link's own folder.
                    std::u16string t(target);
                    const bool absolute = (t.size() >= 2 && t[1] == u':') ||
                                          (t.size() >= 2 && t[0] == u'\\' && t[1] == u'\\');
                    if (!absolute) t = working + t;
                    bool regular = false;
                    {
                        const char16_t* last = t.c_str();
                        owned<rio_dir> parent(current->OpenDirOfPath(&last));
                        if (parent && current->IsOk()) {
                            owned<i_dir::iterator> one(parent->GetIterator(last));
                            regular = parent->IsOk() && one && one->IsOk() && one->GetKind() == 0;
                        }
                    }
                    if (regular) {
                        const char16_t* last = t.c_str();
                        owned<rio_dir> parent(current->OpenDirOfPath(&last));
                        if (parent && current->IsOk()) {
                            owned<i_dir::iterator> self(parent->GetSelfIterator());
                            if (parent->IsOk()) {
                                const std::u16string name(last);
                                const char16_t* pp = parent->GetPath();
                                if (callback(name, std::u16string(pp ? pp : u"") + name))
                                    return true;
                            }
                        }
                    }
                }
            } else if (kind == EntryKind::kDirectory && recursive) {
                const std::u16string name = it->GetName() ? it->GetName() : u"";
                if (EnumerateFilesInDirectory(working + name, callback, true, false)) return true;
            }
            it->Next();
        }
        return false;
    } catch (const Common::Error& e) {
        throw ThrowFileError(AT("FileUtils::EnumerateFilesInDirectory"), working,
                             kCannotEnumerateDirectory, Text(5066), e);
    }
}

std::u16string QuerySpecialDirectoryFullPath(std::uint32_t id) {
    owned<i_dir> dir(OpenSpecialDirectory(id));
    if (!dir)
        throw Common::Error(AT("FileUtils::Detail::QuerySpecialDirectoryFullPath"),
                            kBadDirectoryId);
    Raise(dir.get());
    std::u16string path = dir->GetPath() ? dir->GetPath() : u"";
    if (id != 149) return path;
    std::vector<char16_t> buffer(261);
    DWORD n = GetLongPathNameW(path.c_str(), buffer.data(), 261);
    if (n > 260) {
        buffer.resize(n);
        n = GetLongPathNameW(path.c_str(), buffer.data(), n);
    }
    if (n == 0 || n >= buffer.size()) {
        const DWORD error = GetLastError();
        Common::Error e(AT("FileUtils::Detail::QuerySpecialDirectoryFullPath"), kBadDirectoryId);
        e.AddWindowsError(static_cast<std::int32_t>(error));
        throw e;
    }
    return std::u16string(buffer.data(), n);
}

std::u16string QueryDirectoryFullPathByID(std::uint32_t id) {
    switch (id) {
        case 0:
            return GetModuleDirectory();
        case 1:
            return QueryDirectoryFullPath(u".");
        case 2:
            return QuerySpecialDirectoryFullPath(149);
        case 3:
            return QuerySpecialDirectoryFullPath(143);
        case 4:
            return CombinePath(QuerySpecialDirectoryFullPath(143), Text(245));
        case 5: {
            char16_t buffer[MAX_PATH + 1] = {};
            GetModuleFileNameW(nullptr, buffer, MAX_PATH);
            return GetParentPath(buffer);
        }
        case 6:
            return QuerySpecialDirectoryFullPath(144);
        case 7:
            return CombinePath(QuerySpecialDirectoryFullPath(144), Text(245));
        default:
            throw Common::Error(AT("FileUtils::QueryDirectoryFullPathByID"), kBadDirectoryId);
    }
}

}  // namespace FileUtils
