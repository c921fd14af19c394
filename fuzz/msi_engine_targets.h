// The body of the fuzz target of the stand-in's installation engine's
// reader of a package's tables, behind the installer's compound-file check.
// The msi unit tests replay the seed corpus through the same function (on
// the test program's machine; the fuzz target makes a scratch machine
// first).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "msi/compound_file.h"
#include "winsys_msi_targets.h"

namespace fuzz {

// Any bytes, as a package file that passes the compound-file check the
// installer makes before a package reaches libmsi: the reader takes them or
// refuses them as no package (never a crash), reads the same tables twice,
// keeps its sort orders, leaves the file as it was, and every embedded
// cabinet that the Media table names reads to its end.
inline void EnginePackage(const std::uint8_t* data, std::size_t size) {
    namespace e = winsys::msi::engine;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string path = u"C:\\fuzz\\engine.msi";
    const std::string host = engine::HostFile(path, bytes);
    try {
        EnterpriseInstaller::Msi::CheckPackageStructure(path);
    } catch (const Common::Error&) {
        return;
    }
    std::u16string first;
    {
        e::Package p;
        const UINT result = e::ReadPackage(path, p);
        CheckEngine(result == ERROR_SUCCESS || result == ERROR_INSTALL_PACKAGE_INVALID);
        if (result == ERROR_SUCCESS) {
            CheckEngine(!p.properties[u"ProductCode"].empty());
            auto bySequence = [](const auto& a, const auto& b) { return a.sequence < b.sequence; };
            CheckEngine(std::is_sorted(p.files.begin(), p.files.end(), bySequence));
            CheckEngine(
                std::is_sorted(p.executeSequence.begin(), p.executeSequence.end(), bySequence));
            CheckEngine(
                std::is_sorted(p.media.begin(), p.media.end(),
                               [](const auto& a, const auto& b) { return a.diskId < b.diskId; }));
            first = engine::Dump(p);
            for (const e::MediaRow& m : p.media) {
                if (m.cabinet.empty() || m.cabinet[0] != u'#') continue;
                if (GInputStream* in = e::OpenPackageStream(host, m.cabinet.substr(1))) {
                    std::string cabinet;
                    engine::ReadAll(in, &cabinet);
                    g_object_unref(in);
                }
            }
        }
    }
    {
        e::Package again;
        if (e::ReadPackage(path, again) == ERROR_SUCCESS) CheckEngine(engine::Dump(again) == first);
    }
    CloseKeptFiles(host);
    CheckEngine(engine::ReadHostFile(host) == bytes);
}

}  // namespace fuzz
