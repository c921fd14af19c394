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

const char* const kPackages[] = {"HarvilLegacyOs.msi", "HarvilLegacyOs64.msi", "Harvil.msi",
                                 "Harvil64.msi", "HarvilArm64.msi"};

TEST(SamplePackages, EveryPackageAndCabinetVerifiesAgainstTheTestCa) {
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(WI_SAMPLE_PACKAGES_DIR)) {
        std::string ext = entry.path().extension().string();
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
        EXPECT_NE(std::string::npos, media.find("\t2\t\t#" + stem + ".cab"));
        EXPECT_NE(std::string::npos, media.find("\t4\t\t" + stem + "_shared.cab"));
        EXPECT_NE(std::string::npos, media.find("_rest.cab"));
        std::string streams = msitest::Output("msiinfo streams '" + path + "'");
        EXPECT_NE(std::string::npos, streams.find(stem + ".cab"));
        EXPECT_EQ(std::string::npos, streams.find("cab1.cab"));
        std::string info = msitest::Output("msiinfo suminfo '" + path + "'");
        std::string arch = stem == "HarvilArm64"                  ? "Arm64;1033"
                           : stem.find("64") != std::string::npos ? "x64;1033"
                                                                  : "Intel;1033";
        EXPECT_NE(std::string::npos, info.find("Template: " + arch)) << info;
        std::string upgrade =
            msitest::Output("msiinfo export '" + path + "' Upgrade | tr -d '\\r'");
        // One detect-only row (attribute 2) and one range row (0x100: the
        // lower bound is inclusive).
        EXPECT_NE(std::string::npos, upgrade.find("\t2\t\tNEWERFOUND"));
        EXPECT_NE(std::string::npos,
                  upgrade.find("\t2.0.0.0\t" WI_PRODUCT_VERSION "\t\t256\t\tOLDERFOUND"));
    }
}

// One property of a built package, by msiinfo; "" when it has none.
std::string PackageProperty(const std::string& path, const std::string& name) {
    std::string table = msitest::Output("msiinfo export '" + path + "' Property | tr -d '\\r'");
    const std::string key = "\n" + name + "\t";
    size_t at = table.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return table.substr(at, table.find('\n', at) - at);
}

// The older version of each package: same UpgradeCode and secrets list,
// its own ProductCode and version, its own upgrade range, signed.
TEST(SamplePackages, OlderVersionsAreTheSameProductUnderTheirOwnCodes) {
    std::set<std::string> codes;
    for (const char* name : kPackages) {
        SCOPED_TRACE(name);
        const std::string current = std::string(WI_SAMPLE_PACKAGES_DIR) + "/" + name;
        const std::string older = std::string(WI_SAMPLE_OLDER_PACKAGES_DIR) + "/" + name;
        EXPECT_EQ(WI_PRODUCT_VERSION, PackageProperty(current, "ProductVersion"));
        EXPECT_EQ(WI_SAMPLE_OLDER_VERSION, PackageProperty(older, "ProductVersion"));
        EXPECT_EQ(PackageProperty(current, "UpgradeCode"), PackageProperty(older, "UpgradeCode"));
        const std::string code = PackageProperty(older, "ProductCode");
        EXPECT_EQ(38u, code.size()) << code;
        EXPECT_NE(PackageProperty(current, "ProductCode"), code);
        codes.insert(PackageProperty(current, "ProductCode"));
        codes.insert(code);
        const std::string hidden = PackageProperty(current, "MsiHiddenProperties");
        EXPECT_EQ(hidden, PackageProperty(older, "MsiHiddenProperties"));
        for (const char* secret : {"REGISTRATION_TOKEN", "REGISTRATION_REFRESH_TOKEN",
                                   "REGISTRATION_PASSWORD_ENCODED", "HTTP_PROXY_PASSWORD_ENCODED"})
            EXPECT_NE(std::string::npos, (";" + hidden + ";").find(";" + std::string(secret) + ";"))
                << secret;
        std::string upgrade =
            msitest::Output("msiinfo export '" + older + "' Upgrade | tr -d '\\r'");
        EXPECT_NE(std::string::npos,
                  upgrade.find("\t2.0.0.0\t" WI_SAMPLE_OLDER_VERSION "\t\t256\t\tOLDERFOUND"));
        for (const std::string& file : {older, older.substr(0, older.size() - 4) + "_rest.cab",
                                        older.substr(0, older.size() - 4) + "_shared.cab"}) {
            std::string out =
                msitest::Output("osslsigncode verify -CAfile '" + std::string(WI_TEST_PKI_DIR) +
                                "/ca.pem' -in '" + file + "' 2>&1");
            EXPECT_NE(std::string::npos, out.find("Signature verification: ok")) << file;
        }
        EXPECT_TRUE(fs::exists(older + ".db"));
    }
    EXPECT_EQ(10u, codes.size());
}

TEST(SamplePackages, DatabasesKeepIntegersNullsAndTheUpgradeColumnOrder) {
    std::string db = std::string(WI_SAMPLE_PACKAGES_DIR) + "/Harvil64.msi.db";
    auto q = [&](const std::string& sql) {
        return msitest::Output("sqlite3 '" + db + "' \"" + sql + "\"");
    };
    EXPECT_EQ("integer\n", q("SELECT DISTINCT typeof(Sequence) FROM File"));
    EXPECT_EQ("integer\n", q("SELECT DISTINCT typeof(LastSequence) FROM Media"));
    EXPECT_EQ("UpgradeCode|VersionMin|VersionMax|Language|Attributes|Remove|ActionProperty\n",
              q("SELECT group_concat(name, '|') FROM pragma_table_info('Upgrade')"));
    EXPECT_EQ("null\n", q("SELECT DISTINCT typeof(VersionMax) FROM Upgrade WHERE Attributes = 2"));
    EXPECT_EQ("20000\n", msitest::Output("sqlite3 '" + std::string(WI_SAMPLE_PACKAGES_DIR) +
                                         "/Harvil64-grown.msi.db' 'SELECT COUNT(*) FROM File'"));
}

}  // namespace
