#include "edition/msp_ports_inspector.h"

#include <utility>

#include "app/services/specification.h"
#include "cloud/vumo_management.h"
#include "core/messages.h"
#include "core/text.h"
#include "domain/component_expert.h"
#include "edition/messages.h"

namespace TolvInstaller {

MspPortsInspector::MspPortsInspector(
    std::shared_ptr<VumoManagement> vumoManagement,
    std::shared_ptr<EnterpriseInstaller::Specification> specification,
    std::shared_ptr<EnterpriseInstaller::ComponentExpert> componentExpert)
    : vumoManagement_(std::move(vumoManagement)),
      specification_(std::move(specification)),
      componentExpert_(std::move(componentExpert)) {}

void MspPortsInspector::Inspect(InstSupp::Consumer<EnterpriseInstaller::Issue>& consumer) {
    const auto unit = specification_->Find(u"agentCore");
    if (!unit) return;
    // 2: the component is present after the run.
    if (componentExpert_->GetInstallationMode(unit) != 2) return;
    // Each entry reads "host:port (kind)".
    const auto hosts = vumoManagement_->GetUnavailableHosts();
    if (hosts.empty()) return;
    std::u16string text = Common::GetMessageText(EditionMessages::kUnavailablePorts);
    for (const auto& host : hosts) {
        text += u'\n';
        text += Core::WidenUtf8String(host);
    }
    consumer.Consume(EnterpriseInstaller::Issue(2, kMspPortsIssueCode, std::move(text)));
}

}  // namespace TolvInstaller
