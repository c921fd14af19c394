#include "platform/wmi.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "winsys/testing.h"
#include "winsys/testing_wmi.h"
#include "winsys/windows.h"

namespace {

const char* kProfile =
    "wmi:\n"
    "  root\\cimv2:\n"
    "    Win32_QuickFixEngineering:\n"
    "      - {HotFixID: KB1, InstalledOn: ~, Size: 7}\n"
    "      - {HotFixID: KB2}\n"
    "    Win32_Empty: []\n";

struct Bstr {
    explicit Bstr(const char16_t* s) : b(s ? SysAllocString(s) : nullptr) {}
    ~Bstr() { SysFreeString(b); }
    BSTR b;
};

class WmiTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::LoadProfile(kProfile);
        Common::Error error;
        Bstr empty(u""), ns(u"root\\cimv2");
        Windows::InitializeWMIServiceProvider(error, empty.b, empty.b, empty.b, ns.b, &services_,
                                              RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE);
        ASSERT_EQ(error.GetCode(), 0u)
            << std::string(error.ToString().begin(), error.ToString().end());
        ASSERT_NE(services_, nullptr);
    }
    void TearDown() override {
        if (services_) services_->Release();
        winsys::testing::LoadProfile("");
    }
    std::u16string Ids(Windows::WmiIterator& it) {
        std::u16string out;
        IWbemClassObject* o = nullptr;
        while (it.Next(&o)) {
            Windows::WmiInstance inst(o);
            o->Release();
            Bstr name(u"HotFixID");
            BSTR value = nullptr;
            EXPECT_EQ(inst.GetProperty(name.b, &value).GetCode(), 0u);
            out += Windows::BstrToWString(value) + u";";
            SysFreeString(value);
        }
        return out;
    }
    IWbemServices* services_ = nullptr;
};

std::u16string Text(const Common::Error& e) {
    return e.ToString();
}

TEST_F(WmiTest, SelectBuildsTheQueryAndIterates) {
    Bstr cls(u"Win32_QuickFixEngineering"), none(u"");
    Windows::WMIClass c(services_, cls.b);
    auto it = c.Select(none.b);
    EXPECT_EQ(it->Query(), u"SELECT * FROM Win32_QuickFixEngineering");
    EXPECT_EQ(Ids(*it), u"KB1;KB2;");
    std::u16string condition = u"HotFixID = " + Windows::QuoteWqlString(u"KB2");
    Bstr cond(condition.c_str());
    auto one = c.Select(cond.b);
    EXPECT_EQ(one->Query(), u"SELECT * FROM Win32_QuickFixEngineering WHERE HotFixID = 'KB2'");
    EXPECT_EQ(Ids(*one), u"KB2;");
    EXPECT_EQ(Ids(*c.GetInstances()), u"KB1;KB2;");
}

// An outside value quoted with the helper stays one literal: it cannot add
// conditions (or break the query).
TEST_F(WmiTest, QuotedValuesCannotChangeTheCondition) {
    EXPECT_EQ(Windows::QuoteWqlString(u"a'b\\c"), u"'a\\'b\\\\c'");
    Bstr cls(u"Win32_QuickFixEngineering");
    Windows::WMIClass c(services_, cls.b);
    std::u16string hostile = u"x' OR HotFixID <> '";
    std::u16string condition = u"HotFixID = " + Windows::QuoteWqlString(hostile);
    Bstr cond(condition.c_str());
    EXPECT_EQ(Ids(*c.Select(cond.b)), u"");
}

TEST_F(WmiTest, SelectFailuresCarryTheQuery) {
    Bstr cls(u"NoSuchClass"), none(u"");
    Windows::WMIClass c(services_, cls.b);
    try {
        c.Select(none.b);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x1403F4u);
        EXPECT_EQ(e.GetCause().GetNumber("code"), static_cast<std::uint32_t>(WBEM_E_INVALID_CLASS));
        std::u16string t = Text(e);
        EXPECT_NE(t.find(u"WMI 'ExecQuery' failed executing query."), std::u16string::npos);
        EXPECT_NE(t.find(u"Query: SELECT * FROM NoSuchClass"), std::u16string::npos);
    }
    Bstr good(u"Win32_QuickFixEngineering");
    Windows::WMIClass g(services_, good.b);
    winsys::testing::FailWmiStep("CoSetProxyBlanket", 1, E_ACCESSDENIED);
    try {
        g.Select(none.b);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x1403F4u);
        EXPECT_NE(Text(e).find(u"Invalid credentials for WMI call are specified."),
                  std::u16string::npos);
    }
}

TEST_F(WmiTest, SelectAsyncCompletesTimesOutOrFails) {
    Bstr cls(u"Win32_QuickFixEngineering"), none(u"");
    Windows::WMIClass c(services_, cls.b);
    std::unique_ptr<Windows::WmiIterator> it;
    c.SelectAsync(none.b, 30000, it);
    EXPECT_EQ(Ids(*it), u"KB1;KB2;");

    winsys::testing::SetWmiAsyncBehaviour(INFINITE);
    try {
        c.SelectAsync(none.b, 200, it);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x1403F5u);
        EXPECT_EQ(e.GetCause().GetNumber("code"), 0x80070102u);
    }
    EXPECT_NE(it, nullptr);  // the owner keeps what it held

    winsys::testing::SetWmiAsyncBehaviour(0, WBEM_E_ACCESS_DENIED);
    try {
        c.SelectAsync(none.b, 30000, it);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCause().GetNumber("code"), static_cast<std::uint32_t>(WBEM_E_ACCESS_DENIED));
    }
    winsys::testing::SetWmiAsyncBehaviour(0);
    Bstr empty(u"Win32_Empty");
    Windows::WMIClass e(services_, empty.b);
    e.SelectAsync(none.b, 30000, it);
    IWbemClassObject* o = reinterpret_cast<IWbemClassObject*>(0x1);
    EXPECT_FALSE(it->Next(&o));
    Windows::WmiIterator nothing(nullptr, u"q");
    EXPECT_FALSE(nothing.Next(&o));
    EXPECT_EQ(o, reinterpret_cast<IWbemClassObject*>(0x1));
}

