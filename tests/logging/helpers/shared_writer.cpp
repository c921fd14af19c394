// Writes COUNT records "TAG line N" through a shared-file channel:
//   shared_writer PATH TAG COUNT
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "logging/logging.h"
#include "winsys/windows.h"

int wmain(int argc, WCHAR** argv) {
    if (argc != 4) return 2;
    std::string path = Core::ConvertToUtf8(argv[1]);
    std::string tag = Core::ConvertToUtf8(argv[2]);
    int count = std::atoi(Core::ConvertToUtf8(argv[3]).c_str());
    Logging::_log_shared_file_channel_config c{};
    c.size = sizeof c;
    c.type = Logging::TYPE_SHAREDFILE;
    c.enabled = 1;
    c.level = Logging::INFORMATION;
    c.flags = Logging::OF_DEFAULT_SHARED_FILE;
    c.maxSize = 0xFFFFFFFF;
    c.timeout = 20000;
    c.file = path.c_str();
    if (Logging::TuneChannel("shared", &c) != 0) return 3;
    for (int i = 0; i < count; ++i)
        Logging::WriteFormat("shared", Logging::INFORMATION, "%s line %d", tag.c_str(), i);
    return 0;
}
