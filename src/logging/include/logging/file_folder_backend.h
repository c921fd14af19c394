// The file-folder backend: a channel written into a folder of small files,
// one per record tag (or one named file), kept tidy by a scanner thread
// that deletes the files of the folder that are too old or too many.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logging/backend.h"
#include "logging/file_backend.h"

namespace Logging {

class FileFolderBackend : public BaseBackend<FileFolderConfig, OF_LOCKED_WRITE>, public FileIo {
public:
    explicit FileFolderBackend(const std::string& homeDir);
    ~FileFolderBackend() override;

    void Write(Record& record) override;
    void RegisterProperties() override;
    DWORD Open(const char* channel) override;
    void Close() override;
    DWORD ReadLog(DWORD lines, std::string& out, DWORD index) override;
    DWORD MakeSubChannelName(const char* channel, const char* subName, std::string& out) override;
    std::string GetName(DWORD index) override;

    // What the scanner shares with the backend; it outlives the backend
    // while a stopped scanner finishes.
    struct ScanState;

private:
    static DWORD LimitAccessor(Backend* backend, const char* name, void* value, bool get);
    static DWORD ScanAccessor(Backend* backend, const char* name, void* value, bool get);
    void StopScanner();
    // The configured folder, expanded, under the home directory when
    // relative, ending with '\'.
    std::string FolderPath() const;

    std::string HomeDir_;
    std::string Folder_;
    std::shared_ptr<ScanState> Scan_;
    std::vector<char> Line_;
};

}  // namespace Logging
