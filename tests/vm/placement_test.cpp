// The placement helpers that need no host: child disk file names and the
// host processor's description from CPUID register texts.
#include "vm/placement.h"

#include <gtest/gtest.h>

#include <bitset>
#include <stdexcept>

using namespace NimbrelRaw;

TEST(ChildDiskFileName, Examples) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"disk.vmdk", "disk.vmdk"},
        {"my disk (1).vmdk", "my_disk__1_.vmdk"},
        {"a.vmdk.old", "a.vmdk"},
        {"no-suffix", "no_suffix.vmdk"},
        {"x.vmdk-y.vmdk", "x_vmdk_y.vmdk"},
        {"UPPER.VMDK", "UPPER_VMDK.vmdk"},
        {"", ".vmdk"},
        {std::string(75, 'a'), std::string(75, 'a') + ".vmdk"},
        // Cyrillic "дд": one '_' per UTF-8 byte; a Latin-1 letter too.
        {"\xD0\xB4\xD0\xB4.vmdk", "____.vmdk"},
        {"caf\xE9", "caf_.vmdk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(MakeChildDiskFileName(c.in), c.out);
    }
}

TEST(ChildDiskFileName, LongNamesTakeAGuid) {
    const std::string a = MakeChildDiskFileName(std::string(76, 'b') + ".vmdk");
    const std::string b = MakeChildDiskFileName(std::string(76, 'b'));
    ASSERT_EQ(a.size(), 80u);
    EXPECT_EQ(a.substr(0, 39), std::string(38, 'b') + "_");
    EXPECT_EQ(a.substr(75), ".vmdk");
    const std::string guid = a.substr(39, 36);
    for (std::size_t i = 0; i < guid.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        EXPECT_TRUE(hyphen ? guid[i] == '-'
                           : std::isxdigit(static_cast<unsigned char>(guid[i])) &&
                                 !std::islower(static_cast<unsigned char>(guid[i])))
            << guid;
    }
    EXPECT_NE(a, b);
    EXPECT_EQ(MakeChildDiskFileName(std::string(500, '\xFF')).size(), 80u);
}

namespace {

std::string Bits(std::uint32_t v) {
    std::string s = std::bitset<32>(v).to_string();
    // The host's form: groups of four joined by ':'.
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 4) out += (i ? ":" : "") + s.substr(i, 4);
    return out;
}

struct Leaves {
    std::vector<std::unique_ptr<ns1__HostCpuIdInfo>> owned;
    std::vector<std::unique_ptr<std::string>> texts;
    std::vector<ns1__HostCpuIdInfo*> list;
    Leaves& Add(std::uint32_t level, std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx,
                std::uint32_t edx) {
        return AddText(level, Bits(eax), Bits(ebx), Bits(ecx), Bits(edx));
    }
    Leaves& AddText(std::uint32_t level, std::string eax, std::string ebx, std::string ecx,
                    std::string edx) {
        auto info = std::make_unique<ns1__HostCpuIdInfo>();
        info->level = static_cast<int>(level);
        std::string** regs[] = {&info->eax, &info->ebx, &info->ecx, &info->edx};
        std::string values[] = {eax, ebx, ecx, edx};
        for (int i = 0; i < 4; ++i) {
            texts.push_back(std::make_unique<std::string>(values[i]));
            *regs[i] = texts.back().get();
        }
        list.push_back(info.get());
        owned.push_back(std::move(info));
        return *this;
    }
};

std::uint32_t Word(const char* four) {
    return std::uint32_t(std::uint8_t(four[0])) | std::uint32_t(std::uint8_t(four[1])) << 8 |
           std::uint32_t(std::uint8_t(four[2])) << 16 | std::uint32_t(std::uint8_t(four[3])) << 24;
}

}  // namespace

TEST(HostCpuInfo, VendorBrandFamilyModelAndLongMode) {
    const std::string brand = "Simulated CPU @ 2.40GHz" + std::string(25, ' ');
    Leaves l;
    l.Add(0, 0x16, Word("Genu"), Word("ntel"), Word("ineI"));
    l.Add(1, (9u << 16) | (6u << 8) | (0xEu << 4) | 3, 0, 0, 0);
    l.Add(0x80000000u, 0x80000008u, 0, 0, 0);
    l.Add(0x80000001u, 0, 0, 0, 1u << 29);
    for (int leaf = 0; leaf < 3; ++leaf) {
        const char* p = brand.data() + 16 * leaf;
        l.Add(0x80000002u + leaf, Word(p), Word(p + 4), Word(p + 8), Word(p + 12));
    }
    HostCpuInfo info = GetHostCpuInfo(l.list);
    EXPECT_EQ(info.Vendor, "GenuineIntel");
    EXPECT_EQ(info.Family, 6);
    EXPECT_EQ(info.Model, 158);
    EXPECT_TRUE(info.Is64Bit);
    EXPECT_EQ(info.Brand, brand);

    Leaves f;
    f.Add(1, (10u << 20) | (2u << 16) | (15u << 8) | (1u << 4), 0, 0, 0);
    info = GetHostCpuInfo(f.list);
    EXPECT_EQ(info.Family, 25);
    EXPECT_EQ(info.Model, 33);
    EXPECT_FALSE(info.Is64Bit);
    EXPECT_TRUE(info.Brand.empty());
    EXPECT_EQ(info.Vendor, std::string(12, '\0'));

    // The first entry of a level counts; other family bits take no extended model.
    Leaves g;
    g.Add(1, (9u << 16) | (5u << 8) | (2u << 4), 0, 0, 0).Add(1, 0, 0, 0, 0);
    info = GetHostCpuInfo(g.list);
    EXPECT_EQ(info.Family, 5);
    EXPECT_EQ(info.Model, 2);
}

TEST(HostCpuInfo, RegisterTextsAreCheckedTo32Bits) {
    const std::string ok = Bits(0);
    struct Case {
        std::string text;
        bool invalid;  // else out of range
    } cases[] = {
        {"", true},
        {":::", true},
        {"xyz", true},
        {"1" + std::string(32, '0'), false},  // 33 bits
        {std::string(70, '1'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Leaves l;
        l.AddText(0, ok, c.text, ok, ok);
        if (c.invalid)
            EXPECT_THROW(GetHostCpuInfo(l.list), std::invalid_argument);
        else
            EXPECT_THROW(GetHostCpuInfo(l.list), std::out_of_range);
    }
    Leaves max;
    max.AddText(0, ok, std::string(32, '1'), ok, ok);
    EXPECT_EQ(GetHostCpuInfo(max.list).Vendor.substr(0, 4), std::string(4, '\xFF'));
}
