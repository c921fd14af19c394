// The application-support utilities: checked calls, buffers, error kinds,
// enumerators, versions, escapers, the path builder and name helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/text.h"
#include "platform/appbackup/common.h"
#include "platform/appbackup/discovery.h"
#include "platform/appbackup/enumerator.h"
#include "platform/appbackup/strings.h"
#include "platform/appbackup/winapi.h"
#include "support/thrown.h"
#include "winsys/testing.h"

using namespace AppBackup;

namespace {

Common::ErrorLocation Here() {
    return MakeLocation("tests/appbackup", "test", 1);
}

using wi_test::Thrown;

std::string Expression(const Common::Error& e) {
    const char* s = e.GetString("Expression");
    return s ? s : "";
}

// A vector as a plain enumerator that counts how often it is asked.
class VectorEnumerator : public DataEnumerator<std::u16string> {
public:
    explicit VectorEnumerator(std::vector<std::u16string> items) : items_(std::move(items)) {}
    bool HasValue() override {
        ++hasValueCalls;
        return pos_ < items_.size();
    }
    std::u16string GetValue() override {
        ++getValueCalls;
        return items_.at(pos_);
    }
    void MoveNext() override { ++pos_; }
    int hasValueCalls = 0;
    int getValueCalls = 0;

private:
    std::vector<std::u16string> items_;
    std::size_t pos_ = 0;
};

std::vector<std::u16string> Collect(DataEnumerator<std::u16string>& e) {
    std::vector<std::u16string> out;
    for (; e.HasValue(); e.MoveNext()) out.push_back(e.GetValue());
    return out;
}

}  // namespace

// --- Checked calls -----------------------------------------------------

TEST(AppBackupWinApi, IndicatorCallGrowsTheBufferUntilTheTextFits) {
    const std::u16string text(300, u'x');
    BufferHolder holder;
    DWORD size = 260;
    std::vector<DWORD> offered;
    WinApi::Detail::Executor<WinApi::CallResultKindIndicator, char16_t> executor;
    executor.Result(holder).InOutSize(size);
    auto buffer = executor.DoExecute(
        [&](char16_t* data) -> BOOL {
            offered.push_back(size);
            if (size < text.size() + 1) {
                size = static_cast<DWORD>(text.size() + 1);
                SetLastError(ERROR_MORE_DATA);
                return FALSE;
            }
            std::memcpy(data, text.c_str(), 2 * (text.size() + 1));
            size = static_cast<DWORD>(text.size());
            return TRUE;
        },
        WinApi::MakeErrorFactory(Here(), 0x15D0028, Messages::kMachineName));
    EXPECT_EQ(offered, (std::vector<DWORD>{260, 302}));
    EXPECT_EQ(buffer->GetDataSize(), 600u);
    EXPECT_EQ(BufferToWideString(*buffer), text);
    EXPECT_FALSE(holder);
}

TEST(AppBackupWinApi, FailedStatusCallThrowsThreeRecordChain) {
    BufferHolder holder;
    DWORD size = 0;
    WinApi::Detail::Executor<WinApi::CallResultKindStatus, unsigned char> executor;
    executor.Result(holder).InOutSize(size);
    Common::Error e = Thrown([&] {
        executor.DoExecute([](unsigned char*) -> DWORD { return ERROR_ACCESS_DENIED; },
                           WinApi::MakeErrorFactory(Here(), 0x15D0029, Messages::kDomainName));
    });
    EXPECT_EQ(e.GetCode(), 0x15D0029u);
    EXPECT_EQ(e.GetText(), u"Failed to retrieve the domain name.");
    Common::Error system = e.GetCause();
    EXPECT_EQ(system.GetCode(), kErrSystem);
    EXPECT_EQ(system.GetText(), u"A system error.");
    EXPECT_STREQ(system.Head()->location.function, "AppBackup::WinApi::CallResultHandler::Check");
    EXPECT_EQ(system.GetCause().GetCode(), 0xFFF0u);
    EXPECT_EQ(system.GetCause().GetNumber("code"), 0x80070005u);
}

