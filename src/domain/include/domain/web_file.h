// One file on an HTTP or HTTPS server, readable like a local random-access
// file (range requests) and downloadable into a local file, resuming after
// the bytes the target already holds. Failed transfers are repeated as a
// retry policy allows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/curl_easy.h"
#include "core/error.h"
#include "core/redirect_guard.h"
#include "core/sync.h"
#include "flow/progress.h"
#include "fs/file_object.h"
#include "platform/http_proxy.h"

namespace EnterpriseInstaller {

// Asked after a failed transfer; true to try again.
class QueryRetry {
public:
    QueryRetry() = default;
    QueryRetry(const QueryRetry&) = delete;
    QueryRetry& operator=(const QueryRetry&) = delete;
    virtual ~QueryRetry() = default;
    virtual bool ShouldRetry(const std::string& url, const Common::Error& failure) = 0;
};

// True for a failed transfer that the retry policy is asked about: the
// connection could not be made, was reset or timed out, or the server
// answered 4xx or 5xx (a missing file may be published meanwhile). A
// refusal of the credentials (401, 403, 407), a certificate the peer failed
// and a target that cannot be written are not: asking again is useless, or
// harmful where it could lock an account.
bool IsTransientFailure(const Common::Error& failure);

// True for a failure that no later attempt at the file can mend: a damaged
// entry of an archive (CRC mismatch) or a refusal of the credentials (401,
// 403, 407).
bool IsFinalFailure(const Common::Error& failure);

// Waits `pause` milliseconds and allows `maximum` retries of one URL; a
// failure of another URL starts a new budget.
class UnattendedRetry : public QueryRetry {
public:
    UnattendedRetry(std::uint32_t maximum, std::uint32_t pause)
        : maximum_(maximum), pause_(pause) {}
    bool ShouldRetry(const std::string& url, const Common::Error& failure) override;

private:
    std::uint32_t maximum_;
    std::uint32_t pause_;
    std::uint32_t count_ = 0;
    std::string lastUrl_;
};

// The transfer-progress hook: non-zero aborts the transfer.
class ProgressReporter {
public:
    ProgressReporter() = default;
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;
    virtual ~ProgressReporter() = default;
    virtual int OnTransferProgress(double downloadTotal, double downloadNow, double uploadTotal,
                                   double uploadNow) = 0;
};

class CancellableProgressReporter : public ProgressReporter {
public:
    explicit CancellableProgressReporter(Common::Event& cancel) : cancel_(cancel) {}
    int OnTransferProgress(double, double, double, double) override;

private:
    Common::Event& cancel_;
};

class InternalProgressReporter : public ProgressReporter {
public:
    InternalProgressReporter(ProgressCallback& progress, const std::u16string& name,
                             std::uint64_t total, std::uint64_t& done, Common::Event& cancel)
        : progress_(progress), name_(name), total_(total), done_(done), cancel_(cancel) {}
    int OnTransferProgress(double downloadTotal, double downloadNow, double, double) override;
    // Forgets the counts of the attempts so far (the body starts again).
    void Restart() { last_ = lastCancelCheck_ = 0; }
    static constexpr double kCancelCheckBytes = 256 * 1024;

private:
    ProgressCallback& progress_;
    std::u16string name_;
    std::uint64_t total_;
    std::uint64_t& done_;
    Common::Event& cancel_;
    double last_ = 0;
    double lastCancelCheck_ = 0;
};

// A URL with the password of its user information shown as "*****".
std::string MaskUrlPassword(const std::string& url);

// What a download takes from the header lines of a reply.
struct ReplyHeaders {
    // No Content-Encoding, or "identity": Content-Length is the file's size.
    bool identity = true;
    std::uint64_t contentLength = 0;
    // The total after the "/" of Content-Range; 0 when unknown ("*").
    std::uint64_t contentRangeTotal = 0;
    // The range of "Content-Range: bytes FIRST-LAST/TOTAL", when the reply
    // holds one that reads so.
    bool hasContentRange = false;
    std::uint64_t contentRangeFirst = 0;
    std::uint64_t contentRangeLast = 0;
    std::string etag;
};

// Whether a 206 reply to the range from `start` of a file of `size` bytes
// holds that range: its Content-Range starts at `start`, ends inside the
// file, names the file's size (or "*"), and agrees with Content-Length.
bool RangeReplyFits(const ReplyHeaders& reply, std::uint64_t start, std::uint64_t size);

// Reads one header line as libcurl hands it (name, colon, value, line end;
// names in any case) into `headers`; a status line, a blank line and other
// names leave them as they were.
void ReadReplyHeaderLine(const std::string& line, ReplyHeaders& headers);

// The "If-Range" header that ties later ranges to the file version of the
// entity tag; empty for none (no tag, a weak one, or one holding a control
// character).
std::string IfRangeHeader(const std::string& etag);

// The most bytes one body may leave in the range buffer: the file's size
// (or the announced length) when known, `fallback` otherwise.
std::uint64_t BodyCeiling(std::uint64_t remoteSize, std::uint64_t contentLength,
                          std::uint64_t fallback);

// The bytes of [position, end) of the file in a body of `received` bytes
// that answered a range request with `status`: a 206 holds the range from
// its first byte, any other status the whole file from offset 0.
struct RangeSlice {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
};
RangeSlice SliceOfRangeReply(long status, std::uint64_t position, std::uint64_t end,
                             std::uint64_t received);

class WebFile : public ri_file {
public:
    // Learns the remote size with a headers-only request; a failure is
    // recorded in the file object, never raised.
    WebFile(const std::string& url, const std::string& caPath,
            std::shared_ptr<Network::HttpProxySettings> proxy, std::shared_ptr<QueryRetry> retry,
            std::shared_ptr<CurlFile::CurlEasy> easy = nullptr);
    ~WebFile() override;

