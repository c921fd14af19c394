#include "operations/check_services.h"

#include <mutex>
#include <utility>

namespace {

// One installed service: set at start-up, read by the checks on the batch
// worker.
template <class F>
class Installed {
public:
    void Set(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f_ = std::move(f);
    }
    F Get() {
        std::lock_guard<std::mutex> lock(mutex_);
        return f_;
    }

private:
    std::mutex mutex_;
    F f_;
};

Installed<TolvInstaller::CredentialsCheck> g_credentialsCheck;
Installed<EnterpriseInstaller::ConnectionCheck> g_connectionCheck;
Installed<EnterpriseInstaller::EsxConnectionFactory> g_esxConnectionFactory;

}  // namespace

namespace TolvInstaller {

void SetCredentialsCheck(CredentialsCheck check) {
    g_credentialsCheck.Set(std::move(check));
}

CredentialsCheck GetCredentialsCheck() {
    return g_credentialsCheck.Get();
}

}  // namespace TolvInstaller

namespace EnterpriseInstaller {

void SetConnectionCheck(ConnectionCheck check) {
    g_connectionCheck.Set(std::move(check));
}

ConnectionCheck GetConnectionCheck() {
    return g_connectionCheck.Get();
}

void SetEsxConnectionFactory(EsxConnectionFactory factory) {
    g_esxConnectionFactory.Set(std::move(factory));
}

EsxConnectionFactory GetEsxConnectionFactory() {
    return g_esxConnectionFactory.Get();
}

}  // namespace EnterpriseInstaller
