// Channel configurations in their three forms: the configuration classes,
// the C structures of the C entry points, and the tagged byte stream.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "logging/types.h"

namespace Logging {

// --- C structures ------------------------------------------------------------
// Texts are NUL-terminated narrow texts, booleans single bytes; `size` is
// the size of the whole structure of its type.
struct _log_channel_config {
    DWORD size;
    DWORD type;
    BYTE enabled;
    DWORD level;
    DWORD flags;
    const char* msgprefix;
};
struct _log_null_channel_config : _log_channel_config {};
struct _log_debugger_channel_config : _log_channel_config {};
struct _log_console_channel_config : _log_channel_config {};
struct _log_custom_channel_config : _log_channel_config {
    TracerIf* tracer;
};
struct _log_file_channel_config : _log_channel_config {
    BYTE append;
    BYTE oneday;
    DWORD maxSize;
    const char* file;
};
struct _log_shared_file_channel_config : _log_channel_config {
    DWORD maxSize;
    DWORD timeout;
    const char* file;
    BYTE oneday;
};
struct _log_logscope_config : _log_channel_config {
    const char* folder;
    const char* prefix;
    const char* extension;
    DWORD maxSize;
    DWORD maxFiles;
    DWORD compress;
    BYTE oneday;
};
struct _log_gate_channel_config : _log_channel_config {
    const char* server;
    DWORD port;
    BYTE filter;
};
struct _log_file_folder_channel_config : _log_channel_config {
    DWORD maxSize;
    DWORD maxFiles;
    DWORD maxAge;
    DWORD scanPeriod;
    const char* folder;
    const char* file;
    const char* prefix;
    const char* extension;
};

// --- The tagged stream -------------------------------------------------------
// Reading stops with the position (DWORD, offset from start) of the item
// that was malformed, thrown as the failure value.
struct ConfigReader {
    const BYTE* start;
    const BYTE* end;
    const BYTE* pos;

    DWORD ReadDword();
    bool ReadBool();
    std::string ReadString();
};
void WriteDwordItem(std::vector<BYTE>& out, DWORD value);
void WriteBoolItem(std::vector<BYTE>& out, bool value);
void WriteStringItem(std::vector<BYTE>& out, const std::string& value);

// --- Configuration classes -----------------------------------------------------
class ChannelConfig {
public:
    virtual ~ChannelConfig() = default;
    // Appends the tagged form.
    virtual void Serialize(std::vector<BYTE>& out) const;
    // Reads the tagged form (common part, then the typed items).
    virtual void Deserialize(ConfigReader& reader);
    // Reads the common part. A stream whose type differs from this
    // object's type is refused at the type item: a configuration object
    // never changes its class's type.
    virtual void DeserializeBase(ConfigReader& reader);
    // Copies every field but the type from a configuration of the same type.
    virtual void CopyFrom(const ChannelConfig& source) = 0;
    // A malloc'ed C structure whose texts point into this object.
    virtual _log_channel_config* ToCStruct() const = 0;
    virtual ChannelConfig* NewInstance() const = 0;

    DWORD GetType() const { return type; }

    // The type as a "dwrd" item, then the tagged form; null for an unknown
    // type or a form of another type. Other malformed streams throw the
    // failure position.
    static ChannelConfig* ReadFromStream(ConfigReader& reader);
    // A configuration from a C structure; null when the pointer is null,
    // the type unknown or the size not the size of the type's structure.
    static ChannelConfig* FromCStruct(const _log_channel_config* source);
    // The default configuration of a type; null for an unknown type.
    static ChannelConfig* Create(DWORD type);

