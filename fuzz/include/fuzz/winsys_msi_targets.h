// The bodies of the fuzz targets of the stand-in's installation engine: its
// reader of a package's tables, and the mapping from a cabinet's name in the
// Media table ("#name") to the package's stream that holds it. The winsys
// unit tests replay the seed corpora through the same functions (on the
// test program's machine; the fuzz targets make a scratch machine first).
#pragma once

// clang-format off
#include "winsys/msi.h"
#include <gio/gio.h>
#include <libmsi.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define WI_FUZZ_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WI_FUZZ_LEAK_CHECK 1
#endif
#endif
#if WI_FUZZ_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "fuzz/kept_files.h"
#include "internal/paths.h"
#include "msi/engine/package.h"
#include "msi/engine/package_stream.h"
#include "msi/transform_storage.h"
#include "winsys/file.h"

namespace fuzz {

inline void CheckEngine(bool condition) {
    if (!condition) std::abort();
}

namespace engine {

inline std::string HostFile(const std::u16string& path, const std::string& bytes) {
    CreateDirectoryW(u"C:\\fuzz", nullptr);
    winsys::MappedPath mapped;
    CheckEngine(winsys::MapPath(path, &mapped));
    FILE* f = std::fopen(mapped.hostPath.c_str(), "wb");
    CheckEngine(f != nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return mapped.hostPath;
}

inline std::string ReadHostFile(const std::string& host) {
    std::string out;
    if (FILE* f = std::fopen(host.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            out.append(buffer, n);
        std::fclose(f);
    }
    return out;
}

// The whole stream, or false when it fails to read.
inline bool ReadAll(GInputStream* in, std::string* out) {
    char buffer[4096];
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &error);
        if (error) g_error_free(error);
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buffer, static_cast<std::size_t>(n));
    }
}

// Every table the engine read, as one text (to compare two reads).
inline std::u16string Dump(const winsys::msi::engine::Package& p) {
    std::u16string out;
    auto add = [&](const std::u16string& s) { out += s + u'\x01'; };
    auto number = [&](long long n) {
        const std::string digits = std::to_string(n);
        add(std::u16string(digits.begin(), digits.end()));
    };
    for (const auto& [k, v] : p.properties) add(k), add(v);
    for (const auto& [k, d] : p.directories) add(k), add(d.parent), add(d.defaultDir);
    for (const auto& c : p.components)
        add(c.id), add(c.guid), add(c.directory), number(c.attributes), add(c.condition),
            add(c.keyPath);
    for (const auto& f : p.features)
        add(f.id), add(f.parent), number(f.level), number(f.attributes);
    for (const auto& [f, c] : p.featureComponents) add(f), add(c);
    for (const auto& f : p.files)
        add(f.key), add(f.component), add(f.fileName), number(f.size), number(f.sequence),
            number(f.attributes);
    for (const auto& m : p.media) number(m.diskId), number(m.lastSequence), add(m.cabinet);
    for (const auto& r : p.registry)
        number(r.root), add(r.key), add(r.path), add(r.name), add(r.value), number(r.valueNull),
            add(r.component);
    for (const auto& s : p.serviceInstalls)
        add(s.name), add(s.displayName), number(s.serviceType), number(s.startType),
            number(s.errorControl), add(s.arguments), add(s.component), add(s.description);
    for (const auto& s : p.serviceControls)
        add(s.name), number(s.event), add(s.component), number(s.wait);
    for (const auto& u : p.upgrades)
        add(u.upgradeCode), add(u.versionMin), add(u.versionMax), number(u.attributes),
            add(u.actionProperty);
    for (const auto& s : p.executeSequence) add(s.action), add(s.condition), number(s.sequence);
    for (const auto& [k, a] : p.customActions) add(k), number(a.type), add(a.source), add(a.target);
    for (const auto& l : p.launchConditions) add(l.condition), add(l.description);
    for (const auto& c : p.conditions) add(c.feature), number(c.level), add(c.condition);
    return out;
}

// Pauses the leak check while it lives: libmsi 0.101 keeps for good some
// of what it allocates while it writes a database.
struct LeakCheckPause {
#if WI_FUZZ_LEAK_CHECK
    LeakCheckPause() {
        __lsan_disable();
    }
    ~LeakCheckPause() {
        __lsan_enable();
    }
#endif
};

}  // namespace engine