    using ri_file::Read;
    void Read(void* buffer, std::uint32_t size, std::uint32_t* read) override;
    std::uint64_t SeekBegin(std::uint64_t offset) override;
    std::uint64_t SeekCurrent(std::int64_t delta) override;
    std::uint64_t SeekEnd(std::int64_t delta) override;
    std::uint64_t GetSize() override { return remoteSize_; }

    // Downloads into the target after the bytes it holds. Raises for
    // cancellation (0x01760006), target failures (0x00040005; a refused
    // write is 0x01760024 naming the file, caused by the target's error) and nothing
    // left to transfer (0x01760001); a transfer the policy gave up is
    // recorded in this file object.
    void Download(ProgressCallback& progress, const std::u16string& name, ro_file& target,
                  std::uint64_t total, std::uint64_t& done, Common::Event& cancel);

    // The file's own cancel event, tested by Read.
    Common::Event& GetCancelEvent() { return cancel_; }

private:
    Common::Error Perform();
    void ApplyProxySettings();
    // Performs until success or the policy gives up; `prepare` runs before
    // each attempt. False when given up (recorded).
    bool RetryLoop(void (*prepare)(WebFile& self));
    void ResolveSize();
    void SetRange(std::uint64_t first, std::uint64_t last);
    // The most bytes one body may leave in the range buffer: the file's size
    // (or the announced length) when known, a fixed ceiling otherwise.
    std::uint64_t BufferCeiling() const;
    // The failure of a transfer whose body went past BufferCeiling().
    Common::Error BodyOverCeiling();
    // The download error (0x0176001C) naming the URL that answered, with
    // `cause`.
    Common::Error DownloadError(const Common::ErrorLocation& at, const Common::Error& cause);

    static std::size_t HeaderCallback(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t BufferWrite(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t TargetWrite(char* data, std::size_t size, std::size_t count, void* self);
    static int ProgressHook(void* self, curl_off_t downloadTotal, curl_off_t downloadNow,
                            curl_off_t uploadTotal, curl_off_t uploadNow);
    static CURLcode SslCtxCallback(CURL* curl, void* context, void* self);

    std::shared_ptr<CurlFile::CurlEasy> easy_;
    std::shared_ptr<Network::HttpProxySettings> proxy_;
    std::shared_ptr<QueryRetry> retry_;
    // The target's error when it refused the bytes of the last transfer.
    Common::Error writeError_;
    std::uint64_t position_ = 0;
    std::uint64_t remoteSize_ = 0;
    Common::Event cancel_{false, false};
    std::vector<unsigned char> rangeBuffer_;
    bool bodyOverCeiling_ = false;
    // The headers of the size probe, and those of the latest body transfer
    // (each reply of a redirect starts them anew).
    ReplyHeaders reply_;
    ReplyHeaders transfer_;
    bool probing_ = true;
    // Which redirects a transfer may follow, by the URL's scheme.
    std::unique_ptr<CurlFile::RedirectGuard> redirects_;
    curl_slist* headers_ = nullptr;
    std::string rangeText_;
    // What a callback threw, kept until the transfer has returned.
    CurlFile::CallbackExceptions callbackErrors_;
    // The reporter of the transfer in progress.
    ProgressReporter* progressReporter_ = nullptr;
    // Whether the last attempt went through a proxy of the record.
    bool proxyApplied_ = false;

    // The state of one Download: its target, reporter, the offset the
    // transfer was asked to start at, and whether its first body bytes
    // have been looked at.
    ro_file* target_ = nullptr;
    InternalProgressReporter* reporter_ = nullptr;
    std::uint64_t* done_ = nullptr;
    std::uint64_t rangeStart_ = 0;
    bool bodyChecked_ = false;
    bool discardBody_ = false;
    // The bytes the current attempt wrote, the target's name, and why the
    // attempt's body was refused: past the file's end, or a 206 that does
    // not hold the range asked for.
    std::uint64_t received_ = 0;
    std::u16string name_;
    enum class BodyFault { kNone, kPastEnd, kWrongRange } bodyFault_ = BodyFault::kNone;
    // The failure of a transfer whose body the download refused.
    Common::Error BodyFaultError();
};

// Adds the certificates that the machine's ROOT store allows for server
// authentication to the OpenSSL context's store; ends silently on the
// first failure. Always succeeds.
void AddSystemRootCertificates(void* sslContext);

}  // namespace EnterpriseInstaller
