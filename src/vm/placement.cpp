#include "vm/placement.h"

#include <stdexcept>

#include "core/guid.h"
#include "vsphere/property_collector.h"

namespace NimbrelRaw {
namespace {

constexpr const char* kDiskSuffix = ".vmdk";
constexpr std::size_t kMaxBaseLength = 75;

bool IsAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct Registers {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// A register text: its ':' removed, read as an unsigned binary number of
// at most 32 bits.
std::uint32_t ReadRegister(const std::string* text) {
    if (!text) throw std::invalid_argument("invalid stoul argument");
    std::string digits;
    for (char c : *text)
        if (c != ':') digits += c;
    const unsigned long long value = std::stoull(digits, nullptr, 2);
    if (value > 0xFFFFFFFFull) throw std::out_of_range("stoul argument out of range");
    return static_cast<std::uint32_t>(value);
}

Registers Leaf(const std::vector<ns1__HostCpuIdInfo*>& cpuIds, std::uint32_t level) {
    for (const ns1__HostCpuIdInfo* info : cpuIds) {
        if (!info || static_cast<std::uint32_t>(info->level) != level) continue;
        return {ReadRegister(info->eax), ReadRegister(info->ebx), ReadRegister(info->ecx),
                ReadRegister(info->edx)};
    }
    return {};
}

void AppendBytes(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string MakeChildDiskFileName(const std::string& diskName) {
    const std::size_t suffix = diskName.rfind(kDiskSuffix);
    std::string base = diskName.substr(0, suffix);
    for (char& c : base)
        if (!IsAsciiAlnum(static_cast<unsigned char>(c))) c = '_';
    if (base.size() > kMaxBaseLength) {
        GUID guid{};
        Common::GenerateGuid(guid);
        const std::string tail = "_" + Common::GuidToString(guid);
        base.replace(kMaxBaseLength - tail.size(), std::string::npos, tail);
    }
    return base + kDiskSuffix;
}

bool FindParentEntity(VixSupp& supp, const ns1__ManagedObjectReference& pool) {
    auto rule = std::shared_ptr<TraversalSpec>(MakeTraversalSpec(
        "ParentSelectionRule", "ResourcePool", "parent", false, {"ParentSelectionRule"}));
    std::vector<std::pair<std::string, std::string>> found;
    PropertyCollectorSession(supp).RetrieveContents(
        MakeObjectSpec(
            pool, false,
            [rule](std::vector<ns1__SelectionSpec*>& out) { out.push_back(rule->Get()); }),
        MakePropertySpec("ResourcePool", false, {}),
        [&found](const std::vector<ns1__ObjectContent*>& page) {
            for (const ns1__ObjectContent* content : page)
                if (content && content->obj)
                    found.emplace_back(content->obj->type_, content->obj->__item);
        });
    for (const auto& [type, id] : found)
        if (type == "VirtualApp") return true;
    return false;
}

HostCpuInfo GetHostCpuInfo(const std::vector<ns1__HostCpuIdInfo*>& cpuIds) {
    HostCpuInfo info;
    const Registers leaf0 = Leaf(cpuIds, 0);
    AppendBytes(info.Vendor, leaf0.ebx);
    AppendBytes(info.Vendor, leaf0.edx);
    AppendBytes(info.Vendor, leaf0.ecx);
    const std::uint32_t eax1 = Leaf(cpuIds, 1).eax;
    const std::uint32_t familyBits = (eax1 >> 8) & 0xF;
    std::uint32_t model = (eax1 >> 4) & 0xF;
    if (familyBits == 6 || familyBits == 15) model += ((eax1 >> 16) & 0xF) << 4;
    info.Model = static_cast<std::int32_t>(model);
    info.Family =
        static_cast<std::int32_t>(familyBits == 15 ? ((eax1 >> 20) & 0xFF) + 15 : familyBits);
    const Registers extended = Leaf(cpuIds, 0x80000000u);
    if (extended.eax >= 0x80000001u) {
        info.Is64Bit = ((Leaf(cpuIds, 0x80000001u).edx >> 29) & 1) != 0;
        for (std::uint32_t level = 0x80000002u; level <= 0x80000004u; ++level) {
            const Registers r = Leaf(cpuIds, level);
            AppendBytes(info.Brand, r.eax);
            AppendBytes(info.Brand, r.ebx);
            AppendBytes(info.Brand, r.ecx);
            AppendBytes(info.Brand, r.edx);
        }
    }
    return info;
}

}  // namespace NimbrelRaw
