// The English system message texts: Win32 codes, HRESULTs and the NTSTATUS
// values of ntdll.dll. A text is stored without its final line break; a
// text of two lines has "\r\n" between them.
#include "message/system_messages.h"

#include <iterator>
#include <unordered_map>

namespace winsys {
namespace {

struct Message {
    DWORD code;
    const char16_t* text;
};

constexpr Message kSystem[] = {
    // Win32 base codes.
    {0, u"The operation completed successfully."},
    {1, u"Incorrect function."},
    {2, u"The system cannot find the file specified."},
    {3, u"The system cannot find the path specified."},
    {4, u"The system cannot open the file."},
    {5, u"Access is denied."},
    {6, u"The handle is invalid."},
    {8, u"Not enough memory resources are available to process this command."},
    {13, u"The data is invalid."},
    {14, u"Not enough memory resources are available to complete this operation."},
    {15, u"The system cannot find the drive specified."},
    {18, u"There are no more files."},
    {19, u"The media is write protected."},
    {21, u"The device is not ready."},
    {24, u"The program issued a command but the command length is incorrect."},
    {29, u"The system cannot write to the specified device."},
    {30, u"The system cannot read from the specified device."},
    {31, u"A device attached to the system is not functioning."},
    {32, u"The process cannot access the file because it is being used by another process."},
    {33,
     u"The process cannot access the file because another process has locked a portion of "
     u"the file."},
    {38, u"Reached the end of the file."},
    {39, u"The disk is full."},
    {50, u"The request is not supported."},
    {53, u"The network path was not found."},
    {54, u"The network is busy."},
    {67, u"The network name cannot be found."},
    {80, u"The file exists."},
    {82, u"The directory or file cannot be created."},
    {87, u"The parameter is incorrect."},
    {109, u"The pipe has been ended."},
    {110, u"The system cannot open the device or file specified."},
    {111, u"The file name is too long."},
    {112, u"There is not enough space on the disk."},
    {120, u"This function is not supported on this system."},
    {121, u"The semaphore timeout period has expired."},
    {122, u"The data area passed to a system call is too small."},
    {123, u"The filename, directory name, or volume label syntax is incorrect."},
    {124, u"The system call level is not correct."},
    {126, u"The specified module could not be found."},
    {127, u"The specified procedure could not be found."},
    {128, u"There are no child processes to wait for."},
    {131, u"An attempt was made to move the file pointer before the beginning of the file."},
    {144, u"The directory is not a subdirectory of the root directory."},
    {145, u"The directory is not empty."},
    {160, u"One or more arguments are not correct."},
    {161, u"The specified path is invalid."},
    {170, u"The requested resource is in use."},
    {183, u"Cannot create a file when that file already exists."},
    {193, u"%1 is not a valid Win32 application."},
    {203, u"The system could not find the environment option that was entered."},
    {206, u"The filename or extension is too long."},
    {230, u"The pipe state is invalid."},
    {231, u"All pipe instances are busy."},
    {232, u"The pipe is being closed."},
    {233, u"No process is on the other end of the pipe."},
    {234, u"More data is available."},
    {258, u"The wait operation timed out."},
    {259, u"No more data is available."},
    {267, u"The directory name is invalid."},
    {288, u"Attempt to release mutex not owned by caller."},
    {298, u"Too many posts were made to a semaphore."},
    {299, u"Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {317,
     u"The system cannot find message text for message number 0x%1 in the message file "
     u"for %2."},
    {487, u"Attempt to access invalid address."},
    {534, u"Arithmetic result exceeded 32 bits."},
    {535, u"There is a process on other end of the pipe."},
    {536, u"Waiting for a process to open the other end of the pipe."},
    {995,
     u"The I/O operation has been aborted because of either a thread exit or an "
     u"application request."},
    {996, u"Overlapped I/O event is not in a signaled state."},
    {997, u"Overlapped I/O operation is in progress."},
    {998, u"Invalid access to memory location."},
    {1004, u"Invalid flags."},
    {1008, u"An attempt was made to reference a token that does not exist."},
    {1009, u"The configuration registry database is corrupt."},
    {1010, u"The configuration registry key is invalid."},
    {1011, u"The configuration registry key could not be opened."},
    {1012, u"The configuration registry key could not be read."},
    {1013, u"The configuration registry key could not be written."},
    {1015,
     u"The registry is corrupted. The structure of one of the files containing registry "
     u"data is corrupted, or the system's memory image of the file is corrupted, or the "
     u"file could not be recovered because the alternate copy or log was absent or "
     u"corrupted."},
    {1016,
     u"An I/O operation initiated by the registry failed unrecoverably. The registry "
     u"could not read in, or write out, or flush, one of the files that contain the "
     u"system's image of the registry."},
    {1018, u"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1020,
     u"Cannot create a symbolic link in a registry key that already has subkeys or "
     u"values."},
    {1051,
     u"A stop control has been sent to a service that other running services are "
     u"dependent on."},
    {1052, u"The requested control is not valid for this service."},
    {1053, u"The service did not respond to the start or control request in a timely fashion."},
    {1054, u"A thread could not be created for the service."},
    {1055, u"The service database is locked."},
    {1056, u"An instance of the service is already running."},
    {1057,
     u"The account name is invalid or does not exist, or the password is invalid for the "
     u"account name specified."},
    {1058,
     u"The service cannot be started, either because it is disabled or because it has no "
     u"enabled devices associated with it."},
    {1059, u"Circular service dependency was specified."},
    {1060, u"The specified service does not exist as an installed service."},
    {1061, u"The service cannot accept control messages at this time."},
    {1062, u"The service has not been started."},
    {1063, u"The service process could not connect to the service controller."},
    {1064, u"An exception occurred in the service when handling the control request."},
    {1065, u"The database specified does not exist."},
    {1066, u"The service has returned a service-specific error code."},
    {1067, u"The process terminated unexpectedly."},
    {1068, u"The dependency service or group failed to start."},
    {1069, u"The service did not start due to a logon failure."},
    {1070, u"After starting, the service hung in a start-pending state."},
    {1072, u"The specified service has been marked for deletion."},
    {1073, u"The specified service already exists."},
    {1077, u"No attempts to start the service have been made since the last boot."},
    {1078, u"The name is already in use as either a service name or a service display name."},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1114, u"A dynamic link library (DLL) initialization routine failed."},
    {1115, u"A system shutdown is in progress."},
    {1116, u"Unable to abort the system shutdown because no shutdown was in progress."},
    {1117, u"The request could not be performed because of an I/O device error."},
    {1150, u"The specified program requires a newer version of Windows."},
    {1168, u"Element not found."},
    {1223, u"The operation was canceled by the user."},
    {1225, u"The remote computer refused the network connection."},
    {1237, u"The operation could not be completed. A retry should be performed."},
    {1271, u"The machine is locked and cannot be shut down without the force option."},
    {1300, u"Not all privileges or groups referenced are assigned to the caller."},
    {1301, u"Some mapping between account names and security IDs was not done."},
    {1307, u"This security ID may not be assigned as the owner of this object."},
    {1311, u"There are currently no logon servers available to service the logon request."},
    {1312, u"A specified logon session does not exist. It may already have been terminated."},
    {1313, u"A specified privilege does not exist."},
    {1314, u"A required privilege is not held by the client."},
    {1315, u"The name provided is not a properly formed account name."},
    {1316, u"The specified account already exists."},
    {1317, u"The specified account does not exist."},
    {1318, u"The specified group already exists."},
    {1319, u"The specified group does not exist."},
    {1320,
     u"Either the specified user account is already a member of the specified group, or "
     u"the specified group cannot be deleted because it contains a member."},
    {1321, u"The specified user account is not a member of the specified group account."},
    {1323,
     u"Unable to update the password. The value provided as the current password is "
     u"incorrect."},
    {1326, u"The user name or password is incorrect."},
    {1327,
     u"Account restrictions are preventing this user from signing in. For example: blank "
     u"passwords aren't allowed, sign-in times are limited, or a policy restriction has "
     u"been enforced."},
    {1328, u"Your account has time restrictions that keep you from signing in right now."},
    {1330, u"The password for this account has expired."},
    {1331, u"This user can't sign in because this account is currently disabled."},
    {1332, u"No mapping between account names and security IDs was done."},
    {1337, u"The security ID structure is invalid."},
    {1338, u"The security descriptor structure is invalid."},
    {1346,
     u"Either a required impersonation level was not provided, or the provided "
     u"impersonation level is invalid."},
    {1347, u"Cannot open an anonymous level security token."},
    {1355, u"The specified domain either does not exist or could not be contacted."},
    {1376, u"The specified local group does not exist."},
    {1377, u"The specified account name is not a member of the group."},
    {1378, u"The specified account name is already a member of the group."},
    {1379, u"The specified local group already exists."},
    {1380,
     u"Logon failure: the user has not been granted the requested logon type at this "
     u"computer."},
    {1381,
     u"The maximum number of secrets that may be stored in a single system has been "
     u"exceeded."},
    {1382, u"The length of a secret exceeds the maximum length allowed."},
    {1383, u"The local security authority database contains an internal inconsistency."},
    {1384,
     u"During a logon attempt, the user's security context accumulated too many security "
     u"IDs."},
    {1385,
     u"Logon failure: the user has not been granted the requested logon type at this "
     u"computer."},
    {1386, u"A cross-encrypted password is necessary to change a user password."},
    {1387,
     u"A member could not be added to or removed from the local group because the member "
     u"does not exist."},
    {1388,
     u"A new member could not be added to a local group because the member has the wrong "
     u"account type."},
    {1400, u"Invalid window handle."},
    {1410, u"Class already exists."},
    {1411, u"Class does not exist."},
    {1450, u"Insufficient system resources exist to complete the requested service."},
    {1453, u"Insufficient quota to complete the requested service."},
    {1460, u"This operation returned because the timeout period expired."},
    // Windows Installer.
    {1601,
     u"The Windows Installer Service could not be accessed. This can occur if the Windows "
     u"Installer is not correctly installed. Contact your support personnel for "
     u"assistance."},
    {1602, u"User cancelled installation."},
    {1603, u"Fatal error during installation."},
    {1604, u"Installation suspended, incomplete."},
    {1605, u"This action is only valid for products that are currently installed."},
    {1606, u"Feature ID not registered."},
    {1607, u"Component ID not registered."},
    {1608, u"Unknown property."},
    {1609, u"Handle is in an invalid state."},
    {1610,
     u"The configuration data for this product is corrupt. Contact your support "
     u"personnel."},
    {1611, u"Component qualifier not present."},
    {1612,
     u"The installation source for this product is not available. Verify that the source "
     u"exists and that you can access it."},
    {1613,
     u"This installation package cannot be installed by the Windows Installer service. "
     u"You must install a Windows service pack that contains a newer version of the "
     u"Windows Installer service."},
    {1614, u"Product is uninstalled."},
    {1615, u"SQL query syntax invalid or unsupported."},
    {1616, u"Record field does not exist."},
    {1617, u"The device has been removed."},
    {1618,
     u"Another installation is already in progress. Complete that installation before "
     u"proceeding with this install."},
    {1619,
     u"This installation package could not be opened. Verify that the package exists and "
     u"that you can access it, or contact the application vendor to verify that this is a "
     u"valid Windows Installer package."},
    {1620,
     u"This installation package could not be opened. Contact the application vendor to "
     u"verify that this is a valid Windows Installer package."},
    {1621,
     u"There was an error starting the Windows Installer service user interface. Contact "
     u"your support personnel."},
    {1622,
     u"Error opening installation log file. Verify that the specified log file location "
     u"exists and that you can write to it."},
    {1623, u"The language of this installation package is not supported by your system."},
    {1624, u"Error applying transforms. Verify that the specified transform paths are valid."},
    {1625,
     u"This installation is forbidden by system policy. Contact your system "
     u"administrator."},
    {1626, u"Function could not be executed."},
    {1627, u"Function failed during execution."},
    {1628, u"Invalid or unknown table specified."},
    {1629, u"Data supplied is of wrong type."},
    {1630, u"Data of this type is not supported."},
    {1631, u"The Windows Installer service failed to start. Contact your support personnel."},
    {1632,
     u"The Temp folder is on a drive that is full or is inaccessible. Free up space on the "
     u"drive or verify that you have write permission on the Temp folder."},
    {1633,
     u"This installation package is not supported by this processor type. Contact your "
     u"product vendor."},
    {1634, u"Component not used on this computer."},
    {1635,
     u"This update package could not be opened. Verify that the update package exists and "
     u"that you can access it, or contact the application vendor to verify that this is a "
     u"valid Windows Installer update package."},
    {1636,
     u"This update package could not be opened. Contact the application vendor to verify "
     u"that this is a valid Windows Installer update package."},
    {1637,
     u"This update package cannot be processed by the Windows Installer service. You must "
     u"install a Windows service pack that contains a newer version of the Windows "
     u"Installer service."},
    {1638,
     u"Another version of this product is already installed. Installation of this version "
     u"cannot continue. To configure or remove the existing version of this product, use "
     u"Add/Remove Programs on the Control Panel."},
    {1639,
     u"Invalid command line argument. Consult the Windows Installer SDK for detailed "
     u"command line help."},
    {1640,
     u"Only administrators have permission to add, remove, or configure server software "
     u"during a Terminal services remote session. If you want to install or configure "
     u"software on the server, contact your network administrator."},
    {1641,
     u"The requested operation completed successfully. The system will be restarted so "
     u"the changes can take effect."},
    {1642,
     u"The upgrade cannot be installed by the Windows Installer service because the "
     u"program to be upgraded may be missing, or the upgrade may update a different "
     u"version of the program. Verify that the program to be upgraded exists on your "
     u"computer and that you have the correct upgrade."},
    {1643, u"The update package is not permitted by software restriction policy."},
    {1644, u"One or more customizations are not permitted by software restriction policy."},
    {1645,
     u"The Windows Installer does not permit installation from a Remote Desktop "
     u"Connection."},
    {1646, u"Uninstallation of the update package is not supported."},
    {1647, u"The update is not applied to this product."},
    {1648, u"No valid sequence could be found for the set of updates."},
    {1649, u"Update removal was disallowed by policy."},
    {1650, u"The XML update data is invalid."},
    {1651,
     u"Windows Installer does not permit updating of managed advertised products. At least "
     u"one feature of the product must be installed before applying the update."},
    {1652,
     u"The Windows Installer service is not accessible in Safe Mode. Please try again when "
     u"your computer is not in Safe Mode or you can use System Restore to return your "
     u"machine to a previous good state."},
    {1653, u"A fail fast exception occurred. Exception information is not available."},
    {1654, u"The app that you are trying to run is not supported on this version of Windows."},
    // RPC and domains.
    {1717, u"The interface is unknown."},
    {1722, u"The RPC server is unavailable."},
    {1726, u"The remote procedure call failed."},
    {1753, u"There are no more endpoints available from the endpoint mapper."},
    {1788, u"The trust relationship between the primary domain and the trusted domain failed."},
    {1789, u"The trust relationship between this workstation and the primary domain failed."},
    {1804, u"The specified datatype is invalid."},
    {1812, u"The specified image file did not contain a resource section."},
    {1813, u"The specified resource type cannot be found in the image file."},
    {1814, u"The specified resource name cannot be found in the image file."},
    {1815, u"The specified resource language ID cannot be found in the image file."},
    {1907, u"The user's password must be changed before signing in."},
    {1909, u"The referenced account is currently locked out and may not be logged on to."},
    // Network management.
    {2102, u"The workstation driver is not installed."},
    {2220, u"The group name could not be found."},
    {2221, u"The user name could not be found."},
    {2223, u"The group already exists."},
    {2224, u"The account already exists."},
    {2226, u"This operation is only allowed on the primary domain controller of the domain."},
    {2351, u"This computer name is invalid."},
    {2453, u"Could not find domain controller for this domain."},
    {3010,
     u"The requested operation is successful. Changes will not be effective until the "
     u"system is rebooted."},
    {3011,
     u"The requested operation is successful. Changes will not be effective until the "
     u"service is restarted."},
    {4390, u"The file or directory is not a reparse point."},
    // Windows Sockets.
    {10004, u"A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10013,
     u"An attempt was made to access a socket in a way forbidden by its access "
     u"permissions."},
    {10035, u"A non-blocking socket operation could not be completed immediately."},
    {10038, u"An operation was attempted on something that is not a socket."},
    {10048,
     u"Only one usage of each socket address (protocol/network address/port) is normally "
     u"permitted."},
    {10049, u"The requested address is not valid in its context."},
    {10050, u"A socket operation encountered a dead network."},
    {10051, u"A socket operation was attempted to an unreachable network."},
    {10053, u"An established connection was aborted by the software in your host machine."},
    {10054, u"An existing connection was forcibly closed by the remote host."},
    {10060,
     u"A connection attempt failed because the connected party did not properly respond "
     u"after a period of time, or established connection failed because connected host "
     u"has failed to respond."},
    {10061, u"No connection could be made because the target machine actively refused it."},
    {10065, u"A socket operation was attempted to an unreachable host."},
    {10093, u"Either the application has not called WSAStartup, or WSAStartup failed."},
    {11001, u"No such host is known."},
    {11002,
     u"This is usually a temporary error during hostname resolution and means that the "
     u"local server did not receive a response from an authoritative server."},
    {11004, u"The requested name is valid, but no data of the requested type was found."},
    // HRESULTs of their own (FACILITY_WIN32 ones answer with the Win32 text).
    {0x80004001, u"Not implemented"},
    {0x80004002, u"No such interface supported"},
    {0x80004003, u"Invalid pointer"},
    {0x80004004, u"Operation aborted"},
    {0x80004005, u"Unspecified error"},
    {0x8000FFFF, u"Catastrophic failure"},
    {0x80010106, u"Cannot change thread mode after it is set."},
    {0x80010119,
     u"Security must be initialized before any interfaces are marshalled or "
     u"unmarshalled. It cannot be changed once initialized."},
    {0x800401F0, u"CoInitialize has not been called."},
    {0x80092004, u"Cannot find object or property."},
    {0x80096010, u"The digital signature of the object did not verify."},
    {0x800B0004, u"The subject is not trusted for the specified action."},
    {0x800B0100, u"No signature was present in the subject."},
    {0x800B0109,
     u"A certificate chain processed, but terminated in a root certificate which is "
     u"not trusted by the trust provider."},
};

constexpr Message kNtStatus[] = {
    {0x00000000, u"The operation completed successfully."},
    {0x80000005, u"{Buffer Overflow}\r\nThe data was too large to fit into the specified buffer."},
    {0x80000006,
     u"{No More Files}\r\nNo more files were found which match the file "
     u"specification."},
    {0xC0000001, u"{Operation Failed}\r\nThe requested operation was unsuccessful."},
    {0xC0000002, u"{Not Implemented}\r\nThe requested operation is not implemented."},
    {0xC0000008, u"An invalid HANDLE was specified."},
    {0xC000000D, u"An invalid parameter was passed to a service or function."},
    {0xC000000F, u"{File Not Found}\r\nThe file %hs does not exist."},
    {0xC0000010, u"The specified request is not a valid operation for the target device."},
    {0xC0000017,
     u"{Not Enough Quota}\r\nNot enough virtual memory or paging file quota is "
     u"available to complete the specified operation."},
    {0xC0000022,
     u"{Access Denied}\r\nA process has requested access to an object, but has not "
     u"been granted those access rights."},
    {0xC0000023,
     u"{Buffer Too Small}\r\nThe buffer is too small to contain the entry. No "
     u"information has been written to the buffer."},
    {0xC0000034, u"Object Name not found."},
    {0xC0000035, u"Object Name already exists."},
    {0xC000003A, u"{Path Not Found}\r\nThe path %hs does not exist."},
    {0xC0000061, u"A required privilege is not held by the client."},
    {0xC000006D,
     u"The attempted logon is invalid. This is either due to a bad username or "
     u"authentication information."},
    {0xC0000073, u"None of the information to be translated has been translated."},
    {0xC000009A, u"Insufficient system resources exist to complete the API."},
    {0xC00000BB, u"The request is not supported."},
    {0xC0000103, u"A requested opened file is not a directory."},
    {0xC0000120, u"The I/O request was canceled."},
    {0xC0000148, u"An invalid level was passed into the specified system call."},
};

using Table = std::unordered_map<DWORD, const char16_t*>;

Table Build(const Message* begin, const Message* end) {
    Table t;
    for (const Message* m = begin; m != end; ++m) t.emplace(m->code, m->text);
    return t;
}

}  // namespace

const char16_t* SystemMessageText(DWORD code) {
    static const Table* table = new Table(Build(std::begin(kSystem), std::end(kSystem)));
    auto it = table->find(code);
    if (it != table->end()) return it->second;
    // An HRESULT of FACILITY_WIN32 has the text of its Win32 code.
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        it = table->find(code & 0xFFFF);
        if (it != table->end()) return it->second;
    }
    return nullptr;
}

const char16_t* NtStatusMessageText(DWORD code) {
    static const Table* table = new Table(Build(std::begin(kNtStatus), std::end(kNtStatus)));
    auto it = table->find(code);
    return it != table->end() ? it->second : nullptr;
}

}  // namespace winsys