// Any bytes, as a package file: the reader takes them or refuses them as no
// package (never a crash), reads the same tables twice, keeps its sort
// orders, leaves the file as it was, and every embedded cabinet that the
// Media table names reads to its end.
inline void EnginePackage(const std::uint8_t* data, std::size_t size) {
    namespace e = winsys::msi::engine;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string path = u"C:\\fuzz\\engine.msi";
    const std::string host = engine::HostFile(path, bytes);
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

// Input: a stream name (UTF-8, up to the first NUL), then the stream's
// bytes (at least one). The stream is written into a new package by libmsi, the package
// reader of the platform's own format; the name, as a cabinet of the Media
// table would give it, then opens that stream in the package and reads its
// bytes back. A name libmsi refuses is left out, and so is one whose stored
// form is longer than a compound file's names may be (libgsf writes it cut
// short) or one that holds characters of the stored form.
inline void CabinetStreamName(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    if (nul == std::string::npos || nul == 0) return;
    const std::string name = input.substr(0, nul);
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return;
    std::size_t units = 0;
    winsys::msi::EncodeStreamName(name, false, &units);
    if (units > winsys::msi::kMaxStreamName) return;
    // The characters of the stored form (U+3800 to U+4840: packed pairs,
    // single packed characters, the table mark) in a name make it another
    // name's stored form, a table's among them.
    for (char16_t c : winsys::PathFromUtf8(name))
        if (c >= 0x3800 && c <= 0x4840) return;
    const std::string content = input.substr(nul + 1);
    if (content.empty()) return;  // libmsi stores no stream of no bytes
    const std::string host = engine::HostFile(u"C:\\fuzz\\streams.msi", "");
    std::remove(host.c_str());
    std::optional<engine::LeakCheckPause> pause(std::in_place);
    GError* error = nullptr;
    LibmsiDatabase* db =
        libmsi_database_new(host.c_str(), LIBMSI_DB_FLAGS_CREATE, host.c_str(), &error);
    g_clear_error(&error);
    CheckEngine(db != nullptr);
    bool stored = false;
    if (LibmsiQuery* q =
            libmsi_query_new(db, "INSERT INTO `_Streams` (`Name`, `Data`) VALUES (?, ?)", &error)) {
        LibmsiRecord* record = libmsi_record_new(2);
        libmsi_record_set_string(record, 1, name.c_str());
        GInputStream* source = g_memory_input_stream_new_from_data(
            g_memdup2(content.data(), content.size()), static_cast<gssize>(content.size()), g_free);
        libmsi_record_set_stream(record, 2, source, content.size(), nullptr, &error);
        g_clear_error(&error);
        stored = libmsi_query_execute(q, record, &error);
        g_clear_error(&error);
        libmsi_query_close(q, &error);
        g_clear_error(&error);
        g_object_unref(record);
        g_object_unref(source);
        g_object_unref(q);
    }
    g_clear_error(&error);
    stored = stored && libmsi_database_commit(db, &error);
    g_clear_error(&error);
    g_object_unref(db);
    CloseKeptFiles(host);
    pause.reset();
    if (!stored) return;
    GInputStream* in = winsys::msi::engine::OpenPackageStream(host, winsys::PathFromUtf8(name));
    CheckEngine(in != nullptr);
    std::string back;
    CheckEngine(engine::ReadAll(in, &back));
    g_object_unref(in);
    CheckEngine(back == content);
}

}  // namespace fuzz
