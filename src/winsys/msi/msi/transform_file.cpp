// Transform files: stream names and the compound file, through libgsf.
// The Windows names first: glib defines TRUE and FALSE only when they are
// not defined yet.
// clang-format off
#include "msi/transform_storage.h"
// clang-format on

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "internal/glib_reports.h"
#include "internal/paths.h"

namespace winsys::msi {

namespace {

// The packing digit of a character, or -1 for one that is not packed.
int PackDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    if (c >= u'a' && c <= u'z') return c - u'a' + 36;
    if (c == u'.') return 62;
    if (c == u'_') return 63;
    return -1;
}

constexpr char16_t kTableMark = 0x4840;
constexpr char16_t kPairBase = 0x3800;
constexpr char16_t kSingleBase = 0x4800;

}  // namespace

bool EncodeText(const std::string& utf8, int codepage, std::string* bytes) {
    if (codepage == 0 || codepage == 65001) {
        *bytes = utf8;
        return true;
    }
    const std::string charset = "CP" + std::to_string(codepage);
    gsize written = 0;
    GError* error = nullptr;
    gchar* converted = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), charset.c_str(),
                                 "UTF-8", nullptr, &written, &error);
    g_clear_error(&error);
    if (!converted) return false;
    bytes->assign(converted, written);
    g_free(converted);
    return true;
}

std::string EncodeStreamName(const std::string& utf8Name, bool table, std::size_t* units) {
    const std::u16string name = PathFromUtf8(utf8Name);
    std::u16string out;
    if (table) out += kTableMark;
    for (std::size_t i = 0; i < name.size();) {
        const int first = PackDigit(name[i]);
        if (first < 0) {
            out += name[i++];
            continue;
        }
        const int second = i + 1 < name.size() ? PackDigit(name[i + 1]) : -1;
        if (second >= 0) {
            out += static_cast<char16_t>(kPairBase + first + (second << 6));
            i += 2;
        } else {
            out += static_cast<char16_t>(kSingleBase + first);
            i += 1;
        }
    }
    if (units) *units = out.size();
    return PathToUtf8(out);
}

bool WriteTransformFile(const std::string& hostPath, const std::vector<StorageStream>& streams) {
    const std::string scratch = hostPath + ".~" + std::to_string(getpid()) + "-mst";
    bool ok = true;
    RouteGlibReportsToDebugger();
    {
        GError* error = nullptr;
        Owned<GsfOutput> sink(gsf_output_stdio_new(scratch.c_str(), &error));
        g_clear_error(&error);
        if (!sink) return false;
        Owned<GsfOutfile> root(gsf_outfile_msole_new(sink.get()));
        ok = root &&
             gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(root.get()), kTransformClassId);
        for (const StorageStream& stream : streams) {
            if (!ok) break;
            Owned<GsfOutput> child(gsf_outfile_new_child(root.get(), stream.name.c_str(), FALSE));
            ok = child != nullptr;
            if (ok && !stream.data.empty())
                ok = gsf_output_write(child.get(), stream.data.size(),
                                      reinterpret_cast<const guint8*>(stream.data.data()));
            if (child && !gsf_output_close(child.get())) ok = false;
        }
        if (root && !gsf_output_close(GSF_OUTPUT(root.get()))) ok = false;
        // Closing the compound file closes its sink too.
        if (!gsf_output_is_closed(sink.get()) && !gsf_output_close(sink.get())) ok = false;
    }
    if (ok && std::rename(scratch.c_str(), hostPath.c_str()) != 0) ok = false;
    if (!ok) unlink(scratch.c_str());
    return ok;
}

bool ReadTransformFile(const std::string& hostPath, std::vector<StorageStream>* streams) {
    RouteGlibReportsToDebugger();
    GError* error = nullptr;
    Owned<GsfInput> source(gsf_input_stdio_new(hostPath.c_str(), &error));
    g_clear_error(&error);
    if (!source) return false;
    Owned<GsfInfile> root(gsf_infile_msole_new(source.get(), &error));
    g_clear_error(&error);
    if (!root) return false;
    guint8 classId[16] = {};
    if (!gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(root.get()), classId) ||
        std::memcmp(classId, kTransformClassId, sizeof classId) != 0)
        return false;
    streams->clear();
    const int count = gsf_infile_num_children(root.get());
    for (int i = 0; i < count; ++i) {
        Owned<GsfInput> child(gsf_infile_child_by_index(root.get(), i));
        // A storage (a folder of the compound file) has children; a stream
        // answers -1.
        if (!child ||
            (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0))
            return false;
        StorageStream stream;
        stream.name = gsf_infile_name_by_index(root.get(), i);
        const gsf_off_t size = gsf_input_size(child.get());
        if (size < 0) return false;
        stream.data.resize(static_cast<std::size_t>(size));
        if (size > 0 && !gsf_input_read(child.get(), stream.data.size(),
                                        reinterpret_cast<guint8*>(stream.data.data())))
            return false;
        streams->push_back(std::move(stream));
    }
    return true;
}

}  // namespace winsys::msi
