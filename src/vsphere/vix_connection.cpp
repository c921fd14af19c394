#include "vsphere/vix_connection.h"

namespace NimbrelRaw {
namespace {

class VixBasicClientImpl : public VixBasicClient {
public:
    explicit VixBasicClientImpl(std::shared_ptr<VixSupp> supp) : supp_(std::move(supp)) {}
    ApiVersion GetApiVersion() override { return supp_->GetApiVersion(); }
    bool IsVirtualCenter() override { return supp_->IsVirtualCenter(); }
    std::shared_ptr<VixSupp> GetSupp() override { return supp_; }

private:
    std::shared_ptr<VixSupp> supp_;
};

class VixConnectionImpl : public VixConnection {
public:
    explicit VixConnectionImpl(std::shared_ptr<VixSupp> supp) : client_(std::move(supp)) {}
    VixBasicClient& GetClient() override { return client_; }

private:
    VixBasicClientImpl client_;
};

}  // namespace

std::unique_ptr<VixConnection> CreateVixConnection(const std::string& host,
                                                   const std::u16string& user,
                                                   const std::u16string& password,
                                                   std::uint32_t timeoutMs,
                                                   const std::string& thumbprint) {
    ConnectionOptions options;
    options.host = host;
    options.user = user;
    options.password = password;
    options.thumbprint = thumbprint;
    options.timeoutMs = timeoutMs;
    std::shared_ptr<VixSupp> supp = VixSupp::Create(options);
    return std::make_unique<VixConnectionImpl>(std::move(supp));
}

}  // namespace NimbrelRaw
