// The check of a run that resumes after a restart: the specification it
// reads back from "config.xml" holds no secret values (the file is written
// with them left out), so each secret that the installation still needs
// must have been given again before anything is installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/services/inspection.h"
#include "app/services/specification.h"

namespace TolvInstaller {

// A resumed run lacks a secret setting.
constexpr std::uint32_t kIssueResumedRunSecretMissing = 0x03100076;

struct MissingSecret {
    std::u16string unit;  // the unit's id
    std::string setting;  // the property
    bool operator==(const MissingSecret&) const = default;
};

// The secrets that an installation of the specification needs and that
// are empty, in specification order; nothing unless "intermediateSettings"
// "continue" is "1" (a resumed run). Needed are, when a selected unit with
// "registration" is installed: "settings.password" of "registration" in
// mode "by-credentials" (unless it has "settings.accessToken"),
// "settings.regToken" in mode "by-token", "settings.refreshToken" and
// "settings.clientId" in mode "by-refresh-token"; and for each selected
// unit with a "custom" service account that has a login,
// "settings.serviceUser.password" (unless
// "settings.serviceUser.passwordRequired" is "0").
std::vector<MissingSecret> FindMissingResumedSecrets(
    const std::shared_ptr<EnterpriseInstaller::Specification>& specification);

// Reports each missing secret as a blocking issue naming the setting, so
// that neither front-end installs without it.
class ResumedRunSecretsInspector : public EnterpriseInstaller::Inspector {
public:
    explicit ResumedRunSecretsInspector(
        std::shared_ptr<EnterpriseInstaller::Specification> specification)
        : specification_(std::move(specification)) {}
    void Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) override;
    std::string GetName() override { return "ResumedRunSecretsInspector"; }

private:
    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
};

}  // namespace TolvInstaller
