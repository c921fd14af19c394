// What kind of machine the installer runs on: domain roles, a Hyper-V
// cluster node, SQL Server.
#pragma once

#include <memory>

namespace TolvInstaller {

class MachineType {
public:
    MachineType() = default;
    MachineType(const MachineType&) = delete;
    MachineType& operator=(const MachineType&) = delete;
    virtual ~MachineType() = default;
    virtual bool IsReadOnlyDomainController() = 0;
    virtual bool IsDomainController() = 0;
    virtual bool IsDomainMember() = 0;
    virtual bool IsHyperVClusterNode() = 0;
    virtual bool HasSqlServerInstance() = 0;
};

// The probes of the local machine that other modules answer: whether the
// Hyper-V feature is enabled (a failed query throws Common::Error), and
// the SQL Server instance detection over both registry views (2: an
// accepted instance was found).
class MachineProbes {
public:
    MachineProbes() = default;
    MachineProbes(const MachineProbes&) = delete;
    MachineProbes& operator=(const MachineProbes&) = delete;
    virtual ~MachineProbes() = default;
    virtual bool IsHyperVInstalled() = 0;
    virtual int DetectSqlServerInstances() = 0;
};

// Installs the probes; without them Hyper-V and SQL Server count as absent.
void SetMachineProbes(std::shared_ptr<MachineProbes> probes);

// Hyper-V can run here: a 64-bit Windows of version 6.2 or later, or a
// 64-bit server of version 6.0 or later (no 32-bit Windows has Hyper-V).
bool IsHyperVSupported();

// Probes the machine once, at construction; a failed probe is a negative
// answer.
class LocalMachineType : public MachineType {
public:
    LocalMachineType();
    bool IsReadOnlyDomainController() override { return rodc_; }
    bool IsDomainController() override { return dc_; }
    bool IsDomainMember() override { return member_; }
    bool IsHyperVClusterNode() override { return hyperVClusterNode_; }
    bool HasSqlServerInstance() override { return sqlServer_; }

private:
    bool rodc_ = false;
    bool dc_ = false;
    bool member_ = false;
    bool hyperVClusterNode_ = false;
    bool sqlServer_ = false;
};

// While an MSI transform is made: every answer is false.
class MstMachineType : public MachineType {
public:
    bool IsReadOnlyDomainController() override { return false; }
    bool IsDomainController() override { return false; }
    bool IsDomainMember() override { return false; }
    bool IsHyperVClusterNode() override { return false; }
    bool HasSqlServerInstance() override { return false; }
};

}  // namespace TolvInstaller
