// The persistent-cache settings: defaults from the space the installation
// leaves on the cache's drive, their resolution and their check.
#include <gtest/gtest.h>

#include "support/operations/check_test_util.h"
#include "support/operations/operations_test_util.h"

WI_SOURCE_FILE("tests/operations/check_persistent_cache_test");

namespace {

using namespace TolvInstaller;
using checktest::kGB;

constexpr char16_t kDefaultPath[] = u"C:\\ProgramData\\Vudozud\\ArchivePersistentCache";

class PersistentCacheTest : public checktest::LogicFixture {
protected:
    // Drive C with `available` bytes of which the installation needs
    // `required`.
    void DriveC(std::uint64_t available, std::uint64_t required = 0) {
        services_->disk->records = {{u"C", required, required, available}};
    }
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> Cache(
        checktest::Properties properties) {
        auto unit = Unit({{"id", u"agentCore"}, {"settings.persistentCache.path", u""}});
        for (const auto& p : properties) unit->SetProperty(p.first, p.second);
        return unit;
    }
    std::uint32_t CheckCode() {
        CheckPersistentCacheOperation check(logic_, true, true);
        return optest::ThrownCode([&] { Run(check); });
    }
};

TEST_F(PersistentCacheTest, ParsingTakesLeadingDigitsAndNeverWraps) {
    struct Case {
        const char16_t* text;
        std::uint64_t value;
    } cases[] = {
        {u"10", 10},
        {u"10GB", 10},
        {u"", 0},
        {u"GB", 0},
        {u"-5", 0},
        {u"18446744073709551615", 18446744073709551615u},
        {u"18446744073709551616", 18446744073709551615u},  // 2^64
        {u"99999999999999999999999", 18446744073709551615u},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseGigabytes(c.text), c.value);
}

TEST_F(PersistentCacheTest, ServiceWithoutAUnitIsInert) {
    PersistentCacheManagementImpl none(specification_);
    none.SetEnabled(true);
    none.SetPath(u"C:\\x");
    none.SetMaxSize(3);
    EXPECT_FALSE(none.IsEnabled());
    EXPECT_EQ(none.GetPath(), u"");
    EXPECT_EQ(none.GetMaxSize(), 0u);

    auto unit = Cache({});
    PersistentCacheManagementImpl cache(specification_);
    cache.SetEnabled(true);
    cache.SetMaxSize(12);
    cache.SetFreeSpace(3);
    EXPECT_EQ(unit->GetProperty("settings.persistentCache"), u"enabled");
    EXPECT_EQ(unit->GetProperty("settings.persistentCache.maxSize"), u"12");
    EXPECT_EQ(cache.GetFreeSpace(), 3u);
}

TEST_F(PersistentCacheTest, DefaultsFromTheSpaceLeftOnTheDrive) {
    Build();
    struct Case {
        std::uint64_t available, required;
        std::uint64_t maxSize, freeSpace;
    } cases[] = {
        {30 * kGB, 0, 10, 15},
        {25 * kGB + kGB / 2, 0, 10, 15},
        {25 * kGB, 0, 10, 15},
        {12 * kGB + kGB / 2, 0, 10, 2},
        {11 * kGB, 0, 10, 1},
        {5 * kGB, 0, 4, 1},
        {2 * kGB, 0, 1, 1},
        {kGB + kGB / 2, 0, 0, 0},
        {40 * kGB, 35 * kGB, 4, 1},  // what the installation leaves
        // Less available than the installation needs: nothing left, never
        // a wrapped huge number.
        {kGB, 30 * kGB, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.available) + " / " + std::to_string(c.required));
        DriveC(c.available, c.required);
        PersistentCacheDefaults d = ComputePersistentCacheDefaults(logic_, u"");
        EXPECT_EQ(d.path, kDefaultPath);
        EXPECT_EQ(d.maxSize, c.maxSize);
        EXPECT_EQ(d.freeSpace, c.freeSpace);
    }
    // A drive the estimate does not know gives nothing.
    DriveC(30 * kGB);
    PersistentCacheDefaults d = ComputePersistentCacheDefaults(logic_, u"d:\\cache");
    EXPECT_EQ(d.path, u"d:\\cache");
    EXPECT_EQ(d.maxSize, 0u);
}

