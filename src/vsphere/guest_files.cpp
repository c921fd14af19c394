// The file side of guest access: temporary files, files and folders,
// listings, and the transfer URLs (held to the connected server).
#include <cctype>

#include "core/format.h"
#include "guest_access.h"
#include "vsphere/vix_converters.h"

// Carries out file operations inside a guest by turning each call into one request through a
// shared access point. FilesystemAccess writes a trace, fills a request on the stack, has the
// access point send it, then hands back plain values taken from the response. Upload and download
// move no data: they return a URL, which first passes through ResolveTransferUrl so that it leads
// to the connected server. Listings are copied into snapshot objects, because the response that
// holds the originals dies with the call. Errors from the access point pass out unchanged, except
// that MakeDirectory gives an existing path its own error code.
WI_SOURCE_FILE("enterprise/nimbrel/raw/vmware/vix_soap/vix_guest");

namespace NimbrelRaw::guest {
namespace {

// Message numbers looked up through Text. Apart from kMsgCallResults, which is used as it stands,
// the texts are templates for FormatMessage, so a change to a template's placeholders must match
// the arguments and their order at its call.
constexpr std::uint32_t kMsgCallResults = 5254;
constexpr std::uint32_t kMsgFileExists = 5255;
constexpr std::uint32_t kMsgCreateTempFile = 4688;
constexpr std::uint32_t kMsgRemoveFile = 4689;
constexpr std::uint32_t kMsgMakeDirectory = 4690;
constexpr std::uint32_t kMsgRemoveDir = 4691;
constexpr std::uint32_t kMsgMoveFile = 4692;
constexpr std::uint32_t kMsgUploadFile = 4693;
constexpr std::uint32_t kMsgDownloadFile = 4694;
constexpr std::uint32_t kMsgListFiles = 4695;
constexpr std::uint32_t kMsgForeignUrl = 4696;

std::string Flag(bool value) {
    return value ? "1" : "0";
}

// Builds the error for an answer that arrived but lacks its result. It returns the error instead
// of throwing it, so that the throw and the location stay with the calling method.
Common::Error CallResultsError(const Common::ErrorLocation& at) {
    return Common::Error::ErrorWithTextFromLocation(at, kErrGuestCallResults,
                                                    Text(kMsgCallResults));
}

std::string Lower(std::string text) {
    // The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
    // which a plain char above 127 can yield.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The host of "name:port", "[v6]:port" or "name".
std::string HostOnly(const std::string& authority) {
    // Keeps the brackets: "[::1]:443" has its "]" at index 4, so five characters, "[::1]", are
    // returned. With no closing bracket, npos + 1 wraps to 0 and the result is empty, which
    // ResolveTransferUrl refuses.
    if (!authority.empty() && authority[0] == '[')
        return authority.substr(0, authority.find(']') + 1);
    // Without a colon, find gives npos and the whole text is the host.
    return authority.substr(0, authority.find(':'));
}

// The transfer URL as the caller is to use it: "*" stands for the connected
// server; a URL naming any other host (or carrying user information) is
// refused, so that guest data never goes to a third host.
std::string ResolveTransferUrl(VixSupp& supp, const std::string& url) {
    // A URL without "://" leaves the authority empty, hence the host too, and is refused below.
    // This also covers an empty URL in a response.
    const std::string::size_type scheme = url.find("://");
    std::string authority;
    if (scheme != std::string::npos) {
        const std::string::size_type start = scheme + 3;
        const std::string::size_type end = url.find_first_of("/?#", start);
        authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    const std::string host = HostOnly(authority);
    // The "@" test looks at the whole authority, since HostOnly would cut "esx1:x@other" down to
    // "esx1" and match the wrong host. Host names are compared without regard to case, and ports
    // are not compared at all.
    const bool ours =
        authority.find('@') == std::string::npos &&
        (host == "*" || (!host.empty() && Lower(host) == Lower(HostOnly(supp.GetHost()))));
    if (!ours)
        throw Common::Error::ErrorWithTextFromLocation(
            WI_LOCATION_AT("FilesystemAccess::ResolveUrl", __LINE__), kErrGuestCallResults,
            Common::FormatMessage(Text(kMsgForeignUrl), url, supp.GetHost()));
    // Just the "*" form is rewritten; a URL that already names the connected server is returned
    // unchanged, with its own port.
    return host == "*" ? supp.ResolveLeaseUrl(url) : url;
}

// One entry of a listing, a copy independent of the access.
class GuestFileObjectSnapshot : public VixGuestOS::FileSystem::Object,
                                public Cloner<VixGuestOS::FileSystem::Object> {
public:
    // Copies the values out of the response entry and keeps no pointer into it. The modification
    // time sits behind two optional pointers, so both are checked before it is read; if either is
    // null, modified_ stays 0.
    explicit GuestFileObjectSnapshot(const ns1__GuestFileInfo& info)
        : path_(FromUtf8(info.path)), type_(info.type_), size_(info.size) {
        if (info.attributes && info.attributes->modificationTime)
            modified_ = static_cast<std::int64_t>(*info.attributes->modificationTime);
    }
    std::unique_ptr<VixGuestOS::FileSystem::Object> Clone() const override {
        // The copy constructor is enough for a deep copy, as the members are all held by value.
        return std::make_unique<GuestFileObjectSnapshot>(*this);
    }
    std::u16string GetPath() const override { return path_; }
    // The comparison is exact and case-sensitive; a type that is neither "directory" nor "symlink"
    // makes both queries false.
    bool IsDirectory() const override { return type_ == "directory"; }
    bool IsSymlink() const override { return type_ == "symlink"; }
    std::int64_t GetSize() const override { return size_; }
    std::int64_t GetModificationTime() const override { return modified_; }

private:
    std::u16string path_;
    std::string type_;
    std::int64_t size_;
    std::int64_t modified_ = 0;
};

class FilesystemAccess : public VixGuestOS::FileSystem {
public:
    explicit FilesystemAccess(std::shared_ptr<AccessPoint> point) : point_(std::move(point)) {}

    std::string CreateTempFile(const std::string& prefix, const std::string& suffix,
                               const std::string& directory) override {
        TraceGuest(WI_LOCATION_AT("VixGuestFS::CreateTempFile", __LINE__),
                   Common::FormatMessage(Text(kMsgCreateTempFile), prefix, suffix, directory));
        ns1__CreateTemporaryFileInGuestRequestType request;
        request.prefix = prefix;
        request.suffix = suffix;
        // The request takes a pointer to a non-const string, so the directory is copied into a
        // local that outlives the call. For an empty directory the pointer is left unset, which
        // omits the field instead of sending an empty path.
        std::string folder = directory;
        if (!folder.empty()) request.directoryPath = &folder;
        _ns1__CreateTemporaryFileInGuestResponse response;
        point_->Call(Manager::File, &soap_call___ns1__CreateTemporaryFileInGuest,
                     "CreateTemporaryFileInGuest", "CreateTemporaryFileInGuest", request, response);
        return response.returnval;
    }

    void RemoveFile(const std::string& path) override {
        TraceGuest(WI_LOCATION_AT("VixGuestFS::RemoveFile", __LINE__),
                   Common::FormatMessage(Text(kMsgRemoveFile), path));
        ns1__DeleteFileInGuestRequestType request;
        request.filePath = path;
        _ns1__DeleteFileInGuestResponse response;
        point_->Call(Manager::File, &soap_call___ns1__DeleteFileInGuest, "DeleteFileInGuest",
                     "DeleteFileInGuest", request, response);
    }

    void MakeDirectory(const std::string& path, bool createParents) override {
        TraceGuest(WI_LOCATION_AT("VixGuestFS::MakeDirectory", __LINE__),
                   Common::FormatMessage(Text(kMsgMakeDirectory), path, Flag(createParents)));
        ns1__MakeDirectoryInGuestRequestType request;
        request.directoryPath = path;
        request.createParentDirectories = createParents;
        _ns1__MakeDirectoryInGuestResponse response;
        try {
            point_->Call(Manager::File, &soap_call___ns1__MakeDirectoryInGuest,
                         "MakeDirectoryInGuest", "MakeDirectoryInGuest", request, response);
        } catch (const Common::Error& error) {
            // Only the fault for an existing path is translated; any other error is rethrown as
            // the same object, with its code and causes intact.
            if (!HasVimFault(error, "FileAlreadyExists")) throw;
            Common::Error exists = Common::Error::ErrorWithTextFromLocation(
                WI_LOCATION_AT("VixGuestFS::MakeDirectory", __LINE__), kErrGuestFileExists,
                Common::FormatMessage(Text(kMsgFileExists), path));
            // The host's error is kept as the cause, so its details remain available beneath the
            // more specific code.
            exists.AddCause(error);
            throw exists;
        }
    }

    void RemoveDir(const std::string& path, bool recursive) override {
        TraceGuest(WI_LOCATION_AT("VixGuestFS::RemoveDir", __LINE__),
                   Common::FormatMessage(Text(kMsgRemoveDir), path, Flag(recursive)));
        ns1__DeleteDirectoryInGuestRequestType request;
        request.directoryPath = path;
        request.recursive = recursive;
        _ns1__DeleteDirectoryInGuestResponse response;
        point_->Call(Manager::File, &soap_call___ns1__DeleteDirectoryInGuest,
                     "DeleteDirectoryInGuest", "DeleteDirectyrInGuest", request, response);
    }

    // An existing destination gets no special code here, unlike in MakeDirectory: the error of the
    // call reaches the caller as it is.
    void MoveFile(const std::string& source, const std::string& destination,
                  bool overwrite) override {
        TraceGuest(WI_LOCATION_AT("VixGuestFS::MoveFile", __LINE__),
                   Common::FormatMessage(Text(kMsgMoveFile), source, destination, Flag(overwrite)));
        ns1__MoveFileInGuestRequestType request;
        request.srcFilePath = source;
        request.dstFilePath = destination;
        request.overwrite = overwrite;
        _ns1__MoveFileInGuestResponse response;
        point_->Call(Manager::File, &soap_call___ns1__MoveFileInGuest, "MoveFileInGuest",
                     "MoveFileInGuest", request, response);
    }

    std::string UploadFile(const std::string& path, std::int64_t size, bool overwrite) override {
        TraceGuest(WI_LOCATION_AT("VixGuestFS::UploadFile", __LINE__),
                   Common::FormatMessage(Text(kMsgUploadFile), path,
                                         std::to_string(static_cast<std::uint64_t>(size)),
                                         Flag(overwrite)));
        // Sent with no attribute set by this method. The request holds just its address, so it
        // must stay in scope until the call returns.
        ns1__GuestFileAttributes attributes;
        ns1__InitiateFileTransferToGuestRequestType request;
        request.guestFilePath = path;
        request.fileAttributes = &attributes;
        request.fileSize = size;
        request.overwrite = overwrite;
        _ns1__InitiateFileTransferToGuestResponse response;
        point_->Call(Manager::File, &soap_call___ns1__InitiateFileTransferToGuest,
                     "InitiateFileTransferToGuest", "InitialteFileTransferToGuest", request,
                     response);
        return ResolveTransferUrl(point_->Supp(), response.returnval);
    }

    std::string DownloadFile(const std::string& path, std::int64_t& size) override {
        TraceGuest(WI_LOCATION_AT("VixGuestFS::DownloadFile", __LINE__),
                   Common::FormatMessage(Text(kMsgDownloadFile), path));
        ns1__InitiateFileTransferFromGuestRequestType request;
        request.guestFilePath = path;
        _ns1__InitiateFileTransferFromGuestResponse response;
        point_->Call(Manager::File, &soap_call___ns1__InitiateFileTransferFromGuest,
                     "InitiateFileTransferFromGuest", "InitiateFileTransferFromGuest", request,
                     response);
        // The result is an optional pointer and must be checked before its size and URL are read.
        if (!response.returnval)
            throw CallResultsError(WI_LOCATION_AT("VixGuestFS::DownloadFile", __LINE__));
        // The size is written before the URL is checked, so a refused URL throws with `size`
        // already changed.
        size = response.returnval->size;
        return ResolveTransferUrl(point_->Supp(), response.returnval->url);
    }

    std::unique_ptr<Iterator<Object>> ListFiles(const std::string& path, const std::string& pattern,
                                                std::int32_t count, std::int32_t start,
                                                std::int32_t& remaining) override {
        TraceGuest(WI_LOCATION_AT("VixGuestFS::ListFiles", __LINE__),
                   Common::FormatMessage(Text(kMsgListFiles), path, pattern, std::to_string(count),
                                         std::to_string(start)));
        ns1__ListFilesInGuestRequestType request;
        request.filePath = path;
        // These locals back the optional fields of the request, which are pointers, and must live
        // until the call returns. A zero start, a zero count or an empty pattern leaves its field
        // out, so the server applies its own default. With start 50 and count 0, for example,
        // index is sent and maxResults is not.
        int index = start;
        int maxResults = count;
        std::string match = pattern;
        if (start != 0) request.index = &index;
        if (count != 0) request.maxResults = &maxResults;
        if (!pattern.empty()) request.matchPattern = &match;
        _ns1__ListFilesInGuestResponse response;
        point_->Call(Manager::File, &soap_call___ns1__ListFilesInGuest, "ListFilesInGuest",
                     "ListFilesInGuest", request, response);
        if (!response.returnval)
            throw CallResultsError(WI_LOCATION_AT("VixGuestFS::ListFiles", __LINE__));
        // Set before the entries are copied, so it may already have changed when a null entry
        // makes the method throw.
        remaining = response.returnval->remaining;
        std::vector<GuestFileObjectSnapshot> entries;
        entries.reserve(response.returnval->files.size());
        for (const ns1__GuestFileInfo* info : response.returnval->files) {
            // A null entry fails the whole listing; skipping it would return fewer entries than
            // the server reported, without the caller noticing.
            if (!info) throw CallResultsError(WI_LOCATION_AT("VixGuestFS::ListFiles", __LINE__));
            entries.emplace_back(*info);
        }
        // The iterator takes over the vector of copies, so it stays usable after the response is
        // destroyed on return.
        return std::make_unique<ObjectsArrayIterator<Object, GuestFileObjectSnapshot>>(
            std::move(entries));
    }

private:
    // Shared ownership keeps the access point alive for as long as this object exists, even if the
    // other holders let go of it first.
    std::shared_ptr<AccessPoint> point_;
};

}  // namespace

std::unique_ptr<VixGuestOS::FileSystem> CreateFileSystem(std::shared_ptr<AccessPoint> point) {
    return std::make_unique<FilesystemAccess>(std::move(point));
}

}  // namespace NimbrelRaw::guest
