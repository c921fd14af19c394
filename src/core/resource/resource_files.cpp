// Localized files of the resource archive, found through the interface-
// language list, and XML string resources that follow the language.
#include <winsys/registry.h>
#include <winsys/windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/assert.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/resource.h"
#include "core/text.h"
#include "core/xml_parser.h"
#include "zip/message_text.h"

namespace Common {
namespace Resource {

namespace {

std::u16string Widen(const std::string& s) {
    std::u16string out;
    out.reserve(s.size());
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (unsigned char c : s) out.push_back(c);
    return out;
}

// Copies `code` into the caller's buffer, cut to size - 1 characters.
void CopyCode(const std::string& code, char* out, std::size_t size) {
    if (!out || size == 0) return;
    std::size_t n = std::min(code.size(), size - 1);
    std::memcpy(out, code.data(), n);
    out[n] = '\0';
}

// English files lie at the archive's root and the others in a folder named after their code:
// "app.msg" for "en", "de/app.msg" for "de".
sized_input* OpenLanguageFile(archive_dir* dir, const char* name, const std::string& code) {
    if (!dir || !name || code.empty()) return nullptr;
    std::string path = code == "en" ? std::string(name) : code + "/" + name;
    // An entry that exists but cannot be read still counts as found, so
    // that its error reaches the caller.
    return dir->OpenI(Widen(path).c_str(), 0);
}

sized_input* OpenLocalizedFile(archive_dir* dir, const char* name, char* used,
                               std::size_t usedSize) {
    // The first language in the list that has the file wins, and its code is reported through
    // used.
    for (const std::string& code : GetLanguageList()) {
        if (sized_input* file = OpenLanguageFile(dir, name, code)) {
            CopyCode(code, used, usedSize);
            return file;
        }
    }
    if (used && usedSize > 0) std::strncpy(used, "en", usedSize);
    return OpenLanguageFile(dir, name, "en");
}

// The generation of the language: every XML string resource registers an
// observer that moves it on, which marks its document out of date.
std::atomic<std::uint32_t> g_generation{0};
// Runs under the language lock, so it only counts and leaves the parsing to the next Current. It
// must not take an XmlResource's lock: Current holds that lock while it asks for the language
// list, and the two threads would wait for each other.
void NextGeneration() {
    g_generation.fetch_add(1);
}

}  // namespace

// Replaces the extension of the last name or adds one: "C:\app\tool.exe" gives "C:\app\tool.dat",
// and "C:\v1.2\tool" gives "C:\v1.2\tool.dat". A dot at index 0 doesn't count as an extension, so
// ".tool" gives ".tool.dat".
std::u16string DataFilePath(const std::u16string& path) {
    std::size_t cut = path.size();
    for (std::size_t i = path.size(); i-- > 0;) {
        char16_t c = path[i];
        // A separator ends the last name: a dot before it belongs to a folder.
        if (c == u'/' || c == u'\\') break;
        if (c == u'.' && i != 0) {
            cut = i;
            break;
        }
    }
    return path.substr(0, cut) + u".dat";
}

// Only a DWORD value of exactly 1 allows the separate data file. A missing key or value, another
// type or another number means no.
bool ResourceFileAllowed() {
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vudozud\\Global", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    bool allowed = RegQueryValueExW(key, u"AllowResourceFile", nullptr, &type,
                                    reinterpret_cast<BYTE*>(&value), &size) == ERROR_SUCCESS &&
                   type == REG_DWORD && size == sizeof value && value == 1;
    RegCloseKey(key);
    return allowed;
}

archive_dir* OpenDirectory(const char16_t* path) {
    if (!path) {
        // Only makes sure the message catalogue is loaded.
        if (!Detail::CatalogueLoadingOnThisThread()) GetMessageText(382);
        return nullptr;
    }
    // Failed attempts to open a file are expected here and must not change the last error the
    // caller sees.
    DWORD saved = GetLastError();
    random_input* file = nullptr;
    // If allowed, the data file beside the given path comes first. The path itself is opened when
    // that is not allowed or doesn't succeed.
    if (ResourceFileAllowed()) file = OpenHostFile(DataFilePath(path).c_str());
    if (!file) file = OpenHostFile(path);
    SetLastError(saved);
    return file ? OpenZipFile(file) : nullptr;
}

void ReleaseDirectory(archive_dir* dir) {
    if (dir) dir->Release();
}

// A given language is tried alone, with no fallback, and used stays untouched if the file is
// absent. A null language searches the interface-language list and then English.
sized_input* OpenFile(archive_dir* dir, const char* name, const char* language, char* used,
                      std::size_t usedSize) {
    if (!dir || !name) return nullptr;
    if (language) {
        sized_input* file = OpenLanguageFile(dir, name, language);
        if (file) CopyCode(language, used, usedSize);
        return file;
    }
    return OpenLocalizedFile(dir, name, used, usedSize);
}

// Opens the file only to learn which language it was found in, and closes it at once.
void ProbeFile(archive_dir* dir, const char* name, const char* language, char* used,
               std::size_t usedSize) {
    CloseFile(OpenFile(dir, name, language, used, usedSize));
}

void FindFileLanguage(archive_dir* dir, const char* name, char* used, std::size_t usedSize) {
    ProbeFile(dir, name, nullptr, used, usedSize);
}

// Returns the whole entry or nothing. The caller frees the buffer with std::free; size is written
// only on success, and an empty entry counts as failure.
unsigned char* ReadWholeFile(archive_dir* dir, const char* name, const char* language,
                             std::size_t* size) {
    ref_ptr<sized_input> file(OpenFile(dir, name, language));
    if (!file || !file->IsOk()) return nullptr;
    std::uint64_t length = file->GetSize();
    // The archive's own entries are small; a size beyond 1 GB is refused
    // rather than allocated.
    if (length == 0 || length > (1u << 30) || !file->IsOk()) return nullptr;
    auto* buffer = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(length)));
    if (!buffer) return nullptr;
    if (!file->ReadExact(buffer, static_cast<std::size_t>(length))) {
        std::free(buffer);
        return nullptr;
    }
    // The read after the last byte verifies the entry's CRC.
    unsigned char extra;
    std::size_t more = 0;
    file->Read(&extra, 1, &more);
    // One byte more means the entry is longer than its stated size, so the buffer would hold only
    // part of it.
    if (more != 0 || !file->IsOk()) {
        std::free(buffer);
        return nullptr;
    }
    if (size) *size = static_cast<std::size_t>(length);
    return buffer;
}

