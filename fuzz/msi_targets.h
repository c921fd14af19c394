// The body of the fuzz target of the per-package database, shared with the
// test that replays the seed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "internal/paths.h"
#include "msi/simple_db_sqlite.h"
#include "msi/sqlite_package.h"
#include "winsys/file.h"

namespace fuzz {

// Any bytes, as a package database of the machine, answer every question of
// the package with a value or a Common::Error, never a crash; the same
// question asked again gets the same answer, and the read-only database
// leaves its file as it was.
inline void PackageDatabase(const std::uint8_t* data, std::size_t size) {
    CreateDirectoryW(u"C:\\fuzz", nullptr);
    const std::u16string path = u"C:\\fuzz\\package.msi.db";
    winsys::MappedPath mapped;
    if (!winsys::MapPath(path, &mapped)) return;
    if (FILE* f = std::fopen(mapped.hostPath.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    auto attempt = [](auto&& call) {
        try {
            call();
        } catch (const Common::Error&) {
        }
    };
    attempt([&] {
        EnterpriseInstaller::Msi::SqlitePackage package(
            u"package.msi", std::make_shared<SimpleDB::Sqlite::QueriesFactory>(path, true));
        attempt([&] {
            const std::u16string code = package.GetProductCode();
            if (package.GetProductCode() != code) std::abort();
        });
        attempt([&] { package.GetProductVersion(); });
        attempt([&] { package.GetMd5(); });
        attempt([&] { package.IsModuleComponent("{X}"); });
        std::set<std::u16string> features;
        attempt([&] {
            for (auto f = package.GetFeatures(); f->IsValid(); f->Next())
                features.insert(f->Value().Name);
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
    std::string after;
    if (FILE* f = std::fopen(mapped.hostPath.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            after.append(buffer, n);
        std::fclose(f);
    }
    if (after != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
}

}  // namespace fuzz
