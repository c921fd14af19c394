#include <gtest/gtest.h>

#include <functional>

#include "app/unit_filters.h"
#include "core/text.h"
#include "domain/selection_impl.h"
#include "domain_test_util.h"

namespace {

using domaintest::ErrorText;
using EnterpriseInstaller::MemorySpecification;
using EnterpriseInstaller::SelectionImpl;
using EnterpriseInstaller::SpecificationUnitImpl;
using List = std::vector<std::u16string>;

// A unit that records each change of its "selection.state" as "id=value".
class RecordingUnit : public SpecificationUnitImpl {
public:
    explicit RecordingUnit(List& log) : log_(log) {}
    void SetProperty(const std::string& name, const std::u16string& value) override {
        if (name == "selection.state") log_.push_back(GetProperty("id") + u"=" + value);
        SpecificationUnitImpl::SetProperty(name, value);
    }

private:
    List& log_;
};

struct Row {
    const char16_t* id;
    const char16_t* state;
    bool supportive;
    const char16_t* depends;
    const char16_t* extends;
};

// The product's selectable units as an x64 machine reads them.
const Row kRows[] = {
    {u"sulvane", u"0", true, nullptr, u"agentCore"},
    {u"agentCore", u"0", true, u"agent", nullptr},
    {u"zarurOroZor", u"0", false, u"trayMonitor", nullptr},
    {u"registration", u"1", true, nullptr, nullptr},
    {u"siemLogForwarder", u"0", false, u"agent", nullptr},
    {u"urlfExtension", u"0", false, u"agent", nullptr},
    {u"agent", u"0", true, nullptr, nullptr},
    {u"agentForAd", u"0", false, u"agentForWindows", nullptr},
    {u"agentForAmp", u"0", false, u"agentForWindows", nullptr},
    {u"agentForDlp", u"0", false, u"agentForWindows;trayMonitor", nullptr},
    {u"agentForEsx", u"0", false, u"agentForWindows", nullptr},
    {u"agentForExchange", u"0", false, u"agentForWindows", nullptr},
    {u"agentForHyperV", u"0", false, u"agentForWindows", nullptr},
    {u"agentForOffice365", u"0", false, u"agentCore", nullptr},
    {u"agentForOracle", u"0", false, u"agentForWindows", nullptr},
    {u"agentForSql", u"0", false, u"agentForWindows", nullptr},
    {u"agentForWindows", u"0", false, u"agentCore", nullptr},
    {u"commandLine", u"0", false, nullptr, nullptr},
    {u"httpProxy", u"0", true, nullptr, u"agent;managementServer"},
    {u"mediaBuilder", u"0", false, nullptr, nullptr},
    {u"product", u"1", true, nullptr, nullptr},
    {u"systemMonitor", u"0", true, nullptr, u"agentForWindows"},
    {u"ombrasil", u"0", true, nullptr, u"agentForWindows"},
    {u"trayMonitor", u"0", false, u"agent", nullptr},
};

class SelectionTest : public testing::Test {
protected:
    void SetUp() override {
        for (const Row& r : kRows) {
            auto unit = std::make_shared<RecordingUnit>(log_);
            unit->SpecificationUnitImpl::SetProperty("id", r.id);
            unit->SpecificationUnitImpl::SetProperty("selection.state", r.state);
            unit->SetProperty("displayName", std::u16string(u"Name of ") + r.id);
            if (r.supportive) unit->SetProperty("selection.supportive", u"1");
            if (r.depends) unit->SetProperty("selection.depends", r.depends);
            if (r.extends) unit->SetProperty("selection.extends", r.extends);
            spec_->Add(unit);
        }
    }
    std::shared_ptr<EnterpriseInstaller::SpecificationUnit> U(const char16_t* id) {
        return spec_->Get(id);
    }
    List Changes() {
        List out;
        out.swap(log_);
        return out;
    }
    std::u16string Reason(const char16_t* id) {
        std::u16string reason = u"(not disabled)";
        selection_.IsDisabled(U(id), &reason);
        return reason;
    }