// True means the stream is still in order, not that length bytes arrived. Callers must look at
// count, which is 0 for a null file.
bool ReadFile(sized_input* file, void* buffer, std::size_t length, std::size_t* count) {
    std::size_t n = 0;
    if (file) file->Read(buffer, length, &n);
    if (count) *count = n;
    return file && file->IsOk();
}

bool RewindFile(sized_input* file) {
    return file && file->Rewind() && file->IsOk();
}

bool GetFileSize(sized_input* file, std::uint64_t* size) {
    std::uint64_t n = file ? file->GetSize() : 0;
    if (size) *size = n;
    return file && file->IsOk();
}

// The caller frees the text with std::free. The length leaves out the NUL: "abc" reports 3 while 4
// bytes are allocated.
char* GetFileErrorText(sized_input* file, std::size_t* length) {
    if (!file) return nullptr;
    std::string text = file->TakeLastError().ToUtf8String();
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    if (length) *length = text.size();
    return out;
}

unsigned char* TakeFileError(sized_input* file, std::size_t* size) {
    if (!file) return nullptr;
    return file->TakeLastError().Serialize(size);
}

void CloseFile(sized_input* file) {
    if (file) file->Release();
}

// Parses its file again when the generation has moved on, but keeps every earlier document until
// it is destroyed, so texts handed out before a language change stay valid.
class XmlResource {
public:
    // Starting one generation behind forces a load on the first Current. At generation 0 the
    // subtraction wraps to 0xFFFFFFFF, which still differs.
    XmlResource(archive_dir* dir, const char* name)
        : Dir_(dir), Name_(name), Loaded_(g_generation.load() - 1) {}

    // The document of the current language, read again after a change.
    xml_parser::document* Current() {
        std::lock_guard<std::mutex> g(Lock_);
        // Read once, before the file is opened. If the language changes during parsing, the older
        // number is recorded and the next call parses again.
        std::uint32_t now = g_generation.load();
        if (Loaded_ != now) {
            std::unique_ptr<xml_parser::document> doc;
            ref_ptr<sized_input> file(OpenFile(Dir_, Name_.c_str(), nullptr));
            if (file && file->IsOk()) {
                doc = std::make_unique<xml_parser::document>();
                int line = 0, column = 0;
                if (!xml_parser::ParseDocument(*doc, *file, line, column) || !doc->Root())
                    doc.reset();
            }
            // A failed load is stored as null too, so it isn't retried until the next change and
            // the previous language's document isn't returned in its place.
            Documents_.push_back(std::move(doc));
            Loaded_ = now;
        }
        return Documents_.empty() ? nullptr : Documents_.back().get();
    }

    // Must not be held when calling Current, which locks the same mutex and would never get it.
    std::mutex& Lock() { return Lock_; }

private:
    // A plain pointer with no reference taken, so the directory has to stay open as long as
    // Current may be called.
    archive_dir* Dir_;
    std::string Name_;
    std::uint32_t Loaded_;
    std::vector<std::unique_ptr<xml_parser::document>> Documents_;
    std::mutex Lock_;
};

XmlResource* LoadXmlResource(archive_dir* dir, const char* name) {
    if (!dir || !name) return nullptr;
    auto resource = std::make_unique<XmlResource>(dir, name);
    // The first registration runs NextGeneration at once, and later ones are ignored as
    // duplicates. Either way Loaded_ differs from the generation, so the Current call below reads
    // the file.
    AddLanguageObserver(&NextGeneration);
    if (!resource->Current()) return nullptr;
    return resource.release();
}

const char16_t* GetXmlText(XmlResource* resource, const char* name) {
    if (!resource || !name) return nullptr;
    xml_parser::document* doc = resource->Current();
    if (!doc || !doc->Root()) return nullptr;
    std::u16string wanted = Core::WidenUtf8(name);
    // Taken only after Current has returned, since Current uses the same lock.
    std::lock_guard<std::mutex> g(resource->Lock());
    for (const auto& child : doc->Root()->Children) {
        if (child->Name != "string") continue;
        COMMON_ASSERT_TEXT(child->Text.size() == 1, "(*iter)->Text.size() == 1");
        auto it = child->Attributes.find("name");
        // Names are compared exactly, and the first matching element wins if a name occurs twice.
        if (it == child->Attributes.end() || it->second != wanted) continue;
        // An empty element gives an empty text.
        return child->Text.empty() ? u"" : child->Text[0].c_str();
    }
    // An absent string is the caller's to report (the string-resource
    // error), not a broken invariant.
    return nullptr;
}

// Ends the life of every text GetXmlText returned for this resource. Null is accepted, which
// SetResourceDirectory relies on when nothing was loaded.
void FreeXmlResource(XmlResource* resource) {
    delete resource;
}

}  // namespace Resource
}  // namespace Common
