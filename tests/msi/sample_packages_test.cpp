// The sample product's built packages: every package and external cabinet
// carries a signature that verifies against the test CA, the packages hold
// what the product's resource file expects, and their databases keep the
// installer's types.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "msi_test_util.h"

namespace {

namespace fs = std::filesystem;

// The names also serve as data: the second test derives the expected cabinet names and platform
// from each stem.
const char* const kPackages[] = {"HarvilLegacyOs.msi", "HarvilLegacyOs64.msi", "Harvil.msi",
                                 "Harvil64.msi", "HarvilArm64.msi"};

TEST(SamplePackages, EveryPackageAndCabinetVerifiesAgainstTheTestCa) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(WI_SAMPLE_PACKAGES_DIR)) {
        std::string ext = entry.path().extension().string();
        // Only the last extension counts, so a database such as Harvil64.msi.db has the extension
        // .db and is skipped.
        if (ext != ".msi" && ext != ".cab") continue;
        std::string out =
            msitest::Output("osslsigncode verify -CAfile '" + std::string(WI_TEST_PKI_DIR) +
                            "/ca.pem' -in '" + entry.path().string() + "' 2>&1");
        EXPECT_NE(std::string::npos, out.find("Signature verification: ok")) << entry.path() << "\n"
                                                                             << out;
        ++checked;
    }
    // Five packages, each with two external cabinets, and the rollback package.
    EXPECT_EQ(16, checked);
}

TEST(SamplePackages, MediaTemplatesAndUpgradeRulesAsBuilt) {
    for (const char* name : kPackages) {
        SCOPED_TRACE(name);
        std::string path = std::string(WI_SAMPLE_PACKAGES_DIR) + "/" + name;
        std::string stem = fs::path(name).stem().string();
        std::string media = msitest::Output("msiinfo export '" + path + "' Media | tr -d '\\r'");
        // The fields before the cabinet are the last sequence, here 2, and an empty disk prompt. A
        // leading # means the cabinet is a stream inside the package; the next one, ending at
        // sequence 4, has none and lies beside it.
        EXPECT_NE(std::string::npos, media.find("\t2\t\t#" + stem + ".cab"));
        EXPECT_NE(std::string::npos, media.find("\t4\t\t" + stem + "_shared.cab"));
        EXPECT_NE(std::string::npos, media.find("_rest.cab"));
        std::string streams = msitest::Output("msiinfo streams '" + path + "'");
        EXPECT_NE(std::string::npos, streams.find(stem + ".cab"));
        EXPECT_EQ(std::string::npos, streams.find("cab1.cab"));
        std::string info = msitest::Output("msiinfo suminfo '" + path + "'");
        // The Arm64 stem also contains "64", so it has to be tested before the general search.
        // HarvilLegacyOs64 then gives x64, and Harvil falls through to Intel.
        std::string arch = stem == "HarvilArm64"                  ? "Arm64;1033"
                           : stem.find("64") != std::string::npos ? "x64;1033"
                                                                  : "Intel;1033";
        EXPECT_NE(std::string::npos, info.find("Template: " + arch)) << info;
        std::string upgrade =
            msitest::Output("msiinfo export '" + path + "' Upgrade | tr -d '\\r'");
        // One detect-only row (attribute 2) and one range row (0x100: the
        // lower bound is inclusive).
        EXPECT_NE(std::string::npos, upgrade.find("\t2\t\tNEWERFOUND"));
        // The two empty fields are Language and Remove. The upper bound is joined in from the
        // build's version macro, so it follows the product version.
        EXPECT_NE(std::string::npos,
                  upgrade.find("\t2.0.0.0\t" WI_PRODUCT_VERSION "\t\t256\t\tOLDERFOUND"));
    }
}

TEST(SamplePackages, DatabasesKeepIntegersNullsAndTheUpgradeColumnOrder) {
    std::string db = std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil64.msi.db";
    // The SQL travels inside double quotes so that it may contain single-quoted literals such as
    // '|'. The output keeps its final newline, which is why the expected strings end in one.
    auto q = [&](const std::string& sql) {
        return msitest::Output("sqlite3 '" + db + "' \"" + sql + "\"");
    };
    // DISTINCT folds equal types together, so a single line proves that all rows agree. One text
    // or null value would add a second line, and an empty table would print nothing.
    EXPECT_EQ("integer\n", q("SELECT DISTINCT typeof(Sequence) FROM File"));
    EXPECT_EQ("integer\n", q("SELECT DISTINCT typeof(LastSequence) FROM Media"));
    EXPECT_EQ("UpgradeCode|VersionMin|VersionMax|Language|Attributes|Remove|ActionProperty\n",
              q("SELECT group_concat(name, '|') FROM pragma_table_info('Upgrade')"));
    // An open upper bound has to be a real NULL; an empty string would show up as "text".
    EXPECT_EQ("null\n", q("SELECT DISTINCT typeof(VersionMax) FROM Upgrade WHERE Attributes = 2"));
    EXPECT_EQ("20000\n", msitest::Output("sqlite3 '" + std::string(WI_SAMPLE_PACKAGES_DIR) +
                                         "/Harvil64-grown.msi.db' 'SELECT COUNT(*) FROM File'"));
}

}  // namespace
