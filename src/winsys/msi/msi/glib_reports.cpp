#include "internal/glib_reports.h"

// The platform's header first: GLib keeps the TRUE and FALSE it defines.
#include "winsys/base.h"
// clang-format off
#include <glib.h>
// clang-format on

#include <mutex>
#include <string>

namespace winsys {

namespace {

// The text of one report, after the name of the library that made it.
void ToDebugOutput(const gchar* domain, GLogLevelFlags /*level*/, const gchar* message,
                   gpointer data) {
    const char* library = static_cast<const char*>(data);
    std::string text = std::string(library) + ": ";
    if (domain && std::string(domain) != library) text += std::string(domain) + ": ";
    OutputDebugStringA((text + (message ? message : "")).c_str());
}

}  // namespace

void RouteGlibReportsToDebugger() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libmsi writes through the default domain: what it refuses (a
        // query of a table the database lacks, for one).
        g_log_set_handler(nullptr,
                          static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                      G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          &ToDebugOutput, const_cast<char*>("libmsi"));
        // libgsf checks its arguments with critical reports (a block past
        // the end of a truncated compound file, say); the call then fails.
        const auto gsfLevels =
            static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                        G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);
        for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:zip", "libgsf:utils"})
            g_log_set_handler(domain, gsfLevels, &ToDebugOutput, const_cast<char*>("libgsf"));
    });
}

}  // namespace winsys
