// Guest operations inside a running virtual machine through the vim25
// guest operations manager and its authentication, process and file
// managers: environment variables, processes and waits for them, files,
// folders and the URLs through which a file is copied into or out of the
// guest (the caller moves the data).
//
// Every guest call is made with the fault policy of 5 reattempts and 1
// reconnect (a refused call reports after about 15 s); a refused guest
// log-on is not repeated, so that a wrong password does not lock the
// guest account. Objects have no locks and serve one thread at a time.
//
// Program paths, arguments and guest paths go to the guest verbatim: a
// caller never composes them from untrusted text. Traces show a started
// program's arguments as "*****", since guest command lines carry secrets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vsphere/vim25_types.h"
#include "vsphere/vix_objects.h"
#include "vsphere/vix_supp.h"

namespace NimbrelRaw {

class VixGuestOS {
public:
    // Processes and listing entries are values; each also implements
    // Cloner of its interface (a deep copy, independent of the original).
    class Process {
    public:
        virtual ~Process() = default;
        virtual std::int64_t GetPid() const = 0;
        // True and the exit code once a wait has seen the process end;
        // false (and `code` untouched) otherwise.
        virtual bool GetExitCode(std::int32_t& code) const = 0;
        virtual std::string GetName() const = 0;
        // Polls the guest once a second until the process ends (true; also
        // when the guest lists no such process) or the time-out passes
        // (false). The first poll happens even with a time-out of 0.
        virtual bool Wait(std::uint32_t timeoutMs) = 0;
    };

    class FileSystem {
    public:
        class Object {
        public:
            virtual ~Object() = default;
            virtual std::u16string GetPath() const = 0;
            // The type is exactly "directory" (or "symlink").
            virtual bool IsDirectory() const = 0;
            virtual bool IsSymlink() const = 0;
            virtual std::int64_t GetSize() const = 0;
            // Seconds since 1970 (UTC); 0 when the guest sent none.
            virtual std::int64_t GetModificationTime() const = 0;
        };

        virtual ~FileSystem() = default;
        // The path of the new file; an empty directory lets the guest choose.
        virtual std::string CreateTempFile(const std::string& prefix, const std::string& suffix,
                                           const std::string& directory) = 0;
        virtual void RemoveFile(const std::string& path) = 0;
        // An existing path throws 0x005300DF.
        virtual void MakeDirectory(const std::string& path, bool createParents) = 0;
        virtual void RemoveDir(const std::string& path, bool recursive) = 0;
        virtual void MoveFile(const std::string& source, const std::string& destination,
                              bool overwrite) = 0;
        // The URL to send the file to (PUT).
        virtual std::string UploadFile(const std::string& path, std::int64_t size,
                                       bool overwrite) = 0;
        // The URL to fetch the file from; `size` receives its size.
        virtual std::string DownloadFile(const std::string& path, std::int64_t& size) = 0;
        // At most `count` entries (0: all) from `start`; `remaining` receives
        // how many entries are left after them.
        virtual std::unique_ptr<Iterator<Object>> ListFiles(const std::string& path,
                                                            const std::string& pattern,
                                                            std::int32_t count, std::int32_t start,
                                                            std::int32_t& remaining) = 0;
    };

    virtual ~VixGuestOS() = default;
    // Names to values; for a name that comes twice the first value stays,
    // and strings without "=" are dropped.
    virtual std::map<std::string, std::string> ReadEnvVariables(
        const std::vector<std::string>& names) = 0;
    // An empty working directory lets the guest choose.
    virtual std::unique_ptr<Process> StartProcess(const std::string& workingDirectory,
                                                  const std::string& programPath,
                                                  const std::string& arguments) = 0;
    virtual std::unique_ptr<Iterator<Process>> ListProcesses(
        const std::vector<std::int64_t>& pids) = 0;
    virtual void TerminateProcess(std::int64_t pid) = 0;
    virtual std::unique_ptr<FileSystem> GetFileSystem() = 0;
};

// Opens guest access to the machine `vmId` and checks the credentials in
// the guest. 0x00530021 when the host has no guest operations manager,
// 0x00530129 when the guest tools do not answer, 0x0053008B for another
// refusal. The objects made from it share the connection and credentials.
std::unique_ptr<VixGuestOS> OpenVixGuestOS(std::shared_ptr<VixSupp> supp, const std::string& vmId,
                                           std::unique_ptr<ns1__GuestAuthentication> credentials);

// Guest credentials of a user name and password (not interactive); text
// that is not valid UTF-16 throws 0x00530091, so that nothing is sent.
std::unique_ptr<ns1__GuestAuthentication> MakeGuestCredentials(const std::u16string& user,
                                                               const std::u16string& password);

// The error codes of guest access.
constexpr std::uint32_t kErrGuestComponentNotFound = 0x00530021;
constexpr std::uint32_t kErrGuestCallFailed = 0x0053008B;
constexpr std::uint32_t kErrGuestToolsUnavailable = 0x00530129;
constexpr std::uint32_t kErrGuestCallResults = 0x0053009A;
constexpr std::uint32_t kErrGuestFileExists = 0x005300DF;

}  // namespace NimbrelRaw
