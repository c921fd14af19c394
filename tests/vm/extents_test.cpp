// The extent algebra of a disk's file chain: trimming, overlaying two lists,
// combining layers and merging touching runs, with a randomized cross-check
// against an interval model that paints one address at a time.
#include "vm/extents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/core/core_assert_capture.h"

WI_SOURCE_FILE("tests/vm/extents_test");

using Virtualization::DiskExtent;
using Virtualization::DiskLayout;

namespace {

DiskExtent X(std::u16string id, std::uint64_t start, std::uint64_t length, std::uint64_t phys = 0,
             std::int32_t type = 2) {
    DiskExtent e;
    e.Storage.Type = type;
    e.Storage.Id = std::move(id);
    e.LogicalExtent.Start = start;
    e.LogicalExtent.Length = length;
    e.PhysicalStart = phys;
    return e;
}

DiskLayout L(std::vector<DiskExtent> extents, std::u16string path = u"") {
    DiskLayout layout;
    layout.Path = std::move(path);
    layout.Extents = std::move(extents);
    return layout;
}

std::string Text(const std::vector<DiskExtent>& list) {
    std::string out;
    for (const DiskExtent& e : list) {
        if (!out.empty()) out += ";";
        out += std::to_string(e.Storage.Type) + ",";
        for (char16_t c : e.Storage.Id) out += static_cast<char>(c);
        out += "," + std::to_string(e.LogicalExtent.Start) + "," +
               std::to_string(e.LogicalExtent.Length) + "," + std::to_string(e.PhysicalStart);
    }
    return out;
}

}  // namespace

TEST(Extents, OverlayKeepsTheUpperDataAndFillsGapsFromBelow) {
    struct Case {
        const char* name;
        std::vector<DiskExtent> upper, lower;
        std::string expected;
    } cases[] = {
        {"upper first, lower trimmed",
         {X(u"A", 0, 100, 500)},
         {X(u"B", 50, 150, 1000)},
         "2,A,0,100,500;2,B,100,100,1050"},
        {"upper inside lower",
         {X(u"A", 100, 100, 7)},
         {X(u"B", 0, 300, 0)},
         "2,B,0,100,0;2,A,100,100,7;2,B,200,100,200"},
        {"disjoint lists interleave",
         {X(u"A", 0, 10, 0), X(u"A", 40, 10, 40)},
         {X(u"B", 20, 10, 0), X(u"B", 60, 10, 60)},
         "2,A,0,10,0;2,B,20,10,0;2,A,40,10,40;2,B,60,10,60"},
        {"identical lists give the upper",
         {X(u"A", 5, 10, 1), X(u"A", 30, 5, 9)},
         {X(u"A", 5, 10, 1), X(u"A", 30, 5, 9)},
         "2,A,5,10,1;2,A,30,5,9"},
        {"lower spans several upper runs",
         {X(u"A", 10, 10, 0), X(u"A", 30, 10, 10)},
         {X(u"B", 0, 50, 100)},
         "2,B,0,10,100;2,A,10,10,0;2,B,20,10,120;2,A,30,10,10;2,B,40,10,140"},
        {"upper ends past the lower list",
         {X(u"A", 0, 100, 0)},
         {X(u"B", 10, 20, 0)},
         "2,A,0,30,0;2,A,30,70,30"},
        {"empty upper gives the lower", {}, {X(u"B", 1, 2, 3)}, "2,B,1,2,3"},
        {"empty lower gives the upper", {X(u"A", 1, 2, 3)}, {}, "2,A,1,2,3"},
    };
    for (const Case& c : cases) {
        coretest::AssertionCapture asserts;
        DiskLayout out = Virtualization::OverlayExtents(L(c.upper, u"up"), L(c.lower, u"low"));
        EXPECT_EQ(Text(out.Extents), c.expected) << c.name;
        EXPECT_EQ(out.Path, c.upper.empty() ? u"low" : u"up") << c.name;
        EXPECT_TRUE(asserts.Expressions().empty()) << c.name;
    }
}

