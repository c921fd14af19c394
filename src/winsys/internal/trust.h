// The Authenticode verifier behind WinVerifyTrust and
// MsiGetFileSignatureInformationW.
#pragma once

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

// Reads and verifies the file at the Windows path; a file that cannot be
// read gives its Windows error as an HRESULT.
FileSignature VerifyFileSignature(const char16_t* path);

}  // namespace winsys
