// The ".config" XML files that create and tune channels, and the input file
// through which they are read.
#pragma once

#include <cstdio>
#include <string>

#include "core/xml_parser.h"
#include "logging/channel_config.h"
#include "winsys/base.h"

namespace Logging {

// A C runtime stream opened for reading in text mode. A file that cannot be
// opened leaves 0x00040007 in the error slot and reads nothing.
class FileStream : public xml_parser::input_stream {
public:
    explicit FileStream(const std::string& path);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    void Read(void* buffer, std::size_t size, std::size_t* count) override;

private:
    std::FILE* File_ = nullptr;
};

// Mode 3: the one file `folder`\`fileName`. Other modes: every "*.config"
// of the folder (empty: the program's folder); mode 1 only the one named
// after the program module. Problems are notices on the self-trace.
void ParseConfigurationFiles(const std::string& folder, const std::string& fileName, DWORD mode);
// The configuration of a channel element (its "type" and attributes);
// null without a "type" or for an unknown one.
ChannelConfig* ReadChannelConfig(const xml_parser::tag& tag);
// Applies one file; never fails towards its caller.
void ReadConfigFile(const std::string& path);
// "debug" 1, "information"/"info" 2, "warning"/"warn" 3, "error" 4,
// "critical_error" 5; any other word is noticed and gives 2.
DWORD GetEventLevel(const std::string& word);

}  // namespace Logging
