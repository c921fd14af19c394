// The default machine profile: a current Windows Server x64 (Windows Server
// 2022) running the program as a 32-bit process. It is also the reference
// of the keys that machine.yaml understands; "winsys-machine init" writes it
// as the machine.yaml of a new machine. Keys that a profile leaves out take
// the values shown here. Sections not listed here belong to other areas
// (accounts, services, WMI ...) and are read by them.
#include "internal/machine.h"

namespace winsys {

const char* DefaultProfileYaml() {
    return R"yaml(# The facts of a sandbox Windows machine.
# Numbers may be written in decimal or as 0x... hexadecimal.

windows:
  major: 10                 # dwMajorVersion
  minor: 0                  # dwMinorVersion
  build: 20348              # dwBuildNumber (Windows Server 2022)
  ubr: 2582                 # update build revision
  service_pack_major: 0
  service_pack_minor: 0
  csd_version: ""           # szCSDVersion, e.g. "Service Pack 1"
  # workstation (1), domain_controller (2) or server (3); a number works too.
  product_type: server
  # wSuiteMask: a number or a list of names: small_business,
  # enterprise, backoffice, communications, terminal,
  # small_business_restricted, embedded_nt, datacenter, single_user_ts,
  # personal, blade, embedded_restricted, security_appliance,
  # storage_server, compute_server, wh_server.
  suite: [terminal, single_user_ts]
  platform: nt              # nt, or 9x for the Windows 95/98/Me family
  # product_name: Windows Server 2022 Standard
  #                         # the registry's ProductName; left out, it
  #                         # follows from the version and product type
  # installation_type: Server Core
  #                         # the registry's InstallationType; left out,
  #                         # "Client" or "Server" by the product type

processor:
  architecture: amd64       # x86, arm (32-bit), amd64, arm64 or ia64 (or the number)
  count: 4

process:
  bits: 32                  # the program runs as a 32-bit (WOW64) or 64-bit process

names:
  computer: SERVER01        # NetBIOS name: at most 15 characters
  dns_host: server01
  dns_domain: ""            # empty: not joined to a DNS domain
  workgroup: WORKGROUP

locale:
  ansi_code_page: 1252
  oem_code_page: 437
  user_locale: 0x0409       # LCIDs and LANGIDs
  system_locale: 0x0409
  ui_language: 0x0409
  preferred_ui_languages: [0x0409]

# The screen: its size in pixels and its dots per inch (96, 120 or 144).
# A profile that names no dpi gets the WINSYS_DPI environment variable's
# (else 96), which is also what a program asks before its machine exists;
# a machine made by a test program is written with it.
display:
  width: 1920
  height: 1080

# Drive letters; C: is always there. A volume's files live in the folder
# drive_<letter> of the machine root. A removable volume may also say
# "floppy: true" (default false): it is then a floppy disk drive, whose
# device name is \Device\FloppyN rather than \Device\HarddiskVolumeN.
volumes:
  - letter: C
    label: ""
    file_system: NTFS
    type: fixed             # fixed, removable, cdrom, network or ramdisk
    total_bytes: 137438953472
    free_bytes: 68719476736
    serial: 0x1A2B3C4D

# Network shares: \\host\name (and \\?\UNC\host\name) stand for a folder of
# a drive of the machine; their drive type is network. There are none by
# default, and a UNC path of another share fails with ERROR_BAD_NETPATH.
#   shares:
#     - {host: fileserver, name: backup, folder: 'C:\shares\backup'}

# The optional features of the system, as WMI lists them (the wmi section
# is described in wmi/wmi.cpp): Hyper-V is not installed.
wmi:
  root\cimv2:
    Win32_OptionalFeature:
      - {Name: Microsoft-Hyper-V, InstallState: 2, Caption: Hyper-V}

# The services of the system besides Windows Installer (which every
# machine has): the WMI service runs and starts with the system.
services:
  - name: Winmgmt
    display_name: Windows Management Instrumentation
    type: share_process
    start_type: auto
    binary_path: C:\Windows\system32\svchost.exe -k netsvcs -p
    dependencies: [RpcSs]
    account: LocalSystem
    state: running

# Sections other areas read; each is described where it is read:
#   accounts:  users, groups, domains, the process token  (security/accounts.cpp)
#   programs:  system programs such as cmd.exe             (process/command_interpreter.cpp)
#   services:  installed services and their scripted runs  (service/scm.cpp)
#   netapi:    domain controllers and the domain role      (netapi/netapi.cpp)
#   network:   adapters and host names                     (iphlp/iphlpapi.cpp, net/names.cpp)
#   wmi:       WMI namespaces, classes and instances       (wmi/wmi.cpp)
#   firmware:  the SMBIOS table                            (firmware/firmware.cpp)
#   cluster:   "node: true" on a failover cluster node    (clusapi/cluster.cpp)
#   windows_installer: installed products, written into the
#              registry when the machine is made            (msi/products.cpp);
#              cancel_at_action: an action at which every
#              installation ends as cancelled by the user   (msi/engine/session.cpp)
)yaml";
}

}  // namespace winsys