TEST_F(WmiTest, GetPropertyNullIntegerAndMissing) {
    Bstr cls(u"Win32_QuickFixEngineering"), none(u"");
    Windows::WMIClass c(services_, cls.b);
    auto it = c.Select(none.b);
    IWbemClassObject* o = nullptr;
    ASSERT_TRUE(it->Next(&o));
    Windows::WmiInstance inst(o);
    o->Release();
    BSTR value = SysAllocString(u"old");
    Bstr installed(u"InstalledOn"), size(u"Size"), missing(u"Nope");
    EXPECT_EQ(inst.GetProperty(installed.b, &value).GetCode(), 0u);
    EXPECT_EQ(value, nullptr);
    Common::Error e = inst.GetProperty(size.b, &value);
    EXPECT_EQ(e.GetCode(), 0x1403F3u);
    EXPECT_NE(Text(e).find(u"Mismatch of parameter type 'Size'."), std::u16string::npos);
    EXPECT_EQ(e.GetCause().GetCode(), 0u);
    e = inst.GetProperty(missing.b, &value);
    EXPECT_NE(Text(e).find(u"Failed to obtain property 'Nope'."), std::u16string::npos);
    EXPECT_EQ(e.GetCause().GetNumber("code"), static_cast<std::uint32_t>(WBEM_E_NOT_FOUND));
}

TEST_F(WmiTest, NextFailureIsThrownWithTheQuery) {
    Bstr cls(u"Win32_QuickFixEngineering"), none(u"");
    Windows::WMIClass c(services_, cls.b);
    auto it = c.Select(none.b);
    winsys::testing::FailWmiStep("Next", 1, WBEM_E_FAILED);
    IWbemClassObject* o = nullptr;
    try {
        it->Next(&o);
        FAIL();
    } catch (const Common::Error& e) {
        EXPECT_EQ(e.GetCode(), 0x1403EEu);
        EXPECT_EQ(std::u16string(e.GetWideString("Query") ? e.GetWideString("Query") : u""),
                  u"SELECT * FROM Win32_QuickFixEngineering");
    }
}

TEST(WmiProvider, LocalCredentialsRetryKeepsTheIdentityInTheBlanket) {
    winsys::testing::LoadProfile(kProfile);
    Common::Error error;
    IWbemServices* s = nullptr;
    Bstr empty(u""), user(u"DOMAIN\\admin"), password(u"secret"), ns(u"root\\cimv2");
    Windows::InitializeWMIServiceProvider(error, empty.b, user.b, password.b, ns.b, &s,
                                          RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                          RPC_C_IMP_LEVEL_IMPERSONATE);
    ASSERT_EQ(error.GetCode(), 0u);
    s->Release();
    auto connects = winsys::testing::WmiConnectCalls();
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[0].result, WBEM_E_LOCAL_CREDENTIALS);
    EXPECT_EQ(connects[0].locale, u"MS_409");
    EXPECT_FALSE(connects[1].hasUser);
    auto blankets = winsys::testing::ProxyBlanketCalls();
    ASSERT_EQ(blankets.size(), 1u);
    EXPECT_TRUE(blankets[0].hasIdentity);
    EXPECT_EQ(blankets[0].domain, u"DOMAIN");
    EXPECT_EQ(blankets[0].user, u"admin");
    EXPECT_EQ(blankets[0].authnLevel, static_cast<DWORD>(RPC_C_AUTHN_LEVEL_PKT_PRIVACY));
    EXPECT_EQ(blankets[0].capabilities, static_cast<DWORD>(EOAC_DYNAMIC_CLOAKING));

    // Remote names form the resource "\\machine\namespace".
    Bstr remote(u"srv01");
    Windows::InitializeWMIServiceProvider(error, remote.b, empty.b, empty.b, ns.b, &s, 3, 3);
    EXPECT_EQ(error.GetCode(), 0x1403ECu);
    EXPECT_EQ(winsys::testing::WmiConnectCalls().back().resource, u"\\\\srv01\\root\\cimv2");
    winsys::testing::FailWmiStep("CoCreateInstance", 1, REGDB_E_CLASSNOTREG);
    Windows::InitializeWMIServiceProvider(error, empty.b, empty.b, empty.b, ns.b, &s, 3, 3);
    EXPECT_EQ(error.GetCode(), 0x1403EAu);
    winsys::testing::FailWmiStep("CoSetProxyBlanket", 1, E_ACCESSDENIED);
    Windows::InitializeWMIServiceProvider(error, empty.b, empty.b, empty.b, ns.b, &s, 3, 3);
    EXPECT_EQ(error.GetCode(), 0x1403E9u);
    winsys::testing::LoadProfile("");
}

TEST(WmiProvider, SplitDomainUser) {
    std::u16string d, u;
    Windows::SplitDomainUser(u"DOMAIN\\admin", d, u);
    EXPECT_EQ(d, u"DOMAIN");
    EXPECT_EQ(u, u"admin");
    Windows::SplitDomainUser(u"admin", d, u);
    EXPECT_EQ(d, u"");
    EXPECT_EQ(u, u"admin");
}

}  // namespace