TEST(AppBackupWinApi, ZeroIndicatorWithoutLastErrorIsSuccess) {
    BufferHolder holder;
    DWORD size = 4;
    WinApi::Detail::Executor<WinApi::CallResultKindIndicator, unsigned char> executor;
    executor.Result(holder).InOutSize(size);
    auto buffer = executor.DoExecute(
        [&](unsigned char*) -> BOOL {
            size = 0;
            SetLastError(0);
            return FALSE;
        },
        WinApi::MakeErrorFactory(Here(), 0x15D0028, Messages::kMachineName));
    EXPECT_EQ(buffer->GetDataSize(), 0u);
}

TEST(AppBackupWinApi, MisconfiguredRolesRaiseTheCallersErrorFirst) {
    auto factory = WinApi::MakeErrorFactory(Here(), 0x15D0028, Messages::kMachineName);
    struct Case {
        int setup;
        const char* expression;
    } cases[] = {{0, "Result"},
                 {1, "InputSize"},
                 {2, "!Self.Result"},
                 {3, "!Self.InputSize && !Self.OutputSize"}};
    for (const Case& c : cases) {
        BufferHolder a, b;
        DWORD s1 = 0, s2 = 0;
        WinApi::Detail::Executor<WinApi::CallResultKindStatus, unsigned char> executor;
        if (c.setup == 1) executor.Result(a);
        if (c.setup == 2) executor.Result(a).Result(b).InOutSize(s1);
        if (c.setup == 3) executor.Result(a).InOutSize(s1).InOutSize(s2);
        if (c.setup == 0) executor.InOutSize(s1);
        Common::Error e =
            Thrown([&] { executor.DoExecute([](unsigned char*) -> DWORD { return 0; }, factory); });
        EXPECT_EQ(e.GetCode(), 0x15D0028u) << c.expression;
        EXPECT_EQ(e.GetCause().GetCode(), kErrExpressionTest) << c.expression;
        EXPECT_EQ(Expression(e.GetCause()), c.expression);
    }
}

// --- Buffers -----------------------------------------------------------

TEST(AppBackupBuffer, RegionBoundsAndEmptyRegion) {
    auto source = BufferHolder::Owned(CreateUninitializedBuffer(8));
    auto region = CreateBufferRegion(std::move(source), 8, 0);
    EXPECT_EQ(region->GetData(), nullptr);
    EXPECT_EQ(region->GetDataSize(), 0u);

    Common::Error e =
        Thrown([] { CreateBufferRegion(BufferHolder::Owned(CreateUninitializedBuffer(8)), 9, 0); });
    EXPECT_EQ(Expression(e), "StartPosition <= Source->GetDataSize()");
    e = Thrown([] { CreateBufferRegion(BufferHolder::Owned(CreateUninitializedBuffer(8)), 4, 5); });
    EXPECT_EQ(Expression(e), "Size <= (Source->GetDataSize() - StartPosition)");

    auto big = BufferHolder::Owned(CreateUninitializedBuffer(8));
    auto* raw = static_cast<unsigned char*>(big->GetData());
    auto mid = CreateBufferRegion(std::move(big), 2, 4);
    EXPECT_EQ(mid->GetData(), raw + 2);
}

TEST(AppBackupBuffer, SizeBeyond32BitsIsOutOfRange) {
    Common::Error e = Thrown([] { CreateUninitializedBuffer(0x100000000ull); });
    EXPECT_EQ(e.GetCode(), kErrOutOfRange);
    EXPECT_EQ(e.GetText(),
              u"Value 4294967296 is out of range. Source type size: 8; Target type size: 4.");
}

