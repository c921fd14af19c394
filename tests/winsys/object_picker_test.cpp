// The directory object picker: the class in the class table, the sizes
// Initialize checks, the scripted dialog's answer as a DS_SELECTION_LIST
// through IDataObject::GetData in the registered format, the errors of a
// wrong format or medium, and the malformed blocks a faulty picker gives.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "winsys/objsel.h"
#include "winsys/testing.h"
#include "winsys/testing_objsel.h"
#include "winsys/windows.h"

namespace {

using winsys::testing::ObjectPickerScript;
using winsys::testing::PickedObject;

// Each test starts with one COM picker on which Initialize has not been called. The usual order in
// a test is Init, then ScriptObjectPicker, then InvokeDialog, then GetData on the returned object.
// The two records are members because info_ keeps a pointer to scope_, so both must outlive the
// Initialize call.
class ObjectPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        winsys::testing::CreateMachine();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_DsObjectPicker, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IDsObjectPicker, reinterpret_cast<void**>(&picker_)),
                  S_OK);
        ASSERT_NE(picker_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT in SetUp failed, so the pointer may still be null. The
        // release must come before CoUninitialize, since an interface may not be used once its
        // apartment is closed.
        if (picker_) picker_->Release();
        CoUninitialize();
    }
    // Fills in a valid request with one scope and returns the HRESULT for the test to assert. It
    // sets both cbSize fields again, so it also works after a test has put wrong sizes there.
    HRESULT Init() {
        scope_.cbSize = sizeof scope_;
        scope_.flType = DSOP_SCOPE_TYPE_TARGET_COMPUTER;
        scope_.flScope = DSOP_SCOPE_FLAG_STARTING_SCOPE;
        scope_.FilterFlags.flDownlevel = DSOP_DOWNLEVEL_FILTER_USERS;
        info_.cbSize = sizeof info_;
        info_.cDsScopeInfos = 1;
        info_.aDsScopeInfos = &scope_;
        return picker_->Initialize(&info_);
    }
    // Registering the same name again gives the same id, so each call describes the same format.
    // The id fits the 16-bit CLIPFORMAT, and the index -1 asks for the whole content.
    FORMATETC Format() {
        return FORMATETC{
            static_cast<CLIPFORMAT>(RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST)),
            nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    }

    IDsObjectPicker* picker_ = nullptr;
    DSOP_SCOPE_INIT_INFO scope_{};
    DSOP_INIT_INFO info_{};
};

TEST_F(ObjectPickerTest, InitializeChecksTheRecordSizesAndInvokeNeedsIt) {
    // A non-null marker that is never dereferenced: the null check below then proves that the
    // failing call itself cleared the out pointer.
    IDataObject* data = reinterpret_cast<IDataObject*>(1);
    EXPECT_EQ(picker_->InvokeDialog(nullptr, &data), E_UNEXPECTED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(picker_->Initialize(nullptr), E_INVALIDARG);
    DSOP_INIT_INFO shortInfo{};
    shortInfo.cbSize = sizeof shortInfo - 4;
    EXPECT_EQ(picker_->Initialize(&shortInfo), E_INVALIDARG);
    // Here the outer record is right and only the scope is one byte too large, so the refusal must
    // come from the check of the scope.
    scope_.cbSize = sizeof scope_ + 1;
    info_.cbSize = sizeof info_;
    info_.cDsScopeInfos = 1;
    info_.aDsScopeInfos = &scope_;
    EXPECT_EQ(picker_->Initialize(&info_), E_INVALIDARG);
    EXPECT_TRUE(winsys::testing::ObjectPickerInits().empty());
    ASSERT_EQ(Init(), S_OK);
    // One entry, although Initialize was called four times: the three refused calls are not
    // recorded.
    const auto inits = winsys::testing::ObjectPickerInits();
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].scopeTypes, std::vector<ULONG>{DSOP_SCOPE_TYPE_TARGET_COMPUTER});
    EXPECT_EQ(inits[0].targetComputer, u"");
    // No script: the user cancels.
    EXPECT_EQ(picker_->InvokeDialog(nullptr, &data), S_FALSE);
    EXPECT_EQ(data, nullptr);
    ObjectPickerScript cancel;
    cancel.cancel = true;
    winsys::testing::ScriptObjectPicker(cancel);
    // S_FALSE is a success code, so SUCCEEDED alone would not tell a cancelled dialog from a
    // selection.
    EXPECT_EQ(picker_->InvokeDialog(nullptr, &data), S_FALSE);
    // The unscripted and the cancelled dialog count; the early call that gave E_UNEXPECTED does
    // not.
    EXPECT_EQ(winsys::testing::ObjectPickerDialogs(), 2);
}

