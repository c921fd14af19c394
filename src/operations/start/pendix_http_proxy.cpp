#include "operations/pendix_http_proxy.h"

#include <mutex>
#include <utility>

namespace HttpProxy {

namespace {

std::mutex g_loaderMutex;
PendixHttpProxyLoader g_loader;

}  // namespace

void SetPendixHttpProxyLoader(PendixHttpProxyLoader loader) {
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    g_loader = std::move(loader);
}

PendixHttpProxyLoader GetPendixHttpProxyLoader() {
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    return g_loader;
}

}  // namespace HttpProxy