TEST(AppBackupBuffer, ReinterpretAndReserve) {
    EXPECT_EQ(Detail::ContainerInterpreter::Reinterpret(nullptr, 0), u"");
    const char16_t units[] = {u'a', 0, u'b'};
    EXPECT_EQ(Detail::ContainerInterpreter::Reinterpret(units, 6), std::u16string(units, 3));
    Common::Error e = Thrown([&] { Detail::ContainerInterpreter::Reinterpret(units, 3); });
    EXPECT_EQ(Expression(e), "!(size % sizeof(ValueType))");

    BufferHolder holder;
    ReserveWideBuffer(holder, 10);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->GetDataSize(), 20u);
    Buffer* first = holder.Get();
    ReserveWideBuffer(holder, 5);
    EXPECT_EQ(holder.Get(), first);
    ReserveWideBuffer(holder, 11);
    EXPECT_EQ(holder->GetDataSize(), 22u);
}

TEST(AppBackupBuffer, HolderKinds) {
    EmptyBuffer plain;
    auto a = BufferHolder::Plain(&plain);
    auto b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(b.Get(), &plain);
    b.Reset();  // not owned: nothing deleted
    auto shared = std::make_shared<EmptyBuffer>();
    {
        auto s = BufferHolder::Shared(shared);
        EXPECT_EQ(shared.use_count(), 2);
    }
    EXPECT_EQ(shared.use_count(), 1);
}

// --- Error kinds -------------------------------------------------------

TEST(AppBackupErrors, ReturnCodeAndTraceLevelRecords) {
    Common::Error traced = WinApi::Detail::MakeTracedError(Here(), 0x15D0001, u"expected");
    EXPECT_TRUE(IsReturnCodeError(traced));
    EXPECT_EQ(traced.GetParamNames(), "IsReturnCode,$module");
    EXPECT_EQ(traced.GetText(), u"expected");
    EXPECT_FALSE(WinApi::Detail::MakeTracedError(Here(), 0, u"x").IsSet());

    EXPECT_FALSE(IsReturnCodeError(MakeReturnCodeError(Here(), 1, u"two", 2)));
    EXPECT_FALSE(IsReturnCodeError(Common::Error()));

    Common::Error level = MakeTraceLevelError(Here(), 5, u"level", 1);
    level.AddCause(traced);
    EXPECT_TRUE(IsReturnCodeError(level));

    Common::Error outer = Common::Error::ErrorWithText(Here(), 7, u"outer");
    EXPECT_FALSE(IsReturnCodeError(outer));
    outer.AddCause(MakeReturnCodeError(Here(), 8, u"inner", 1));
    EXPECT_TRUE(HasReturnCodeError(outer));
}

TEST(AppBackupErrors, ServiceAndRpcClassifiers) {
    auto withStatus = [](std::int32_t status) {
        return MakeErrorWithWindowsCode(Here(), status, 0x15D0001, u"call");
    };
    EXPECT_TRUE(IsServiceNotAvailableError(withStatus(0x424)));
    EXPECT_TRUE(IsServiceNotAvailableError(withStatus(0x6D9)));
    EXPECT_FALSE(IsServiceNotAvailableError(withStatus(5)));
    EXPECT_FALSE(IsServiceNotAvailableError(Common::Error::ErrorWithText(Here(), 1, u"x")));
    EXPECT_TRUE(IsRpcServerUnavailableError(withStatus(0x6BA)));
    EXPECT_FALSE(IsRpcServerUnavailableError(withStatus(0x424)));
}