    bool enabled = true;
    DWORD level = INFORMATION;
    DWORD flags = OF_DEFAULT;
    std::string msgprefix;

protected:
    explicit ChannelConfig(DWORD type_) : type(type_) {}
    ChannelConfig(const ChannelConfig&) = default;
    ChannelConfig& operator=(const ChannelConfig&) = default;
    void CopyBase(const ChannelConfig& source);
    void FillHead(_log_channel_config& head, DWORD size) const;
    void ReadHead(const _log_channel_config& head);
    virtual void SerializeTail(std::vector<BYTE>&) const {}
    virtual void DeserializeTail(ConfigReader&) {}

    DWORD type;
};

// Supplies copying, the C structure and new instances for one type.
template <class Derived, class CStruct, DWORD TypeCode>
class BaseConfig : public ChannelConfig {
public:
    typedef CStruct CStructType;
    static constexpr DWORD kType = TypeCode;

    void CopyFrom(const ChannelConfig& source) override;
    _log_channel_config* ToCStruct() const override;
    ChannelConfig* NewInstance() const override { return new Derived(); }

protected:
    BaseConfig() : ChannelConfig(TypeCode) {}
    BaseConfig(const BaseConfig&) = default;
    BaseConfig& operator=(const BaseConfig&) = default;
};

class NullConfig : public BaseConfig<NullConfig, _log_null_channel_config, TYPE_NULL> {
public:
    NullConfig() = default;
    void FillTail(_log_null_channel_config&) const {}
    void ReadTail(const _log_null_channel_config&) {}
};

class DebuggerConfig
    : public BaseConfig<DebuggerConfig, _log_debugger_channel_config, TYPE_DEBUGGER> {
public:
    DebuggerConfig() = default;
    void FillTail(_log_debugger_channel_config&) const {}
    void ReadTail(const _log_debugger_channel_config&) {}
};

class ConsoleConfig : public BaseConfig<ConsoleConfig, _log_console_channel_config, TYPE_CONSOLE> {
public:
    ConsoleConfig() { flags = OF_DEFAULT_CONSOLE; }
    void FillTail(_log_console_channel_config&) const {}
    void ReadTail(const _log_console_channel_config&) {}
};

class FileConfig : public BaseConfig<FileConfig, _log_file_channel_config, TYPE_FILE> {
public:
    FileConfig() = default;
    FileConfig(const std::string& file_, bool append_, DWORD maxSize_, bool oneday_)
        : append(append_), oneday(oneday_), maxSize(maxSize_), file(file_) {}
    void FillTail(_log_file_channel_config& c) const;
    void ReadTail(const _log_file_channel_config& c);

    bool append = true;
    bool oneday = false;
    DWORD maxSize = 0x100000;
    std::string file;

protected:
    void SerializeTail(std::vector<BYTE>& out) const override;
    void DeserializeTail(ConfigReader& reader) override;
};

class SharedFileConfig
    : public BaseConfig<SharedFileConfig, _log_shared_file_channel_config, TYPE_SHAREDFILE> {
public:
    SharedFileConfig() { flags = OF_DEFAULT_SHARED_FILE; }
    SharedFileConfig(const std::string& file_, DWORD maxSize_, DWORD timeout_, bool oneday_)
        : maxSize(maxSize_), timeout(timeout_), file(file_), oneday(oneday_) {
        flags = OF_DEFAULT_SHARED_FILE;
    }
    void FillTail(_log_shared_file_channel_config& c) const;
    void ReadTail(const _log_shared_file_channel_config& c);

    DWORD maxSize = 0x2000000;
    DWORD timeout = 3000;
    std::string file;
    bool oneday = false;

protected:
    void SerializeTail(std::vector<BYTE>& out) const override;
    void DeserializeTail(ConfigReader& reader) override;
};

class LogScopeConfig : public BaseConfig<LogScopeConfig, _log_logscope_config, TYPE_LOGSCOPE> {
public:
    LogScopeConfig() = default;
    LogScopeConfig(const std::string& prefix_, DWORD maxSize_, DWORD maxFiles_, DWORD compress_,
                   bool oneday_)
        : prefix(prefix_),
          maxSize(maxSize_),
          maxFiles(maxFiles_),
          compress(compress_),
          oneday(oneday_) {}
    void FillTail(_log_logscope_config& c) const;
    void ReadTail(const _log_logscope_config& c);

