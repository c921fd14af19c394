// The body of the fuzz target of the per-package database, shared with the
// test that replays the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/services/specification.h"
#include "fuzz/kept_files.h"
#include "internal/paths.h"
#include "msi/simple_db_msi.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "winsys/file.h"

namespace fuzz {

// The errors a package's questions may end with: the database layer's own
// and the package's "An internal error." for a row it must find and does
// not.
inline bool PackageErrorCode(std::uint32_t code) {
    return (code & 0xFFFF0000u) == (SimpleDB::kNativeError & 0xFFFF0000u) ||
           code == EnterpriseInstaller::kInternalError;
}

// Any bytes, as the database `path` read through `Factory` (the package
// database over SQLite, or the package itself over the installer
// database), answer every question of the package with a value or one of
// the database layer's errors, never a crash; the same question asked
// again, or asked another way (the product code as a property, a feature
// by its name), gets the same answer, and the read-only database leaves its
// file as it was.
template <class Factory>
void ReadPackage(const std::uint8_t* data, std::size_t size, const std::u16string& path) {
    CreateDirectoryW(u"C:\\fuzz", nullptr);
    winsys::MappedPath mapped;
    if (!winsys::MapPath(path, &mapped)) return;
    if (FILE* f = std::fopen(mapped.hostPath.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto attempt = [](auto&& call) {
        try {
            call();
        } catch (const Common::Error& e) {
            if (!PackageErrorCode(e.GetCode())) std::abort();
        }
    };
    attempt([&] {
        EnterpriseInstaller::Msi::SqlitePackage package(u"package.msi",
                                                        std::make_shared<Factory>(path, true));
        attempt([&] {
            const std::u16string code = package.GetProductCode();
            if (package.GetProductCode() != code) std::abort();
            if (!package.HasProperty(u"ProductCode")) std::abort();
            if (package.GetPropertyValue(u"ProductCode") != code) std::abort();
        });
        attempt([&] { package.GetProductVersion(); });
        attempt([&] { package.GetMd5(); });
        attempt([&] { package.IsModuleComponent("{X}"); });
        std::set<std::u16string> features;
        std::map<std::u16string, EnterpriseInstaller::Msi::Feature> once;
        attempt([&] {
            for (auto f = package.GetFeatures(); f->IsValid(); f->Next()) {
                const EnterpriseInstaller::Msi::Feature feature = f->Value();
                if (!features.insert(feature.Name).second)
                    once.erase(feature.Name);
                else
                    once.emplace(feature.Name, feature);
            }
        });
        for (const auto& entry : once)
            attempt([&] {
                const std::u16string& name = entry.first;
                const EnterpriseInstaller::Msi::Feature& listed = entry.second;
                if (!package.HasFeature(name)) std::abort();
                const EnterpriseInstaller::Msi::Feature feature = package.GetFeature(name);
                if (feature.Title != listed.Title || feature.Display != listed.Display)
                    std::abort();
            });
        attempt([&] {
            for (auto c = package.GetComponents(features); c->IsValid(); c->Next())
                package.GetMediaFor(c->Value());
        });
        for (const auto& feature : features)
            attempt([&] {
                for (auto m = package.GetFeatureMedia(feature); m->IsValid(); m->Next()) m->Value();
            });
        attempt([&] {
            for (auto u = package.GetMajorUpgrades(); u->IsValid(); u->Next())
                u->Value().IsVersionInRange(Common::Version::FromString("1.0.0.0"));
        });
        attempt([&] {
            for (auto r = package.GetRestrictedProducts(); r->IsValid(); r->Next()) r->Value();
        });
    });
    CloseKeptFiles(mapped.hostPath);
    std::string after;
    if (FILE* f = std::fopen(mapped.hostPath.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            after.append(buffer, n);
        std::fclose(f);
    }
    if (after != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
}

// The per-package database of the installation data.
inline void PackageDatabase(const std::uint8_t* data, std::size_t size) {
    ReadPackage<SimpleDB::Sqlite::QueriesFactory>(data, size, u"C:\\fuzz\\package.msi.db");
}

// The product's package file, read as an installer database.
inline void MsiDatabase(const std::uint8_t* data, std::size_t size) {
    ReadPackage<SimpleDB::Msi::QueriesFactory>(data, size, u"C:\\fuzz\\package.msi");
}

}  // namespace fuzz