TEST(AppBackupErrors, CombineChainAndCapture) {
    Common::Error first = Common::Error::ErrorWithText(Here(), 1, u"one");
    first.AddCause(Common::Error::ErrorWithText(Here(), 2, u"two"));
    Common::Error second = Common::Error::ErrorWithText(Here(), 3, u"three");
    Common::Error both = CombineErrors(first, second);
    std::vector<std::uint32_t> codes;
    for (const auto& e : ErrorChainToVector(both)) codes.push_back(e.GetCode());
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(first.GetCause().GetCause().GetCode(), 0u);  // first left as it was
    EXPECT_EQ(CombineErrors(Common::Error(), second).Head(), second.Head());

    Common::Error captured;
    try {
        throw second;
    } catch (...) {
        captured = CaptureCurrentError(first);
    }
    EXPECT_EQ(ErrorChainToVector(captured).size(), 3u);
    try {
        throw std::bad_alloc();
    } catch (...) {
        captured = CaptureCurrentError(first);
    }
    EXPECT_EQ(captured.GetCause().GetCause().GetCode(), 0xFFF2u);

    Common::Error e = MakeErrorWithWindowsCode(Here(), -2147024891, 9, u"neg");
    EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070005u);
}

TEST(AppBackupErrors, FormattedBuilders) {
    EXPECT_EQ(FormatWithOneArgument(u"n={0}", -3), u"n=-3");
    EXPECT_EQ(MakeErrorWithUnsignedArgument(Here(), 1, u"u={0}", 4000000000u).GetText(),
              u"u=4000000000");
    Common::Error w = MakeErrorWithWideArgument(Here(), 2, 0x15D03ED, u"key '{0}'", u"K");
    EXPECT_EQ(w.GetText(), u"key 'K'");
    EXPECT_EQ(w.GetCause().GetNumber("code"), 0x80070002u);
}

// --- Versions and optionals --------------------------------------------

TEST(AppBackupVersion, ParseCompareAndFailures) {
    EXPECT_EQ(GetVersionFromStringVersion(u"4"), (Version{4, 0, 0, 0}));
    EXPECT_EQ(GetVersionFromStringVersion(u"2.0.50727"), (Version{2, 0, 50727, 0}));
    EXPECT_EQ(GetVersionFromStringVersion(u"1.2.3.65535"), (Version{1, 2, 3, 65535}));
    EXPECT_TRUE((Version{3, 5, 0, 0}) < (Version{4, 0, 0, 0}));
    EXPECT_TRUE((Version{4, 0, 0, 0}) < (Version{4, 0, 0, 1}));
    EXPECT_FALSE((Version{4, 1, 0, 0}) < (Version{4, 0, 9, 9}));

    for (const char16_t* bad : {u"", u"1.2.3.4.5"}) {
        Common::Error e = Thrown([&] { GetVersionFromStringVersion(bad); });
        EXPECT_EQ(e.GetCode(), kErrBackupFailed);
        EXPECT_STREQ(e.Head()->location.function, "AppBackup::ValidateVersionSize");
    }
    for (const char16_t* bad : {u"1.65536", u"1.x", u"1..2", u"+1"}) {
        Common::Error e = Thrown([&] { GetVersionFromStringVersion(bad); });
        EXPECT_EQ(e.GetCode(), kErrOptionalNull) << Core::ConvertToUtf8(bad);
    }
}

TEST(AppBackupOptional, EmptyGetThrows) {
    Core::Optional<bool> empty;
    Common::Error e = Thrown([&] { (void)empty.Get(); });
    EXPECT_EQ(e.GetCode(), 0xAC0001u);
    EXPECT_EQ(e.GetText(), u"The optional value is null.");
    EXPECT_TRUE(Core::Optional<bool>(false).HasValue());
}

// --- Enumerators -------------------------------------------------------

TEST(AppBackupEnumerator, FilterAsksEachElementOnce) {
    auto* source = new VectorEnumerator({u"a", u"bb", u"c", u"dd"});
    int predicateCalls = 0;
    auto filter = CreateFilteringEnumerator(EnumeratorHolder<std::u16string>::Owned(source),
                                            [&](const std::u16string& s) {
                                                ++predicateCalls;
                                                return s.size() == 2;
                                            });
    EXPECT_EQ(Collect(*filter), (std::vector<std::u16string>{u"bb", u"dd"}));
    EXPECT_EQ(predicateCalls, 4);
    EXPECT_EQ(source->getValueCalls, 4);
    EXPECT_EQ(source->hasValueCalls, 5);
    EXPECT_EQ(Thrown([&] { filter->GetValue(); }).GetCode(), kErrInvalidEnumerator);
    EXPECT_EQ(Thrown([&] { filter->MoveNext(); }).GetCode(), kErrInvalidEnumerator);
}

