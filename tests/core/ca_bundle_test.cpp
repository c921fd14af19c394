// The CA bundle read through the machine for libcurl.
#include "core/ca_bundle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/error.h"
#include "winsys/file.h"

namespace {

namespace fs = std::filesystem;

fs::path Folder() {
    return fs::path(std::getenv("WINSYS_ROOT")) / "drive_c" / "bundles";
}

TEST(CaBundle, ReadWholeFromTheMachineWithinTheBound) {
    fs::create_directories(Folder());
    // Larger than one read.
    std::string pem;
    while (pem.size() < 200000) pem += "-----BEGIN CERTIFICATE-----\nMIIB\n";
    std::ofstream(Folder() / "big.pem", std::ios::binary) << pem;
    EXPECT_EQ(Common::ReadCaBundle("C:\\bundles\\big.pem"), pem);
    std::ofstream(Folder() / "empty.pem", std::ios::binary);
    EXPECT_EQ(Common::ReadCaBundle("C:\\bundles\\empty.pem"), "");
    const curl_blob blob = Common::CaBundleBlob(pem);
    EXPECT_EQ(blob.data, pem.data());
    EXPECT_EQ(blob.len, pem.size());
    EXPECT_EQ(blob.flags, static_cast<unsigned>(CURL_BLOB_COPY));

    fs::resize_file(Folder() / "big.pem", Common::kMaxCaBundleSize + 1);
    struct Case {
        const char* path;
        DWORD cause;
    } cases[] = {
        {"C:\\bundles\\big.pem", ERROR_FILE_TOO_LARGE},
        {"C:\\bundles\\missing.pem", ERROR_FILE_NOT_FOUND},
        {"C:\\bundles", ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            Common::ReadCaBundle(c.path);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            EXPECT_EQ(e.GetCode(), Common::kErrorCaBundleUnreadable);
            EXPECT_EQ(e.GetText(), u"The CA certificates file '" +
                                       std::u16string(c.path, c.path + std::strlen(c.path)) +
                                       u"' cannot be read.");
            // The Windows error as the cause, in its HRESULT form.
            char code[32];
            std::snprintf(code, sizeof code, "code: 0x%08x", 0x80070000u | c.cause);
            EXPECT_NE(e.GetCause().ToUtf8String().find(code), std::string::npos)
                << e.ToUtf8String();
        }
    }
    fs::remove_all(Folder());
}

}  // namespace