    std::string folder;
    std::string prefix;
    std::string extension = "log";
    DWORD maxSize = 0x100000;
    DWORD maxFiles = 10;
    DWORD compress = 1;
    bool oneday = false;

protected:
    void SerializeTail(std::vector<BYTE>& out) const override;
    void DeserializeTail(ConfigReader& reader) override;
};

class GateConfig : public BaseConfig<GateConfig, _log_gate_channel_config, TYPE_GATE> {
public:
    GateConfig() = default;
    void FillTail(_log_gate_channel_config& c) const;
    void ReadTail(const _log_gate_channel_config& c);

    std::string server;
    DWORD port = 0;
    bool filter = true;

protected:
    void SerializeTail(std::vector<BYTE>& out) const override;
    void DeserializeTail(ConfigReader& reader) override;
};

class FileFolderConfig
    : public BaseConfig<FileFolderConfig, _log_file_folder_channel_config, TYPE_FILEFOLDER> {
public:
    FileFolderConfig() = default;
    FileFolderConfig(const std::string& folder_, const std::string& prefix_,
                     const std::string& extension_, DWORD maxFiles_, DWORD maxAge_, DWORD maxSize_,
                     DWORD scanPeriod_, const char* file_)
        : maxSize(maxSize_),
          maxFiles(maxFiles_),
          maxAge(maxAge_),
          scanPeriod(scanPeriod_),
          folder(folder_),
          file(file_ ? file_ : ""),
          prefix(prefix_),
          extension(extension_) {}
    void FillTail(_log_file_folder_channel_config& c) const;
    void ReadTail(const _log_file_folder_channel_config& c);

    DWORD maxSize = 0xFFFFFFFF;
    DWORD maxFiles = 0xFFFFFFFF;
    DWORD maxAge = 168;
    DWORD scanPeriod = 1800000;
    std::string folder;
    std::string file;
    std::string prefix;
    std::string extension;

protected:
    void SerializeTail(std::vector<BYTE>& out) const override;
    void DeserializeTail(ConfigReader& reader) override;
};

// Holds one reference on its tracer interface.
class CustomConfig : public BaseConfig<CustomConfig, _log_custom_channel_config, TYPE_CUSTOM> {
public:
    CustomConfig() = default;
    explicit CustomConfig(TracerIf* tracer);
    CustomConfig(const CustomConfig& other);
    CustomConfig& operator=(const CustomConfig& other);
    ~CustomConfig() override;
    void FillTail(_log_custom_channel_config& c) const;
    void ReadTail(const _log_custom_channel_config& c);
    void SetTracer(TracerIf* tracer);  // takes a reference

    TracerIf* tracer = nullptr;
};

// --- Template members --------------------------------------------------------
void ConfigTypeMismatch();  // the assertion on copies between types

template <class Derived, class CStruct, DWORD TypeCode>
void BaseConfig<Derived, CStruct, TypeCode>::CopyFrom(const ChannelConfig& source) {
    if (source.GetType() != TypeCode || dynamic_cast<const Derived*>(&source) == nullptr) {
        // Only the common fields are shared between classes.
        ConfigTypeMismatch();
        CopyBase(source);
        return;
    }
    static_cast<Derived&>(*this) = static_cast<const Derived&>(source);
}

template <class Derived, class CStruct, DWORD TypeCode>
_log_channel_config* BaseConfig<Derived, CStruct, TypeCode>::ToCStruct() const {
    CStruct* c = static_cast<CStruct*>(std::calloc(1, sizeof(CStruct)));
    if (!c) return nullptr;
    FillHead(*c, sizeof(CStruct));
    static_cast<const Derived&>(*this).FillTail(*c);
    return c;
}

}  // namespace Logging
