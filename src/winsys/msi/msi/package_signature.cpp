// The installer's subject interface package: what the signature of an
// installer package (a compound file) covers, read with libgsf for the
// Authenticode verifier (crypto/trust), which asks for it through
// SetCompoundSignatureReader.
//
// The stand-in's Windows types come first: glib defines TRUE and FALSE only
// where they are not defined yet.
#include "winsys/base.h"
// clang-format off
#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-utils.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/glib_reports.h"
#include "internal/paths.h"
#include "internal/trust.h"

namespace winsys {
namespace {

using Bytes = std::vector<unsigned char>;

// The blocks a stream is hashed in: a fixed buffer, however large the file.
constexpr std::size_t kBlock = 64 * 1024;

// An installer package read through libgsf.
class GsfSignatureReader : public CompoundSignatureReader {
public:
    explicit GsfSignatureReader(const std::string& hostPath) {
        static std::once_flag once;
        std::call_once(once, [] {
            RouteGlibReportsToDebugger();
            gsf_init();
        });
        input_ = gsf_input_stdio_new(hostPath.c_str(), nullptr);
        if (input_) root_ = gsf_infile_msole_new(input_, nullptr);
    }
    ~GsfSignatureReader() override {
        if (root_) g_object_unref(root_);
        if (input_) g_object_unref(input_);
    }
    bool Opened() const { return root_ != nullptr; }

    bool Signature(Bytes& out) override {
        return root_ && ReadChild(root_,
                                  "\x05"
                                  "DigitalSignature",
                                  out);
    }

    bool Digested(const std::function<void(const void*, std::size_t)>& add) override {
        if (!root_) return false;
        Bytes extended;
        if (ReadChild(root_, "\x05MsiDigitalSignatureEx", extended))
            add(extended.data(), extended.size());
        return HashStorage(root_, add, true);
    }

private:
    using Add = std::function<void(const void*, std::size_t)>;

    static bool ReadAll(GsfInput* input, Bytes& out) {
        const gsf_off_t size = gsf_input_size(input);
        if (size < 0) return false;
        out.resize(static_cast<std::size_t>(size));
        if (size == 0) return true;
        return gsf_input_read(input, static_cast<std::size_t>(size), out.data()) != nullptr;
    }

    // A stream's bytes into the digest, block by block.
    static bool HashInput(GsfInput* input, const Add& add) {
        gsf_off_t left = gsf_input_size(input);
        if (left < 0) return false;
        std::vector<unsigned char> block(kBlock);
        while (left > 0) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::min<gsf_off_t>(left, static_cast<gsf_off_t>(kBlock)));
            if (!gsf_input_read(input, chunk, block.data())) return false;
            add(block.data(), chunk);
            left -= static_cast<gsf_off_t>(chunk);
        }
        return true;
    }

    static bool ReadChild(GsfInfile* dir, const char* name, Bytes& out) {
        GsfInput* child = gsf_infile_child_by_name(dir, name);
        if (!child) return false;
        const bool ok = ReadAll(child, out);
        g_object_unref(child);
        return ok;
    }

    // The name as the compound file stores it: UTF-16LE with its NUL.
    static Bytes StoredName(const char* utf8) {
        const std::u16string wide = PathFromUtf8(utf8 ? utf8 : "");
        Bytes out;
        for (char16_t c : wide) {
            out.push_back(static_cast<unsigned char>(c & 0xFF));
            out.push_back(static_cast<unsigned char>(c >> 8));
        }
        out.push_back(0);
        out.push_back(0);
        return out;
    }

    // The streams in the order of their stored names (bytes compared over
    // the shorter length, then the longer first), storages entered; then
    // the storage's class id.
    static bool HashStorage(GsfInfile* dir, const Add& add, bool root) {
        struct Child {
            Bytes name;
            int index;
        };
        std::vector<Child> children;
        const int count = gsf_infile_num_children(dir);
        for (int i = 0; i < count; ++i) {
            const char* name = gsf_infile_name_by_index(dir, i);
            Bytes stored = StoredName(name);
            if (root && name &&
                (std::strcmp(name,
                             "\x05"
                             "DigitalSignature") == 0 ||
                 std::strcmp(name, "\x05MsiDigitalSignatureEx") == 0))
                continue;
            children.push_back({std::move(stored), i});
        }
        std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
            const std::size_t n = std::min(a.name.size(), b.name.size());
            const int diff = std::memcmp(a.name.data(), b.name.data(), n);
            if (diff != 0) return diff < 0;
            return a.name.size() > b.name.size();
        });
        for (const Child& c : children) {
            GsfInput* child = gsf_infile_child_by_index(dir, c.index);
            if (!child) return false;
            bool ok = true;
            if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
                ok = HashStorage(GSF_INFILE(child), add, false);
            } else {
                ok = HashInput(child, add);
            }
            g_object_unref(child);
            if (!ok) return false;
        }
        guint8 clsid[16] = {};
        gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(dir), clsid);
        add(clsid, sizeof clsid);
        return true;
    }

    GsfInput* input_ = nullptr;
    GsfInfile* root_ = nullptr;
};

std::unique_ptr<CompoundSignatureReader> OpenPackage(const std::string& hostPath) {
    auto reader = std::make_unique<GsfSignatureReader>(hostPath);
    if (!reader->Opened()) return nullptr;
    return reader;
}

const bool g_reader = SetCompoundSignatureReader(&OpenPackage);

}  // namespace
}  // namespace winsys