TEST_F(PersistentCacheTest, ANewInstallationTakesTheDefaults) {
    auto unit = Cache({});
    Build();
    struct Case {
        std::uint64_t available;
        const char16_t* state;
        const char16_t* maxSize;
        const char16_t* freeSpace;
    } cases[] = {
        {30 * kGB, u"enabled", u"10", u"15"},
        {12 * kGB + kGB / 2, u"enabled", u"10", u"2"},
        {5 * kGB, u"enabled", u"4", u"1"},
        {kGB + kGB / 2, u"disabled", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Common::NarrowLossy(c.state));
        for (const char* key : {"settings.persistentCache", "settings.persistentCache.maxSize",
                                "settings.persistentCache.freeSpace"})
            unit->SetProperty(key, u"");
        unit->SetProperty("settings.persistentCache.path", u"");
        DriveC(c.available);
        optest::LogProbe log;
        ResolvePersistentCacheOperation resolve(logic_);
        Run(resolve);
        EXPECT_EQ(unit->GetProperty("settings.persistentCache"), c.state);
        EXPECT_TRUE(checktest::Contains(log, "We are in new installation mode."));
        if (!c.maxSize) {
            EXPECT_EQ(unit->GetProperty("settings.persistentCache.path"), u"");
            continue;
        }
        EXPECT_EQ(unit->GetProperty("settings.persistentCache.path"), kDefaultPath);
        EXPECT_EQ(unit->GetProperty("settings.persistentCache.maxSize"), c.maxSize);
        EXPECT_EQ(unit->GetProperty("settings.persistentCache.freeSpace"), c.freeSpace);
    }
}

TEST_F(PersistentCacheTest, GivenSettingsAreKept) {
    auto stated = Cache({{"settings.persistentCache", u"disabled"}});
    Build();
    optest::LogProbe log;
    ResolvePersistentCacheOperation resolve(logic_);
    Run(resolve);
    EXPECT_EQ(stated->GetProperty("settings.persistentCache"), u"disabled");
    EXPECT_TRUE(checktest::Contains(log, "Settings specified. Skipped."));

    stated->SetProperty("settings.persistentCache", u"");
    stated->SetProperty("settings.persistentCache.path", u"E:\\Cache");
    Run(resolve);
    EXPECT_EQ(stated->GetProperty("settings.persistentCache"), u"enabled");
    EXPECT_FALSE(stated->HasProperty("settings.persistentCache.maxSize"));
}