TEST(AppBackupEnumerator, RejectingAllAndEmptySources) {
    auto* source = new VectorEnumerator({u"a", u"b"});
    int calls = 0;
    auto none = CreateFilteringEnumerator(EnumeratorHolder<std::u16string>::Owned(source),
                                          [&](const std::u16string&) { return ++calls < 0; });
    EXPECT_FALSE(none->HasValue());
    EXPECT_EQ(calls, 2);

    auto empty = CreateFilteringEnumerator(EnumeratorHolder<std::u16string>(),
                                           [](const std::u16string&) { return true; });
    EXPECT_FALSE(empty->HasValue());
    EXPECT_EQ(Thrown([&] { empty->GetValue(); }).GetCode(), kErrInvalidEnumerator);

    Detail::EmptyDataEnumerator<std::u16string> shared;
    EXPECT_EQ(Thrown([&] { shared.GetValue(); }).GetCode(), kErrEmptyEnumeratorValue);
    EXPECT_EQ(Thrown([&] { shared.MoveNext(); }).GetCode(), kErrEmptyEnumeratorMove);
}

TEST(AppBackupEnumerator, TransformAndFindFirstVersion) {
    auto versions = CreateTransformingEnumerator<std::u16string, Version>(
        EnumeratorHolder<std::u16string>::Owned(new VectorEnumerator({u"2.0", u"3.5", u"4.8"})),
        [](const std::u16string& s) { return GetVersionFromStringVersion(s); });
    auto atLeast = [](const Version& v, const Version& r) { return v == r || r < v; };
    Core::Optional<Version> found = FindFirstVersion(*versions, atLeast, Version{3, 0, 0, 0});
    ASSERT_TRUE(found.HasValue());
    EXPECT_EQ(found.Get(), (Version{3, 5, 0, 0}));
    EXPECT_FALSE(FindFirstVersion(*versions, atLeast, Version{9, 0, 0, 0}).HasValue());
}

// --- Escapers ----------------------------------------------------------

TEST(AppBackupEscaper, EscapeAndUnescape) {
    auto esc = CreateStandardEscaper(u'/', u'\\');
    EXPECT_EQ(esc->Escape(u"a/b\\c"), u"a\\/b\\\\c");
    EXPECT_EQ(esc->Unescape(u"a\\/b\\\\c"), u"a/b\\c");
    EXPECT_EQ(esc->Escape(u"xa/by", 1, 3), u"a\\/b");
    EXPECT_EQ(esc->Escape(u"ab", 1, 100), u"b");
    EXPECT_EQ(Thrown([&] { esc->Unescape(u"a\\b"); }).GetCode(), kErrUnbalancedEscape);
    EXPECT_EQ(Thrown([&] { esc->Unescape(u"ab\\"); }).GetCode(), kErrUnexpectedEscapeEnd);
    auto null = CreateNullEscaper();
    EXPECT_EQ(null->Escape(u"a/\\"), u"a/\\");
    EXPECT_EQ(null->Unescape(u"a\\"), u"a\\");
}

