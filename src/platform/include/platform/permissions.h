// The access control of one folder, and the reset of the permissions of the
// maker's folder under the common application data folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/security.h"
#include "platform/tracer.h"

namespace Permissions {

constexpr std::uint32_t kErrReadAcl = 0x03010001;
constexpr std::uint32_t kErrWriteAcl = 0x03010002;
constexpr std::uint32_t kErrCreateEntry = 0x03010003;
constexpr std::uint32_t kErrMergeAcl = 0x03010004;
constexpr std::uint32_t kErrAddEntry = 0x03010005;
constexpr std::uint32_t kErrInheritanceSource = 0x03010006;

class SecurableObject {
public:
    virtual ~SecurableObject() = default;
    virtual void AddPermissions(std::unique_ptr<Windows::SecurityAttributes> attributes) = 0;
    virtual void AddPermissions(const std::u16string& trustee, DWORD mask) = 0;
    virtual void SetOwner(const std::u16string& trustee) = 0;
    virtual void Reset() = 0;
    virtual void ApplyPermissions() = 0;
};

class CommonSecurableObject : public SecurableObject {
public:
    explicit CommonSecurableObject(std::u16string path) : path_(std::move(path)) {}
    CommonSecurableObject(const CommonSecurableObject&) = delete;
    CommonSecurableObject& operator=(const CommonSecurableObject&) = delete;

    void AddPermissions(std::unique_ptr<Windows::SecurityAttributes> attributes) override;
    void AddPermissions(const std::u16string& trustee, DWORD mask) override;
    void Reset() override { collected_.reset(); }
    const std::u16string& Path() const { return path_; }
    // The DACL being built (null when nothing has been collected).
    PACL CollectedDacl() const { return collected_ ? collected_->Dacl() : nullptr; }

protected:
    std::unique_ptr<Windows::SecurityAttributes> CreateSecurityDescriptor(
        const std::u16string& trustee, DWORD mask);

    std::u16string path_;
    std::unique_ptr<Windows::SecurityAttributes> collected_;
};

class FolderSecurableObject : public CommonSecurableObject {
public:
    // Reads the folder's DACL and whether any entry is inherited.
    explicit FolderSecurableObject(std::u16string path);
    void SetOwner(const std::u16string& trustee) override;
    void Reset() override;
    void ApplyPermissions() override;
    bool InheritsFromParent() const { return inheritsFromParent_; }

private:
    bool inheritsFromParent_ = false;
};

std::unique_ptr<SecurableObject> CreateFolderSecurableObject(const std::u16string& path);

}  // namespace Permissions

namespace FolderPermissions {

constexpr std::uint32_t kErrAccountSid = 0x030D0001;
constexpr std::uint32_t kErrSidText = 0x030D0002;
constexpr std::uint32_t kErrNoDirectory = 0x030D0006;

class AppDataPermissions {
public:
    // Throws 0x030D0006 when the maker's folder does not exist. Without a
    // tracer nothing is traced.
    explicit AppDataPermissions(std::shared_ptr<InstSupp::TracerBase> tracer);
    // Gives the captured subfolders their old access control back.
    ~AppDataPermissions();
    AppDataPermissions(const AppDataPermissions&) = delete;
    AppDataPermissions& operator=(const AppDataPermissions&) = delete;

    void ResetPermissions();
    void SetGlobalPermissions();
    const std::u16string& Root() const { return root_; }

private:
    void Trace(const std::u16string& text) const;

    std::shared_ptr<InstSupp::TracerBase> tracer_;
    std::u16string root_;
    std::vector<std::unique_ptr<Permissions::SecurableObject>> captured_;
};

}  // namespace FolderPermissions

namespace InstSupp {
// The maker's folder under the common application data folder (the folder
// itself need not exist); throws 0x3000006.
std::u16string GetCommonAppDataDirectoryPath();
}  // namespace InstSupp
