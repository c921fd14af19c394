// Channel configurations: the tagged stream, the C structures and copies.
#include "logging/channel_config.h"

#include <cstring>

#include "core/assert.h"

namespace Logging {

namespace {

// Each item in the stream starts with one of these four-byte tags, stored without a NUL; the blank
// fills the string tag up to four.
constexpr char kDwordTag[4] = {'d', 'w', 'r', 'd'};
constexpr char kBoolTag[4] = {'b', 'o', 'o', 'l'};
constexpr char kStringTag[4] = {'s', 't', 'r', ' '};

void AppendTag(std::vector<BYTE>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// Writes the least significant byte first, whatever the host's byte order: 0x01020304 becomes 04
// 03 02 01. ReadRawDword is the counterpart.
void AppendDword(std::vector<BYTE>& out, DWORD value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// std::string must not be built from null, so a text pointer left null in a C structure reads as
// empty.
const char* Text(const char* p) {
    return p ? p : "";
}

}  // namespace

// --- The tagged stream -------------------------------------------------------

static DWORD PositionOf(const ConfigReader& r, const BYTE* at) {
    // The offset from the start of the stream is what the failing reads below throw, as a plain
    // DWORD.
    return static_cast<DWORD>(at - r.start);
}

// Checks the tag and that valueSize bytes follow it, then moves past the tag only. It returns
// where the item began, so that a caller who finds the value bad can still report that place or go
// back to it. When it throws, the position has not moved.
static const BYTE* ExpectTag(ConfigReader& r, const char* tag, std::size_t valueSize) {
    const BYTE* item = r.pos;
    if (r.end - r.pos < 4 || std::memcmp(r.pos, tag, 4) != 0) throw PositionOf(r, item);
    if (static_cast<std::size_t>(r.end - r.pos - 4) < valueSize) throw PositionOf(r, item);
    r.pos += 4;
    return item;
}

// Does no bounds check; the caller must have asked ExpectTag for the four bytes. Each byte is
// widened before the shift, as moving a promoted int by 24 bits could overflow.
static DWORD ReadRawDword(const BYTE* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
           static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[3]) << 24;
}

DWORD ConfigReader::ReadDword() {
    ExpectTag(*this, kDwordTag, 4);
    DWORD v = ReadRawDword(pos);
    pos += 4;
    return v;
}

bool ConfigReader::ReadBool() {
    const BYTE* item = ExpectTag(*this, kBoolTag, 1);
    // A byte other than 0 or 1 is refused instead of being taken as true.
    if (*pos > 1) throw PositionOf(*this, item);
    return *pos++ != 0;
}

std::string ConfigReader::ReadString() {
    const BYTE* item = ExpectTag(*this, kStringTag, 4);
    DWORD length = ReadRawDword(pos);
    // The length is compared with the bytes left instead of being added to pos, so a huge length
    // cannot carry the pointer past the end.
    if (static_cast<std::size_t>(end - pos - 4) < length) {
        pos = item;
        throw PositionOf(*this, item);
    }
    // Texts reach C structures and file names as NUL-terminated texts: one
    // holding a NUL would be cut short there, so it is refused here.
    const char* text = reinterpret_cast<const char*>(pos + 4);
    if (std::memchr(text, 0, length) != nullptr) {
        pos = item;
        throw PositionOf(*this, item);
    }
    // The length counts bytes: "abc" takes 4 for the tag, 4 for the length and 3 for the text, so
    // the reader ends 11 bytes past the item's start.
    pos += 4 + length;
    return std::string(text, length);
}

void WriteDwordItem(std::vector<BYTE>& out, DWORD value) {
    AppendTag(out, kDwordTag);
    AppendDword(out, value);
}

void WriteBoolItem(std::vector<BYTE>& out, bool value) {
    AppendTag(out, kBoolTag);
    out.push_back(value ? 1 : 0);
}

void WriteStringItem(std::vector<BYTE>& out, const std::string& value) {
    AppendTag(out, kStringTag);
    AppendDword(out, static_cast<DWORD>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// --- ChannelConfig -------------------------------------------------------------

void ConfigTypeMismatch() {
    COMMON_ASSERT_TEXT(false, "GetType() == source.GetType()");
}

// The order of the items is the format, since no field names are stored: DeserializeBase and the
// DeserializeTail methods must read in exactly the order written here. With an empty msgprefix the
// common part takes 8 + 5 + 8 + 8 + 8 = 37 bytes.
void ChannelConfig::Serialize(std::vector<BYTE>& out) const {
    WriteDwordItem(out, type);
    WriteBoolItem(out, enabled);
    WriteDwordItem(out, level);
    WriteDwordItem(out, flags);
    WriteStringItem(out, msgprefix);
    SerializeTail(out);
}

void ChannelConfig::Deserialize(ConfigReader& reader) {
    DeserializeBase(reader);
    DeserializeTail(reader);
}

void ChannelConfig::DeserializeBase(ConfigReader& reader) {
    const BYTE* item = reader.pos;
    // The object's type is not changed by reading. A stream for another type is refused, with the
    // reader put back at the type item.
    DWORD streamType = reader.ReadDword();
    if (streamType != type) {
        reader.pos = item;
        throw PositionOf(reader, item);
    }
    // Fields are set as they are read, so a throw further on leaves the earlier ones changed.
    enabled = reader.ReadBool();
    level = reader.ReadDword();
    flags = reader.ReadDword();
    msgprefix = reader.ReadString();
}

// The type is left out because it belongs to the object's own class; the typed fields are up to
// the caller.
void ChannelConfig::CopyBase(const ChannelConfig& source) {
    enabled = source.enabled;
    level = source.level;
    flags = source.flags;
    msgprefix = source.msgprefix;
}

// The structure borrows its texts: msgprefix, like the texts set by the FillTail methods, points
// into this object and holds only while the object lives and its strings stay unchanged. FromTyped
// later accepts the structure only if size is that of the full typed structure, not of the head.
void ChannelConfig::FillHead(_log_channel_config& head, DWORD size) const {
    head.size = size;
    head.type = type;
    head.enabled = enabled ? 1 : 0;
    head.level = level;
    head.flags = flags;
    head.msgprefix = msgprefix.c_str();
}

// Leaves size and type alone, as FromCStruct has already used both to choose the class.
void ChannelConfig::ReadHead(const _log_channel_config& head) {
    enabled = head.enabled != 0;
    level = head.level;
    flags = head.flags;
    msgprefix = Text(head.msgprefix);
}

// The caller owns the new object. An unknown type gives null instead of an exception, and
// ReadFromStream passes that null on.
ChannelConfig* ChannelConfig::Create(DWORD type) {
    switch (type) {
        case TYPE_NULL:
            return new NullConfig();
        case TYPE_DEBUGGER:
            return new DebuggerConfig();
        case TYPE_CONSOLE:
            return new ConsoleConfig();
        case TYPE_FILE:
            return new FileConfig();
        case TYPE_CUSTOM:
            return new CustomConfig();
        case TYPE_LOGSCOPE:
            return new LogScopeConfig();
        case TYPE_GATE:
            return new GateConfig();
        case TYPE_FILEFOLDER:
            return new FileFolderConfig();
        case TYPE_SHAREDFILE:
            return new SharedFileConfig();
        default:
            return nullptr;
    }
}

ChannelConfig* ChannelConfig::ReadFromStream(ConfigReader& reader) {
    DWORD type = reader.ReadDword();
    ChannelConfig* config = Create(type);
    if (!config) return nullptr;
    // A throw from Deserialize would leak the half-filled object, so it is deleted before the
    // error goes on to the caller.
    try {
        config->Deserialize(reader);
    } catch (...) {
        delete config;
        throw;
    }
    return config;
}

namespace {

template <class Config>
ChannelConfig* FromTyped(const _log_channel_config* source) {
    // The size must match exactly before the cast below: it is the only sign that the caller's
    // structure really has the tail that ReadTail is about to read.
    if (source->size != sizeof(typename Config::CStructType)) return nullptr;
    const auto* c = static_cast<const typename Config::CStructType*>(source);
    Config* config = new Config();
    static_cast<Config*>(config)->ReadTail(*c);
    return config;
}

}  // namespace

ChannelConfig* ChannelConfig::FromCStruct(const _log_channel_config* source) {
    // The head must be complete before its type is read; FromTyped then checks the size that
    // belongs to that type.
    if (!source || source->size < sizeof(_log_channel_config)) return nullptr;
    ChannelConfig* config = nullptr;
    switch (source->type) {
        case TYPE_NULL:
            config = FromTyped<NullConfig>(source);
            break;
        case TYPE_DEBUGGER:
            config = FromTyped<DebuggerConfig>(source);
            break;
        case TYPE_CONSOLE:
            config = FromTyped<ConsoleConfig>(source);
            break;
        case TYPE_FILE:
            config = FromTyped<FileConfig>(source);
            break;
        case TYPE_CUSTOM:
            config = FromTyped<CustomConfig>(source);
            break;
        case TYPE_LOGSCOPE:
            config = FromTyped<LogScopeConfig>(source);
            break;
        case TYPE_GATE:
            config = FromTyped<GateConfig>(source);
            break;
        case TYPE_FILEFOLDER:
            config = FromTyped<FileFolderConfig>(source);
            break;
        case TYPE_SHAREDFILE:
            config = FromTyped<SharedFileConfig>(source);
            break;
        default:
            return nullptr;
    }
    if (config) config->ReadHead(*source);
    return config;
}

// --- Typed tails -----------------------------------------------------------------

void FileConfig::FillTail(_log_file_channel_config& c) const {
    c.append = append;
    c.oneday = oneday;
    c.maxSize = maxSize;
    c.file = file.c_str();
}
void FileConfig::ReadTail(const _log_file_channel_config& c) {
    append = c.append != 0;
    oneday = c.oneday != 0;
    maxSize = c.maxSize;
    file = Text(c.file);
}
void FileConfig::SerializeTail(std::vector<BYTE>& out) const {
    WriteBoolItem(out, append);
    WriteBoolItem(out, oneday);
    WriteDwordItem(out, maxSize);
    WriteStringItem(out, file);
}
void FileConfig::DeserializeTail(ConfigReader& r) {
    append = r.ReadBool();
    oneday = r.ReadBool();
    maxSize = r.ReadDword();
    file = r.ReadString();
}

void SharedFileConfig::FillTail(_log_shared_file_channel_config& c) const {
    c.maxSize = maxSize;
    c.timeout = timeout;
    c.file = file.c_str();
    c.oneday = oneday;
}
void SharedFileConfig::ReadTail(const _log_shared_file_channel_config& c) {
    maxSize = c.maxSize;
    timeout = c.timeout;
    file = Text(c.file);
    oneday = c.oneday != 0;
}
// The items follow their own order, with oneday last, while FileConfig writes it second; the two
// tails cannot be read by each other's methods.
void SharedFileConfig::SerializeTail(std::vector<BYTE>& out) const {
    WriteDwordItem(out, maxSize);
    WriteDwordItem(out, timeout);
    WriteStringItem(out, file);
    WriteBoolItem(out, oneday);
}
void SharedFileConfig::DeserializeTail(ConfigReader& r) {
    maxSize = r.ReadDword();
    timeout = r.ReadDword();
    file = r.ReadString();
    oneday = r.ReadBool();
}

void LogScopeConfig::FillTail(_log_logscope_config& c) const {
    c.folder = folder.c_str();
    c.prefix = prefix.c_str();
    c.extension = extension.c_str();
    c.maxSize = maxSize;
    c.maxFiles = maxFiles;
    c.compress = compress;
    c.oneday = oneday;
}
void LogScopeConfig::ReadTail(const _log_logscope_config& c) {
    folder = Text(c.folder);
    prefix = Text(c.prefix);
    extension = Text(c.extension);
    maxSize = c.maxSize;
    maxFiles = c.maxFiles;
    // Unlike oneday, compress is a number and is kept as it is: the "tune" command can set 0, 1 or
    // 2.
    compress = c.compress;
    oneday = c.oneday != 0;
}
void LogScopeConfig::SerializeTail(std::vector<BYTE>& out) const {
    WriteStringItem(out, folder);
    WriteStringItem(out, prefix);
    WriteStringItem(out, extension);
    WriteDwordItem(out, maxSize);
    WriteDwordItem(out, maxFiles);
    WriteDwordItem(out, compress);
    WriteBoolItem(out, oneday);
}
void LogScopeConfig::DeserializeTail(ConfigReader& r) {
    folder = r.ReadString();
    prefix = r.ReadString();
    extension = r.ReadString();
    maxSize = r.ReadDword();
    maxFiles = r.ReadDword();
    compress = r.ReadDword();
    oneday = r.ReadBool();
}

void GateConfig::FillTail(_log_gate_channel_config& c) const {
    c.server = server.c_str();
    c.port = port;
    c.filter = filter;
}
void GateConfig::ReadTail(const _log_gate_channel_config& c) {
    server = Text(c.server);
    port = c.port;
    filter = c.filter != 0;
}
void GateConfig::SerializeTail(std::vector<BYTE>& out) const {
    WriteStringItem(out, server);
    WriteDwordItem(out, port);
    WriteBoolItem(out, filter);
}
void GateConfig::DeserializeTail(ConfigReader& r) {
    server = r.ReadString();
    port = r.ReadDword();
    filter = r.ReadBool();
}

void FileFolderConfig::FillTail(_log_file_folder_channel_config& c) const {
    c.maxSize = maxSize;
    c.maxFiles = maxFiles;
    c.maxAge = maxAge;
    c.scanPeriod = scanPeriod;
    c.folder = folder.c_str();
    c.file = file.c_str();
    c.prefix = prefix.c_str();
    c.extension = extension.c_str();
}
void FileFolderConfig::ReadTail(const _log_file_folder_channel_config& c) {
    maxSize = c.maxSize;
    maxFiles = c.maxFiles;
    maxAge = c.maxAge;
    scanPeriod = c.scanPeriod;
    folder = Text(c.folder);
    file = Text(c.file);
    prefix = Text(c.prefix);
    extension = Text(c.extension);
}
// Four numbers and then four texts follow each other with equal tags, so the tag check would not
// notice two swapped fields. Any change of order must be made in DeserializeTail too.
void FileFolderConfig::SerializeTail(std::vector<BYTE>& out) const {
    WriteDwordItem(out, maxSize);
    WriteDwordItem(out, maxFiles);
    WriteDwordItem(out, maxAge);
    WriteDwordItem(out, scanPeriod);
    WriteStringItem(out, folder);
    WriteStringItem(out, file);
    WriteStringItem(out, prefix);
    WriteStringItem(out, extension);
}
void FileFolderConfig::DeserializeTail(ConfigReader& r) {
    maxSize = r.ReadDword();
    maxFiles = r.ReadDword();
    maxAge = r.ReadDword();
    scanPeriod = r.ReadDword();
    folder = r.ReadString();
    file = r.ReadString();
    prefix = r.ReadString();
    extension = r.ReadString();
}

CustomConfig::CustomConfig(TracerIf* tracer_) {
    SetTracer(tracer_);
}

// The tracer starts as null because SetTracer releases whatever it finds there; copying the
// pointer directly would also skip the AddRef.
CustomConfig::CustomConfig(const CustomConfig& other) : BaseConfig(other), tracer(nullptr) {
    SetTracer(other.tracer);
}

CustomConfig& CustomConfig::operator=(const CustomConfig& other) {
    if (this != &other) {
        CopyBase(other);
        SetTracer(other.tracer);
    }
    return *this;
}

CustomConfig::~CustomConfig() {
    SetTracer(nullptr);
}

// Takes a reference to the new tracer before it releases the old one. If both are the same object
// with a single reference, the count goes 1, 2, 1; in the other order it would reach 0 and the
// object could be gone. Either callback may be absent, and passing null just lets go of the
// current tracer, as the destructor does.
void CustomConfig::SetTracer(TracerIf* next) {
    if (next && next->AddRef) next->AddRef(next);
    if (tracer && tracer->Release) tracer->Release(tracer);
    tracer = next;
}

void CustomConfig::FillTail(_log_custom_channel_config& c) const {
    // Handed out without AddRef, so the structure only borrows the tracer; ReadTail takes a
    // reference of its own.
    c.tracer = tracer;
}
void CustomConfig::ReadTail(const _log_custom_channel_config& c) {
    SetTracer(c.tracer);
}

}  // namespace Logging