    List log_;
    std::shared_ptr<MemorySpecification> spec_ = std::make_shared<MemorySpecification>();
    SelectionImpl selection_{spec_};
};

const List kSelectSql = {
    u"agentForSql=1", u"agentForWindows=1", u"agentCore=1",     u"agent=1",
    u"httpProxy=1",   u"sulvane=1",         u"systemMonitor=1", u"ombrasil=1",
};

TEST_F(SelectionTest, SelectFollowsDependenciesThenSupportiveExtensions) {
    selection_.Select(U(u"agentForSql"));
    EXPECT_EQ(Changes(), kSelectSql);
    // Selecting a selected unit changes nothing, even with its dependencies gone.
    U(u"agentCore")->SetProperty("selection.state", u"0");
    Changes();
    selection_.Select(U(u"agentForSql"));
    EXPECT_EQ(Changes(), List{});
}

TEST_F(SelectionTest, DeselectOfANonSupportiveDependantTakesOnlyIt) {
    selection_.Select(U(u"agentForSql"));
    Changes();
    selection_.Deselect(U(u"agentForSql"));
    EXPECT_EQ(Changes(), List{u"agentForSql=0"});
}

TEST_F(SelectionTest, DeselectCascadesToDependantsSupportiveDependenciesAndExtensions) {
    selection_.Select(U(u"agentForSql"));
    Changes();
    selection_.Deselect(U(u"agentForWindows"));
    EXPECT_EQ(Changes(), (List{u"agentForWindows=0", u"agentForSql=0", u"agentCore=0", u"agent=0",
                               u"httpProxy=0", u"sulvane=0", u"systemMonitor=0", u"ombrasil=0"}));
}

TEST_F(SelectionTest, DeselectKeepsWhatAnotherSelectedUnitNeeds) {
    selection_.Select(U(u"agentForSql"));
    selection_.Select(U(u"agentForOffice365"));
    Changes();
    selection_.Deselect(U(u"agentForWindows"));
    EXPECT_EQ(Changes(),
              (List{u"agentForWindows=0", u"agentForSql=0", u"systemMonitor=0", u"ombrasil=0"}));
    for (auto id : {u"agentCore", u"agent", u"httpProxy", u"sulvane"}) {
        EXPECT_TRUE(selection_.IsSelected(U(id))) << Core::ConvertToUtf8(id);
    }
}

TEST_F(SelectionTest, DisableGivesDependantsTheDerivedReasonAndSparesOtherExtensions) {
    selection_.Select(U(u"agentForSql"));
    Changes();
    selection_.Disable(U(u"agentForWindows"), u"R");
    const std::u16string derived =
        u"The component cannot be installed because its dependent component 'Name of "
        u"agentForWindows' cannot be installed.";
    EXPECT_EQ(Reason(u"agentForWindows"), u"R");
    for (auto id :
         {u"agentForAd", u"agentForAmp", u"agentForDlp", u"agentForEsx", u"agentForExchange",
          u"agentForHyperV", u"agentForOracle", u"agentForSql", u"systemMonitor", u"ombrasil"}) {
        EXPECT_EQ(Reason(id), derived) << Core::ConvertToUtf8(id);
    }
    EXPECT_FALSE(U(u"httpProxy")->HasProperty("selection.disabled"));
    EXPECT_FALSE(selection_.IsDisabled(U(u"agentCore")));
    EXPECT_FALSE(selection_.IsSelected(U(u"agentForSql")));

    // A disabled unit keeps its first reason and cannot be selected.
    selection_.Disable(U(u"agentForWindows"), u"other");
    EXPECT_EQ(Reason(u"agentForWindows"), u"R");
    Changes();
    selection_.Select(U(u"agentForSql"));
    EXPECT_EQ(Changes(), List{});
}

TEST_F(SelectionTest, TheDerivedReasonNeedsADisplayName) {
    auto unit = std::make_shared<SpecificationUnitImpl>();
    unit->SetProperty("id", u"bare");
    unit->SetProperty("selection.state", u"0");
    spec_->Add(unit);
    U(u"commandLine")->SetProperty("selection.depends", u"bare");
    EXPECT_EQ(ErrorText([&] { selection_.Disable(unit, u"R"); }),
              u"Property 'displayName' is not found.");
    EXPECT_TRUE(selection_.IsDisabled(unit));
}

TEST_F(SelectionTest, StateQueries) {
    auto unit = U(u"mediaBuilder");
    unit->SetProperty("selection.disabled", u"0");
    EXPECT_FALSE(selection_.IsDisabled(unit));
    unit->SetProperty("selection.disabled", u"1");
    std::u16string reason = u"unchanged";
    EXPECT_TRUE(selection_.IsDisabled(unit, &reason));
    EXPECT_EQ(reason, u"");
    unit->SetProperty("selection.supportive", u"0");
    EXPECT_TRUE(selection_.IsSupportive(unit));

    auto plain = domaintest::Unit({{"id", u"plain"}});
    EXPECT_FALSE(selection_.IsSelectable(plain));
    for (auto call : std::initializer_list<std::function<void()>>{
             [&] { selection_.IsSelected(plain); }, [&] { selection_.Select(plain); },
             [&] { selection_.IsSelectable(nullptr); }}) {
        EXPECT_EQ(ErrorText(call), u"An internal error.");
    }
}

TEST_F(SelectionTest, MutualDependenciesEnd) {
    U(u"commandLine")->SetProperty("selection.depends", u"mediaBuilder");
    U(u"mediaBuilder")->SetProperty("selection.depends", u"commandLine");
    U(u"mediaBuilder")->SetProperty("selection.supportive", u"1");
    U(u"commandLine")->SetProperty("selection.supportive", u"1");
    selection_.Select(U(u"commandLine"));
    EXPECT_EQ(Changes(), (List{u"commandLine=1", u"mediaBuilder=1"}));
    selection_.Deselect(U(u"mediaBuilder"));
    EXPECT_EQ(Changes(), (List{u"mediaBuilder=0", u"commandLine=0"}));
    selection_.Disable(U(u"commandLine"), u"R");
    EXPECT_TRUE(selection_.IsDisabled(U(u"mediaBuilder")));
}

TEST_F(SelectionTest, SelectionFilterPassesSelectableUnits) {
    spec_->Add(domaintest::Unit({{"id", u"plain"}}));
    auto selection = std::make_shared<SelectionImpl>(spec_);
    auto all = std::make_shared<EnterpriseInstaller::SelectionFilter>(selection);
    EXPECT_EQ(spec_->Select(all).size(), std::size(kRows));
    auto selected = std::make_shared<EnterpriseInstaller::SelectionFilter>(selection);
    selected->SetSelected(true);
    selected->SetSupportive(true);
    List ids;
    for (const auto& u : spec_->Select(selected)) ids.push_back(u->GetProperty("id"));
    EXPECT_EQ(ids, (List{u"registration", u"product"}));
}

}  // namespace

namespace {

TEST(CreateSelection, GoesThroughTheInstalledCreator) {
    auto spec = std::make_shared<EnterpriseInstaller::MemorySpecification>();
    EnterpriseInstaller::SetSelectionCreator(nullptr);
    EXPECT_THROW(EnterpriseInstaller::CreateSelection(spec), Common::Error);
    EnterpriseInstaller::SetSelectionCreator(&EnterpriseInstaller::CreateSelectionImpl);
    EXPECT_TRUE(std::dynamic_pointer_cast<EnterpriseInstaller::SelectionImpl>(
        EnterpriseInstaller::CreateSelection(spec)));
    EnterpriseInstaller::SetSelectionCreator(nullptr);
}

}  // namespace
