// The Authenticode verifier behind WinVerifyTrust and
// MsiGetFileSignatureInformationW.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "winsys/base.h"

namespace winsys {

// The signature of a file: the verdict (0 trusted, else the HRESULT that
// WinVerifyTrust returns) and the DER of the signer's certificate (empty
// when the file carries no readable signature).
struct FileSignature {
    HRESULT verdict = 0;
    std::vector<unsigned char> signer;
};

// What an installer package's signature covers, read by the library that
// reads compound files (msi), which sets the factory when it is mapped, as
// Windows' trust provider asks the installer's subject interface package.
class CompoundSignatureReader {
public:
    virtual ~CompoundSignatureReader() = default;
    // The bytes of the "\x05DigitalSignature" stream; false without one.
    virtual bool Signature(std::vector<unsigned char>& out) = 0;
    // Hands the bytes the digest covers, in their order, to `add`; false
    // when the file cannot be read whole.
    virtual bool Digested(const std::function<void(const void*, std::size_t)>& add) = 0;
};
// The reader of the compound file at the host path; null when it is none.
using CompoundReaderFactory = std::unique_ptr<CompoundSignatureReader> (*)(const std::string&);
bool SetCompoundSignatureReader(CompoundReaderFactory factory);

// Reads and verifies the file at the Windows path; a file that cannot be
// read gives its Windows error as an HRESULT.
FileSignature VerifyFileSignature(const char16_t* path);

}  // namespace winsys