TEST(AppBackupEscaper, FindUnescaped) {
    auto esc = CreateStandardEscaper(u'/', u'\\');
    std::u16string out;
    EXPECT_EQ(esc->FindFirstUnescaped(u"a\\\\/b", u'/', &out), 3u);
    EXPECT_EQ(out, u"a\\");
    EXPECT_EQ(esc->FindFirstUnescaped(u"a\\/b/c", u'/', &out), 4u);
    EXPECT_EQ(out, u"a/b");
    EXPECT_EQ(esc->FindFirstUnescaped(u"a\\/b", u'/', &out), Escaper::npos);
    EXPECT_EQ(out, u"a/b");
    EXPECT_EQ(esc->FindLastUnescaped(u"a/b\\/c", u'/', &out), 1u);
    EXPECT_EQ(out, u"b/c");
    EXPECT_EQ(esc->FindLastUnescaped(u"\\/c", u'/', &out), Escaper::npos);
    EXPECT_EQ(out, u"/c");
    // A delimiter outside the specials: plain search, unescaped prefix.
    EXPECT_EQ(esc->FindFirstUnescaped(u"a\\/b.c", u'.', &out), 4u);
    EXPECT_EQ(out, u"a/b");
    EXPECT_EQ(esc->FindLastUnescaped(u"a.b\\/c", u'.', nullptr), 1u);
    // The escape character as delimiter: a lone one.
    auto self = CreateStandardEscaper(u'\\', u'\\');
    EXPECT_EQ(self->FindFirstUnescaped(u"a\\\\b\\c", u'\\', &out), 4u);
    EXPECT_EQ(out, u"a\\b");
    // A fault keeps what was unescaped before it.
    EXPECT_EQ(Thrown([&] { esc->FindFirstUnescaped(u"ab\\x/", u'/', &out); }).GetCode(),
              kErrUnbalancedEscape);
    EXPECT_EQ(out, u"ab");
}

TEST(AppBackupEscaper, SplitParts) {
    auto esc = CreateStandardEscaper(u'/', u'\\');
    struct Case {
        std::u16string text;
        char16_t delimiter;
        std::vector<std::u16string> parts;
    } cases[] = {
        {u"a/b", u'/', {u"a", u"b"}},       {u"a/", u'/', {u"a", u""}},
        {u"/", u'/', {u"", u""}},           {u"", u'/', {}},
        {u"a\\/b/c", u'/', {u"a/b", u"c"}}, {u"a\\/b.c", u'.', {u"a/b", u"c"}},
        {u"x..", u'.', {u"x", u"", u""}},
    };
    for (const Case& c : cases) {
        auto split = esc->Split(c.text, c.delimiter);
        EXPECT_EQ(Collect(*split), c.parts) << Core::ConvertToUtf8(c.text);
        EXPECT_EQ(Thrown([&] { split->GetValue(); }).GetCode(), kErrInvalidEnumerator);
    }
    auto plain = CreateNullEscaper()->Split(u"a\\/b", u'/');
    EXPECT_EQ(Collect(*plain), (std::vector<std::u16string>{u"a\\", u"b"}));
    EXPECT_EQ(Thrown([&] { Collect(*esc->Split(u"a\\x/b", u'/')); }).GetCode(),
              kErrUnbalancedEscape);
}

// --- Path builder ------------------------------------------------------

TEST(AppBackupPathBuilder, ChildrenAreEscapedAndJoined) {
    EXPECT_EQ(CreatePathBuilder(u"x").AddChild(u"a/b").GetPath(), u"x/a\\/b");
    EXPECT_EQ(CreatePathBuilder(u"").AddChild(u"a").AddChild(u"b").GetPath(), u"a/b");
    EXPECT_EQ(CreateRegistryPathBuilder(u"SOFTWARE").AddChild(u"v4").GetPath(), u"SOFTWARE\\v4");
    EXPECT_EQ(CreateRegistryPathBuilder(u"A").AddChild(u"b/c\\d").GetPath(), u"A\\b/c\\d");
    Common::Error e = Thrown([] { CreatePathBuilder(u"x").AddChild(u""); });
    EXPECT_EQ(e.GetCode(), kErrEmptyChildName);
    auto noEscaper = std::make_shared<PathBuilderTools>();
    EXPECT_EQ(Expression(Thrown([&] { PathBuilder(noEscaper, u"x"); })), "Tools->ComponentEscaper");
    auto prefixed = std::make_shared<PathBuilderTools>();
    prefixed->rootPrefix = Core::Optional<std::u16string>(u"LDAP:");
    prefixed->componentEscaper = CreateNullEscaper();
    EXPECT_EQ(PathBuilder(prefixed, u"a").AddChild(u"b").GetPath(), u"LDAP:/a/b");
}

