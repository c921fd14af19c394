// e2e-machine: what the end-to-end runs and the benchmark do inside a
// sandbox machine (WINSYS_ROOT) besides running the installer.
//   e2e-machine set-value KEY NAME TEXT   a REG_SZ value below HKLM (the
//                                         machine's native view, which the
//                                         installer reads)
//   e2e-machine set-user-value KEY NAME TEXT
//                                         a REG_SZ value below HKCU
//   e2e-machine set-user-protected KEY NAME TEXT
//                                         a REG_BINARY value below HKCU: the
//                                         UTF-8 of TEXT sealed for the
//                                         current user (CryptProtectData)
//   e2e-machine products                  "CODE<TAB>VERSION<TAB>NAME" per installed product
//   e2e-machine install PACKAGE [PROPERTIES] [--log FILE]
//                                         MsiInstallProductW without a UI, the
//                                         verbose log with the property dump in FILE
//   e2e-machine await-event NAME [MS]    waits for the named event NAME (made
//                                         when missing; 60000 ms by default)
//   e2e-machine set-event NAME            sets the named event NAME (made when
//                                         missing)
// Exit status: 0 on success, 64 for a wrong command line, the Windows
// result otherwise (255 and WINSYS_EXIT_CODE_FILE above 255).
#include <cstdio>
#include <string>
#include <vector>

#include "winsys/crypt.h"
#include "winsys/msi.h"
#include "winsys/registry.h"
#include "winsys/text.h"
#include "winsys/windows.h"

namespace {

constexpr DWORD kPropertyDumpLog = 0x1FDF;

std::string Narrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: e2e-machine set-value KEY NAME TEXT\n"
                 "       e2e-machine set-user-value KEY NAME TEXT\n"
                 "       e2e-machine set-user-protected KEY NAME TEXT\n"
                 "       e2e-machine products\n"
                 "       e2e-machine install PACKAGE [PROPERTIES] [--log FILE]\n");
    return 64;
}

int WriteValue(HKEY root, REGSAM view, const std::u16string& key, const std::u16string& name,
               DWORD type, const BYTE* data, DWORD size) {
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view,
                                     nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return static_cast<int>(status);
    status = RegSetValueExW(handle, name.c_str(), 0, type, data, size);
    RegCloseKey(handle);
    return static_cast<int>(status);
}

int SetText(HKEY root, REGSAM view, const std::u16string& key, const std::u16string& name,
            const std::u16string& text) {
    return WriteValue(root, view, key, name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

std::string Utf8(const std::u16string& text) {
    if (text.empty()) return {};
    const int wide = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), wide, out.data(), size, nullptr, nullptr);
    return out;
}

int SetProtected(const std::u16string& key, const std::u16string& name,
                 const std::u16string& text) {
    std::string plain = Utf8(text);
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        return static_cast<int>(GetLastError());
    const int status =
        WriteValue(HKEY_CURRENT_USER, 0, key, name, REG_BINARY, out.pbData, out.cbData);
    LocalFree(out.pbData);
    return status;
}

std::u16string ProductInfo(const char16_t* code, const char16_t* attribute) {
    std::vector<char16_t> buffer(1024);
    DWORD capacity = static_cast<DWORD>(buffer.size());
    if (MsiGetProductInfoW(code, attribute, buffer.data(), &capacity) != ERROR_SUCCESS) return {};
    return std::u16string(buffer.data(), capacity);
}

int Products() {
    char16_t code[39];
    for (DWORD i = 0; MsiEnumProductsW(i, code) == ERROR_SUCCESS; ++i)
        std::printf("%s\t%s\t%s\n", Narrow(code).c_str(),
                    Narrow(ProductInfo(code, u"VersionString")).c_str(),
                    Narrow(ProductInfo(code, u"ProductName")).c_str());
    return 0;
}

int Install(const std::vector<std::u16string>& args) {
    std::u16string package, properties, log;
    bool havePackage = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == u"--log" && i + 1 < args.size()) {
            log = args[++i];
        } else if (!havePackage) {
            package = args[i];
            havePackage = true;
        } else {
            properties = args[i];
        }
    }
    if (!havePackage) return Usage();
    MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    if (!log.empty() && MsiEnableLogW(kPropertyDumpLog, log.c_str(), 0) != ERROR_SUCCESS) {
        std::fprintf(stderr, "e2e-machine: cannot log into %s\n", Narrow(log).c_str());
        return 64;
    }
    const UINT result = MsiInstallProductW(package.c_str(), properties.c_str());
    std::printf("%u\n", result);
    return static_cast<int>(result);
}

// Waits for or sets a manual-reset named event of the machine.
int EventCommand(bool set, const std::vector<std::u16string>& args) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, args[0].c_str());
    if (!event) return 1;
    if (set) return SetEvent(event) ? 0 : 1;
    DWORD ms = args.size() > 1 ? static_cast<DWORD>(std::stoul(Narrow(args[1]))) : 60000;
    return WaitForSingleObject(event, ms) == WAIT_OBJECT_0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, WCHAR** argv) {
    if (argc < 2) return Usage();
    const std::u16string command = argv[1];
    std::vector<std::u16string> args(argv + 2, argv + argc);
    if (command == u"set-value" && args.size() == 3)
        return SetText(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, args[0], args[1], args[2]);
    if (command == u"set-user-value" && args.size() == 3)
        return SetText(HKEY_CURRENT_USER, 0, args[0], args[1], args[2]);
    if (command == u"set-user-protected" && args.size() == 3)
        return SetProtected(args[0], args[1], args[2]);
    if (command == u"products" && args.empty()) return Products();
    if ((command == u"await-event" || command == u"set-event") && !args.empty())
        return EventCommand(command == u"set-event", args);
    if (command == u"install") return Install(args);
    return Usage();
}