TEST(Extents, TrimNeverWrapsAndLeavesNothingPastTheEnd) {
    coretest::AssertionCapture asserts;
    DiskExtent out = X(u"keep", 1, 1, 1);
    // A base at or past the end gives no extent.
    EXPECT_FALSE(Virtualization::TrimExtentStart(X(u"A", 100, 50, 10), 150, out));
    EXPECT_FALSE(Virtualization::TrimExtentStart(X(u"A", 100, 50, 10), 1000, out));
    EXPECT_EQ(out, X(u"keep", 1, 1, 1));
    EXPECT_EQ(asserts.Expressions().size(), 2u);
    // A physical start that would pass 2^64 gives none either.
    EXPECT_FALSE(Virtualization::TrimExtentStart(X(u"A", 0, 100, UINT64_MAX - 5), 50, out));

    asserts.Clear();
    ASSERT_TRUE(Virtualization::TrimExtentStart(X(u"A", 100, 50, 10), 120, out));
    EXPECT_EQ(out, X(u"A", 120, 30, 30));
    ASSERT_TRUE(Virtualization::TrimExtentStart(X(u"A", 100, 50, 10), 100, out));
    EXPECT_EQ(out, X(u"A", 100, 50, 10));
    ASSERT_TRUE(Virtualization::TrimExtentStart(X(u"A", 100, 50, 10), 3, out));
    EXPECT_EQ(out, X(u"A", 100, 50, 10));
    // An extent reaching the top of the address space keeps a length that
    // ends there.
    ASSERT_TRUE(
        Virtualization::TrimExtentStart(X(u"A", UINT64_MAX - 9, 10, 0), UINT64_MAX - 1, out));
    EXPECT_EQ(out.LogicalExtent.Length, 1u);
    EXPECT_EQ(out.PhysicalStart, 8u);
    EXPECT_TRUE(asserts.Expressions().empty());
}

TEST(Extents, MergeJoinsRunsTouchingLogicallyAndPhysically) {
    struct Case {
        const char* name;
        std::vector<DiskExtent> in;
        std::string expected;
        std::size_t assertions;
    } cases[] = {
        {"contiguous on one storage",
         {X(u"A", 0, 10, 100), X(u"A", 10, 5, 110)},
         "2,A,0,15,100",
         0},
        {"physically apart",
         {X(u"A", 0, 10, 100), X(u"A", 10, 5, 111)},
         "2,A,0,10,100;2,A,10,5,111",
         0},
        {"logically apart",
         {X(u"A", 0, 10, 100), X(u"A", 11, 5, 110)},
         "2,A,0,10,100;2,A,11,5,110",
         0},
        {"other storage",
         {X(u"A", 0, 10, 100), X(u"B", 10, 5, 110)},
         "2,A,0,10,100;2,B,10,5,110",
         0},
        {"types differ: merged, reported",
         {X(u"A", 0, 10, 100, 2), X(u"A", 10, 5, 110, 3)},
         "2,A,0,15,100",
         1},
        {"a run of three then a gap",
         {X(u"A", 0, 1, 0), X(u"A", 1, 1, 1), X(u"A", 2, 1, 2), X(u"A", 9, 1, 9)},
         "2,A,0,3,0;2,A,9,1,9",
         0},
        {"single extent", {X(u"A", 0, 1, 0)}, "2,A,0,1,0", 0},
    };
    for (Case& c : cases) {
        coretest::AssertionCapture asserts;
        Virtualization::MergeAdjacentExtents(c.in);
        EXPECT_EQ(Text(c.in), c.expected) << c.name;
        EXPECT_EQ(c.in.capacity(), c.in.size()) << c.name;
        EXPECT_EQ(asserts.Expressions().size(), c.assertions) << c.name;
    }
}

TEST(Extents, ExtentLessOrdersByStartLengthIdTypeAndPhysicalStart) {
    std::vector<DiskExtent> v = {
        X(u"B", 5, 10, 0), X(u"A", 5, 10, 0),     X(u"AB", 5, 10, 0), X(u"A", 5, 3, 9),
        X(u"A", 1, 99, 0), X(u"A", 5, 10, 0, -1), X(u"A", 5, 10, 4),
    };
    Virtualization::SortExtents(v);
    EXPECT_EQ(Text(v),
              "2,A,1,99,0;2,A,5,3,9;-1,A,5,10,0;2,A,5,10,0;2,A,5,10,4;2,AB,5,10,0;2,B,5,10,0");
    EXPECT_FALSE(Virtualization::ExtentLess(X(u"A", 1, 1, 1), X(u"A", 1, 1, 1)));
    // Code units compare unsigned: a surrogate sorts after an ASCII letter.
    EXPECT_TRUE(Virtualization::ExtentLess(X(u"z", 1, 1), X(std::u16string(1, u'\xD800'), 1, 1)));
}