TEST_F(ObjectPickerTest, TheSelectionComesAsAListWhoseStringsLieInTheBlock) {
    ASSERT_EQ(Init(), S_OK);
    ObjectPickerScript script;
    // The empty UPN of the first object matters: its pointer must still lie in the block, so it
    // may not be null.
    script.objects = {{u"alice", u"WinNT://HOST/alice", u"user", u""},
                      {u"bob", u"LDAP://CN=bob,DC=corp", u"user", u"bob@corp.local",
                       DSOP_SCOPE_TYPE_UPLEVEL_JOINED_DOMAIN}};
    winsys::testing::ScriptObjectPicker(script);
    IDataObject* data = nullptr;
    ASSERT_EQ(picker_->InvokeDialog(nullptr, &data), S_OK);
    ASSERT_NE(data, nullptr);

    // The format is the registered one; only an HGLOBAL of its content.
    FORMATETC text{CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
    FORMATETC wrongMedium = Format();
    // tymed is a bit mask, and 0 accepts no medium at all. The format is right, which gives a
    // different error from the one above.
    wrongMedium.tymed = 0;
    EXPECT_EQ(data->GetData(&wrongMedium, &medium), DV_E_TYMED);
    EXPECT_GE(RegisterClipboardFormatW(CFSTR_DSOP_DS_SELECTION_LIST), 0xC000u);

    FORMATETC format = Format();
    EXPECT_EQ(data->QueryGetData(&format), S_OK);
    ASSERT_EQ(data->GetData(&format, &medium), S_OK);
    EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    // With no release object the receiver owns the handle, and ReleaseStgMedium frees the memory.
    EXPECT_EQ(medium.pUnkForRelease, nullptr);
    const SIZE_T size = GlobalSize(medium.hGlobal);
    auto* list = static_cast<DS_SELECTION_LIST*>(GlobalLock(medium.hGlobal));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->cItems, 2u);
    // The items follow the header in one block, so the least size is the offset of the array plus
    // the count times the item size.
    EXPECT_GE(size, offsetof(DS_SELECTION_LIST, aDsSelection) + 2 * sizeof(DS_SELECTION));
    const auto* begin = reinterpret_cast<const unsigned char*>(list);
    for (ULONG i = 0; i < 2; ++i) {
        const DS_SELECTION& item = list->aDsSelection[i];
        for (LPWSTR s : {item.pwzName, item.pwzADsPath, item.pwzClass, item.pwzUPN}) {
            const auto* p = reinterpret_cast<const unsigned char*>(s);
            // This checks where a string starts, not where it ends.
            EXPECT_TRUE(p >= begin && p < begin + size);
        }
    }
    EXPECT_EQ(std::u16string(list->aDsSelection[0].pwzName), u"alice");
    EXPECT_EQ(std::u16string(list->aDsSelection[0].pwzADsPath), u"WinNT://HOST/alice");
    EXPECT_EQ(std::u16string(list->aDsSelection[1].pwzUPN), u"bob@corp.local");
    EXPECT_EQ(list->aDsSelection[1].flScopeType, DSOP_SCOPE_TYPE_UPLEVEL_JOINED_DOMAIN);
    // list and its strings point into the block and must not be used after this.
    GlobalUnlock(medium.hGlobal);
    ReleaseStgMedium(&medium);
    EXPECT_EQ(medium.hGlobal, nullptr);
    data->Release();
}

TEST_F(ObjectPickerTest, AFaultyPickerGivesAListThatIsShortOrOverCounted) {
    ASSERT_EQ(Init(), S_OK);
    // The optionals are what the faulty picker is told to do; the last two fields are what is
    // expected. A blockSize of 0 means that the count is checked instead of the exact size.
    const struct {
        std::optional<ULONG> claimed;
        std::optional<std::size_t> size;
        ULONG items;
        std::size_t blockSize;
    } cases[] = {
        {5u, {}, 5, 0},  // claims five, holds one
        {{}, 4u, 0, 4},  // cut inside the header
    };
    for (const auto& c : cases) {
        ObjectPickerScript script;
        script.objects = {{u"alice", u"WinNT://HOST/alice", u"user", u""}};
        script.claimedCount = c.claimed;
        script.blockSize = c.size;
        winsys::testing::ScriptObjectPicker(script);
        IDataObject* data = nullptr;
        // The malformed answers still come with S_OK, here and from GetData, so only the block's
        // size shows the fault.
        ASSERT_EQ(picker_->InvokeDialog(nullptr, &data), S_OK);
        FORMATETC format = Format();
        STGMEDIUM medium{};
        ASSERT_EQ(data->GetData(&format, &medium), S_OK);
        const SIZE_T size = GlobalSize(medium.hGlobal);
        // A four-byte block ends before the items, so this case looks at the size alone and never
        // locks the block.
        if (c.blockSize) {
            EXPECT_EQ(size, c.blockSize);
        } else {
            auto* list = static_cast<DS_SELECTION_LIST*>(GlobalLock(medium.hGlobal));
            EXPECT_EQ(list->cItems, c.items);
            // Five claimed items need more bytes than the whole block has, strings included, so a
            // loop that relied on cItems would run past its end.
            EXPECT_LT(size,
                      offsetof(DS_SELECTION_LIST, aDsSelection) + c.items * sizeof(DS_SELECTION));
            GlobalUnlock(medium.hGlobal);
        }
        ReleaseStgMedium(&medium);
        data->Release();
    }
}

}  // namespace
