// The body of the signed-file fuzz target: any bytes as a file that
// WinVerifyTrust and MsiGetFileSignatureInformationW read. The winsys unit
// tests replay the seed corpus through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "winsys/msi.h"
#include "winsys/trust.h"

namespace fuzz {

inline void SignedFile(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder =
        std::filesystem::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "fuzz";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "subject.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = u"C:\\fuzz\\subject.bin";
    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &file;
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG verdict = WinVerifyTrust(nullptr, &action, &trust);
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &trust);
    // The verdict is the file's: a second verification gives the same.
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    if (WinVerifyTrust(nullptr, &action, &trust) != verdict) std::abort();
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &trust);
    PCCERT_CONTEXT certificate = nullptr;
    const HRESULT result = MsiGetFileSignatureInformationW(u"C:\\fuzz\\subject.bin", 0,
                                                           &certificate, nullptr, nullptr);
    // A certificate comes exactly with success, and a trusted file has one.
    if ((result == S_OK) != (certificate != nullptr)) std::abort();
    if (verdict == ERROR_SUCCESS && !certificate) std::abort();
    if (certificate) {
        char16_t name[64];
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 64);
        CertFreeCertificateContext(certificate);
    }
}

}  // namespace fuzz
