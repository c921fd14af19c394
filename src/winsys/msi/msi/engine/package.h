// The tables of an installer package that the engine works from, read once
// when an installation starts.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "winsys/msi.h"

namespace winsys::msi::engine {

struct DirectoryRow {
    std::u16string parent;
    std::u16string defaultDir;
};

struct ComponentRow {
    std::u16string id;
    std::u16string guid;
    std::u16string directory;
    int attributes = 0;
    std::u16string condition;
    std::u16string keyPath;
};

struct FeatureRow {
    std::u16string id;
    std::u16string parent;
    int level = 1;
    int attributes = 0;
};

struct FileRow {
    std::u16string key;
    std::u16string component;
    std::u16string fileName;  // "short|long" or one name
    long long size = 0;
    int sequence = 0;
    int attributes = 0;  // 1 read-only, 2 hidden, 4 system, ...
};

struct MediaRow {
    int diskId = 0;
    int lastSequence = 0;
    std::u16string cabinet;  // "#stream" for an embedded cabinet
};

struct RegistryRow {
    std::u16string key;
    int root = 0;  // -1 per-machine/per-user, 0 HKCR, 1 HKCU, 2 HKLM, 3 HKU
    std::u16string path;
    std::u16string name;  // empty: the default value; "+", "-", "*" key markers
    std::u16string value;
    bool valueNull = true;
    std::u16string component;
};

struct ServiceInstallRow {
    std::u16string name;
    std::u16string displayName;
    int serviceType = 0;
    int startType = 0;
    int errorControl = 0;
    std::u16string arguments;
    std::u16string component;
    std::u16string description;
};

struct ServiceControlRow {
    std::u16string name;
    int event = 0;  // 1 start on install, 2 stop on install, 8 delete on install, <<4 on uninstall
    std::u16string component;
    bool wait = false;
};

struct UpgradeRow {
    std::u16string upgradeCode;
    std::u16string versionMin;
    std::u16string versionMax;
    int attributes = 0;
    std::u16string actionProperty;
};

struct SequenceRow {
    std::u16string action;
    std::u16string condition;
    int sequence = 0;
};

struct CustomActionRow {
    int type = 0;
    std::u16string source;
    std::u16string target;
};

struct LaunchConditionRow {
    std::u16string condition;
    std::u16string description;
};

struct ConditionRow {
    std::u16string feature;
    int level = 0;
    std::u16string condition;
};

struct Package {
    MSIHANDLE database = 0;
    std::map<std::u16string, std::u16string> properties;
    std::map<std::u16string, DirectoryRow> directories;
    std::vector<ComponentRow> components;
    std::vector<FeatureRow> features;
    std::multimap<std::u16string, std::u16string> featureComponents;  // feature -> component
    std::vector<FileRow> files;                                       // in sequence order
    std::vector<MediaRow> media;                                      // in DiskId order
    std::vector<RegistryRow> registry;
    std::vector<ServiceInstallRow> serviceInstalls;
    std::vector<ServiceControlRow> serviceControls;
    std::vector<UpgradeRow> upgrades;
    std::vector<SequenceRow> executeSequence;  // in Sequence order
    std::map<std::u16string, CustomActionRow> customActions;
    std::vector<LaunchConditionRow> launchConditions;
    std::vector<ConditionRow> conditions;

    Package() = default;
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;
    ~Package();
};

// Opens and reads a package (a Windows path of the machine):
// ERROR_SUCCESS; ERROR_INSTALL_PACKAGE_OPEN_FAILED when there is no such
// file; ERROR_INSTALL_PACKAGE_INVALID when it is no installer database or
// lacks the tables and properties every package has.
UINT ReadPackage(const std::u16string& path, Package& package);

}  // namespace winsys::msi::engine