// --- Names and text ----------------------------------------------------

TEST(AppBackupNames, FqdnLabelsAndLdap) {
    EXPECT_EQ(MakeFqdn(u"H", u"D"), u"H.D");
    EXPECT_EQ(MakeFqdn(u"H", u".D"), u"H.D");
    EXPECT_EQ(MakeFqdn(u"H", u""), u"H");
    std::u16string head, tail;
    SplitFirstLabel(u"srv.corp.example", head, tail);
    EXPECT_EQ(head, u"srv");
    EXPECT_EQ(tail, u"corp.example");
    SplitFirstLabel(u"srv", head, tail);
    EXPECT_EQ(head, u"srv");
    EXPECT_EQ(tail, u"");
    EXPECT_EQ(GetDomainFromFqdn(u"a.b"), u"b");
    EXPECT_EQ(EscapeLdapFilterValue(u"a*(b)"), u"a\\2A\\28b\\29");
    EXPECT_EQ(EscapeLdapFilterValue(u"\\"), u"\\5C");
    EXPECT_EQ(EscapeLdapFilterValue(std::u16string(1, u'\0')), u"\\00");
    EXPECT_EQ(EscapeLdapDnSlashes(u"CN=a/b,DC=c"), u"CN=a\\/b,DC=c");
}

TEST(AppBackupNames, CaseAndNumbers) {
    EXPECT_TRUE(StartsWithIgnoreCase(u"V4.0", u"v"));
    EXPECT_FALSE(StartsWithIgnoreCase(u"v", u"V4"));
    EXPECT_TRUE(EqualsIgnoreCase(u"Abc", u"aBC"));
    EXPECT_FALSE(EqualsIgnoreCase(u"Abc", u"aBCd"));
    struct Case {
        const char16_t* text;
        bool plain;
        bool blanks;
    } cases[] = {{u"12", true, true},    {u"+1", true, true},      {u"-0", true, true},
                 {u"", false, false},    {u"+", false, false},     {u" ", false, false},
                 {u" 12", false, true},  {u"12\t\n", false, true}, {u"1 2", false, false},
                 {u"12a", false, false}, {u"- 1", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsDecimalNumber(c.text, false), c.plain) << Core::ConvertToUtf8(c.text);
        EXPECT_EQ(IsDecimalNumber(c.text, true), c.blanks) << Core::ConvertToUtf8(c.text);
    }
    std::uint64_t v = 7;
    EXPECT_TRUE(TryParseUInt64(u"123", v));
    EXPECT_EQ(v, 123u);
    for (const char16_t* bad : {u" 1", u"12a", u""}) {
        v = 7;
        EXPECT_FALSE(TryParseUInt64(bad, v));
        EXPECT_EQ(v, 0u);
    }
    EXPECT_EQ(SubstringFrom(u"v4.0", 1), u"4.0");
    EXPECT_EQ(SubstringFrom(u"v", 1), u"");
    EXPECT_EQ(SubstringFrom(u"v", 5), u"");
}

TEST(AppBackupNames, ComputerNameFormats) {
    Common::Error e = Thrown([] { GetCurrentComputerName(2); });
    EXPECT_EQ(e.GetCode(), kErrMachineNameFormat);
    EXPECT_EQ(e.GetText(), u"The specified machine name format is unknown: '2'.");
}

TEST(AppBackupDiscovery, DomainControllerAndModuleName) {
    EXPECT_FALSE(AD::IsDomainController());
    winsys::testing::LoadProfile("windows: {product_type: domain_controller}\n");
    EXPECT_TRUE(AD::IsDomainController());
    winsys::testing::LoadProfile("");
    const std::u16string& name = GetCachedModuleFileName();
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(&name, &GetCachedModuleFileName());
}