TEST(Extents, CombineLayersTakesTheNewestFileFirstAndMerges) {
    EXPECT_TRUE(Virtualization::CombineLayers({}).Extents.empty());
    EXPECT_EQ(Virtualization::CombineLayers({}).Path, u"");

    DiskLayout one =
        Virtualization::CombineLayers({L({X(u"A", 0, 4, 8), X(u"A", 4, 4, 12)}, u"d")});
    EXPECT_EQ(Text(one.Extents), "2,A,0,8,8");
    EXPECT_EQ(one.Path, u"d");

    // The newest file wins; an empty newest file takes the header of the
    // next file that has extents.
    DiskLayout chain = Virtualization::CombineLayers(
        {L({}, u"delta2"), L({X(u"A", 10, 10, 0)}, u"delta1"), L({X(u"B", 0, 30, 0)}, u"base")});
    EXPECT_EQ(Text(chain.Extents), "2,B,0,10,0;2,A,10,10,0;2,B,20,10,20");
    EXPECT_EQ(chain.Path, u"delta1");

    // The lower file filling around the delta merges back into one run.
    DiskLayout healed = Virtualization::CombineLayers(
        {L({X(u"B", 10, 10, 10)}, u"delta"), L({X(u"B", 0, 30, 0)}, u"base")});
    EXPECT_EQ(Text(healed.Extents), "2,B,0,30,0");
}

TEST(Extents, OverlayOfAListThatIsNotValidEnds) {
    coretest::AssertionCapture asserts;
    // Overlapping and empty extents in the upper list are passed over.
    DiskLayout out = Virtualization::OverlayExtents(
        L({X(u"A", 0, 100, 0), X(u"A", 10, 20, 0), X(u"A", 150, 0, 0), X(u"A", 200, 10, 0)}),
        L({X(u"B", 50, 200, 0)}));
    EXPECT_EQ(Text(out.Extents), "2,A,0,100,0;2,B,100,100,50;2,A,200,10,0;2,B,210,40,160");
    EXPECT_FALSE(asserts.Expressions().empty());
}

TEST(Extents, GetErrorCodeAttributeReadsTheSystemCodeRecord) {
    Common::Error e(WI_LOCATION_AT("test", 1), 0x00530001);
    EXPECT_EQ(Virtualization::GetErrorCodeAttribute(e), 0);
    e.AddWindowsError(1332);
    Common::Error outer(WI_LOCATION_AT("test", 2), 0x00530002);
    outer.AddCause(e);
    EXPECT_EQ(Virtualization::GetErrorCodeAttribute(outer), 1332);
    EXPECT_EQ(Virtualization::GetErrorCodeAttribute(Common::Error()), 0);
}

// Random chains of up to five files, each a valid list on a small address
// space, combined here and by the interval model; the results must agree.
TEST(Extents, RandomChainsAgreeWithTheIntervalModel) {
    std::mt19937 random(20260);
    const char16_t* ids[] = {u"naa.1", u"naa.2", u"naa.3"};
    std::vector<std::vector<DiskLayout>> chains;
    std::ostringstream input;
    for (int n = 0; n < 400; ++n) {
        std::vector<DiskLayout> chain(1 + random() % 5);
        for (std::size_t f = 0; f < chain.size(); ++f) {
            std::uint64_t at = random() % 8;
            for (unsigned k = random() % 8; k > 0; --k) {
                const std::uint64_t length = 1 + random() % 40;
                const unsigned id = random() % 3;
                const std::uint64_t phys = random() % 4 == 0 ? at : 1000 * id + random() % 500;
                chain[f].Extents.push_back(X(ids[id], at, length, phys, static_cast<int>(id)));
                at += length + random() % 3 * (random() % 30);
            }
            if (f) input << "|";
            input << Text(chain[f].Extents);
        }
        input << "\n";
        chains.push_back(std::move(chain));
    }
    char in[] = "/tmp/vm_extents_XXXXXX";
    const int fd = mkstemp(in);
    ASSERT_GE(fd, 0);
    {
        std::ofstream file(in);
        file << input.str();
    }
    const std::string oracle =
        std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/extents_oracle.py";
    const std::string command = "/usr/bin/python3 " + oracle + " < " + in;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, got);
    const int status = pclose(pipe);
    close(fd);
    std::remove(in);
    ASSERT_EQ(status, 0);

    std::istringstream lines(output);
    std::string expected;
    coretest::AssertionCapture asserts;
    for (std::size_t n = 0; n < chains.size(); ++n) {
        ASSERT_TRUE(std::getline(lines, expected)) << n;
        EXPECT_EQ(Text(Virtualization::CombineLayers(chains[n]).Extents), expected) << "case " << n;
    }
    EXPECT_TRUE(asserts.Expressions().empty());
}