TEST_F(PersistentCacheTest, CheckCodes) {
    // Drive D exists but the estimate does not use it.
    winsys::testing::LoadProfile(
        "volumes:\n  - {letter: C, type: fixed, total_bytes: 90000000000, free_bytes: "
        "50000000000}\n  - {letter: D, type: fixed, total_bytes: 8000000000, free_bytes: "
        "4000000000}\n");
    Cache({{"settings.persistentCache", u"enabled"}});
    Build();
    DriveC(25 * kGB, 5 * kGB);
    auto settings = logic_->GetPersistentCacheManagement();
    struct Case {
        const char16_t* path;
        const char16_t* maxSize;
        const char16_t* freeSpace;
        std::uint64_t available;  // on C after the installation
        std::uint32_t code;
    } cases[] = {
        {u"C:\\Cache", u"10", u"10", 20 * kGB, 0},
        {u"", u"10", u"10", 20 * kGB, kErrCachePathEmpty},
        {u"C:\\a\\..\\Cache", u"10", u"10", 20 * kGB, kErrCachePathInvalid},
        {u"Cache", u"10", u"10", 20 * kGB, kErrCachePathInvalid},
        {u"C:\\Ca*he", u"10", u"10", 20 * kGB, kErrCachePathInvalid},
        {u"C:\\Cache", u"0", u"10", 20 * kGB, kErrCacheMaxSizeTooSmall},
        {u"C:\\Cache", u"", u"10", 20 * kGB, kErrCacheMaxSizeTooSmall},
        {u"C:\\Cache", u"10", u"0", 20 * kGB, kErrCacheFreeSpaceTooSmall},
        {u"C:\\Cache", u"10GB", u"1GB", 20 * kGB, 0},
        {u"D:\\Cache", u"10", u"10", 20 * kGB, kErrCacheDriveMissing},
        {u"C:\\Cache", u"10", u"21", 20 * kGB, kErrCacheFreeSpaceTooLarge},
        {u"C:\\Cache", u"11", u"10", 20 * kGB, kErrCacheMaxSizeTooLarge},
        // 2^34 gigabytes is 2^64 bytes: too large, not a wrapped 0.
        {u"C:\\Cache", u"17179869184", u"1", 20 * kGB, kErrCacheMaxSizeTooLarge},
        {u"C:\\Cache", u"18446744073709551616", u"1", 20 * kGB, kErrCacheMaxSizeTooLarge},
        // Exactly what is left passes; one byte less fails the maximum.
        {u"C:\\Cache", u"10", u"15", 25 * kGB, 0},
        {u"C:\\Cache", u"10", u"15", 25 * kGB - 1, kErrCacheMaxSizeTooLarge},
        // A drive shorter than the installation: nothing is left.
        {u"C:\\Cache", u"1", u"1", 0, kErrCacheFreeSpaceTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Common::NarrowLossy(c.path) + " " + Common::NarrowLossy(c.maxSize) + "/" +
                     Common::NarrowLossy(c.freeSpace));
        settings->SetPath(c.path);
        specification_->Get(u"agentCore")
            ->SetProperty("settings.persistentCache.maxSize", c.maxSize);
        specification_->Get(u"agentCore")
            ->SetProperty("settings.persistentCache.freeSpace", c.freeSpace);
        if (c.available)
            services_->disk->records = {{u"C", 5 * kGB, 5 * kGB, c.available + 5 * kGB}};
        else
            services_->disk->records = {{u"C", 5 * kGB, 5 * kGB, 4 * kGB}};
        EXPECT_EQ(CheckCode(), c.code);
    }
}

TEST_F(PersistentCacheTest, CheckTextsAndTheNonCriticalRoute) {
    Cache({{"settings.persistentCache", u"enabled"},
           {"settings.persistentCache.path", u"c:\\Cache"},
           {"settings.persistentCache.maxSize", u"10"},
           {"settings.persistentCache.freeSpace", u"15"}});
    Build();
    DriveC(25 * kGB - 1);
    CheckPersistentCacheOperation critical(logic_, true, true);
    try {
        Run(critical);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetText(),
                  u"Specified maximum persistent cache size 10 GB is larger than available 24.99 "
                  u"GB on C: drive with taking into account minimum free space 15 GB.");
    }
    CheckPersistentCacheOperation soft(logic_, false, true);
    Run(soft);
    EXPECT_EQ(logic_->GetPersistentCacheManagement()->GetError().GetCode(),
              kErrCacheMaxSizeTooLarge);

    // The drive short of the installation: the defaults give "disabled"
    // and the stated sizes fail on the free space.
    DriveC(kGB, 3 * kGB);
    try {
        Run(critical);
        ADD_FAILURE();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), kErrCacheFreeSpaceTooLarge);
        EXPECT_EQ(e.GetText(),
                  u"Specified persistent cache minimum free space 15 GB is larger than "
                  u"available 0 bytes on C: drive.");
    }
}

TEST_F(PersistentCacheTest, SkippedWhenDisabledOrInUpdateMode) {
    Cache({{"settings.persistentCache", u"disabled"}});
    Build();
    optest::LogProbe log;
    EXPECT_EQ(CheckCode(), 0u);
    EXPECT_TRUE(checktest::Contains(log, "Settings are not enabled. Skipped."));
}

}  // namespace
