// The hotfix query of the machine through WMI.
#pragma once

#include <memory>
#include <string>

#include "platform/win_utils.h"
#include "winsys/windows.h"

namespace InstSupp {

// One COM initialisation of the calling thread for the object's life.
class COMLibraryHolder {
public:
    COMLibraryHolder();
    ~COMLibraryHolder();
    COMLibraryHolder(const COMLibraryHolder&) = delete;
    COMLibraryHolder& operator=(const COMLibraryHolder&) = delete;
    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

// The WMI steps of the hotfix list; every COM pointer is released and COM
// uninitialised when the object ends.
class WbemHotfixQuery : public HotfixQuery {
public:
    WbemHotfixQuery() = default;
    ~WbemHotfixQuery() override;
    HRESULT Initialize() override;
    HRESULT Connect(const std::u16string& ns) override;
    HRESULT Execute(const std::u16string& wql) override;
    HRESULT Next(bool& more, bool& isString, std::u16string& hotfixId) override;

private:
    void ReleaseAll();

    std::unique_ptr<COMLibraryHolder> com_;
    IWbemLocator* locator_ = nullptr;
    IWbemServices* services_ = nullptr;
    IEnumWbemClassObject* enumeration_ = nullptr;
};

// Whether the hotfix is installed on this machine; throws 0x624E8E.
bool IsKbInstalled(const std::u16string& hotfixId);

}  // namespace InstSupp
