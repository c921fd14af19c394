// Windows Installer (msi.dll) of the stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "winsys/base.h"
#include "winsys/cert.h"
#include "winsys/com.h"
#include "winsys/ui.h"

// A Windows Installer handle: 32 bits, in a table of its own (not a kernel
// HANDLE); 0 is no handle.
typedef DWORD MSIHANDLE;

// --- Databases, views, records and summary information -------------------
//
// Databases are real installer database files (compound documents), read
// and written through libmsi. Handles of every kind below live in one
// table, closed by MsiCloseHandle; a database stays open while a view or a
// summary information object made from it is open. Strings cross the API
// as UTF-16 and are kept as UTF-8 inside the file.
//
// The string-returning calls follow the installer's two-call rule: with a
// null buffer they return ERROR_SUCCESS and the length (characters, no
// terminator) in *pcch; with a buffer too small (also of size 0) they copy
// what fits (terminated) and return ERROR_MORE_DATA with that length.
//
// Each failing database, view or record call leaves an error record for
// the calling thread (MsiGetLastErrorRecord): field 1 the result code,
// field 2 libmsi's message, and the template "[2]", so that
// MsiFormatRecordW gives the message.

// Persist modes of MsiOpenDatabaseW (any other pointer names an output
// file: the database is read from the path and committed to that file).
#define MSIDBOPEN_READONLY ((LPCWSTR)0)
#define MSIDBOPEN_TRANSACT ((LPCWSTR)1)
#define MSIDBOPEN_DIRECT ((LPCWSTR)2)
#define MSIDBOPEN_CREATE ((LPCWSTR)3)
#define MSIDBOPEN_CREATEDIRECT ((LPCWSTR)4)

// The value of a null integer field.
#define MSI_NULL_INTEGER ((int)0x80000000)

// Summary information property ids.
#define PID_CODEPAGE 1
#define PID_TITLE 2
#define PID_SUBJECT 3
#define PID_AUTHOR 4
#define PID_KEYWORDS 5
#define PID_COMMENTS 6
#define PID_TEMPLATE 7
#define PID_LASTAUTHOR 8
#define PID_REVNUMBER 9
#define PID_LASTPRINTED 11
#define PID_CREATE_DTM 12
#define PID_LASTSAVE_DTM 13
#define PID_PAGECOUNT 14
#define PID_WORDCOUNT 15
#define PID_CHARCOUNT 16
#define PID_APPNAME 18
#define PID_SECURITY 19

UINT WINAPI MsiCloseHandle(MSIHANDLE hAny);

// Opens an existing database (READONLY, TRANSACT, DIRECT: a missing file or
// one that is not an installer database gives ERROR_OPEN_FAILED) or makes a
// new one (CREATE, CREATEDIRECT). The path is a Windows path of the machine.
UINT WINAPI MsiOpenDatabaseW(LPCWSTR szDatabasePath, LPCWSTR szPersist, MSIHANDLE* phDatabase);
// Writes the changes into the file; a read-only database answers
// ERROR_SUCCESS and writes nothing.
UINT WINAPI MsiDatabaseCommit(MSIHANDLE hDatabase);

// A view over one statement of the installer's SQL; a statement that does
// not parse gives ERROR_BAD_QUERY_SYNTAX.
UINT WINAPI MsiDatabaseOpenViewW(MSIHANDLE hDatabase, LPCWSTR szQuery, MSIHANDLE* phView);
// Runs the view; the record (0 for none) supplies the values of "?" markers.
UINT WINAPI MsiViewExecute(MSIHANDLE hView, MSIHANDLE hRecord);
// The next row as a new record; ERROR_NO_MORE_ITEMS after the last.
UINT WINAPI MsiViewFetch(MSIHANDLE hView, MSIHANDLE* phRecord);
// Ends the execution; MsiViewExecute may run the view again.
UINT WINAPI MsiViewClose(MSIHANDLE hView);

// A record of fields 0..cParams, all null; 0 when cParams is above 65535.
MSIHANDLE WINAPI MsiCreateRecord(UINT cParams);
UINT WINAPI MsiRecordGetFieldCount(MSIHANDLE hRecord);
// The length of a field: characters of a string, 4 for an integer, bytes
// of a stream, 0 for null.
UINT WINAPI MsiRecordDataSize(MSIHANDLE hRecord, UINT iField);
UINT WINAPI MsiRecordGetStringW(MSIHANDLE hRecord, UINT iField, LPWSTR szValueBuf,
                                LPDWORD pcchValueBuf);
// The integer of a field; MSI_NULL_INTEGER for null or non-numeric text.
int WINAPI MsiRecordGetInteger(MSIHANDLE hRecord, UINT iField);
BOOL WINAPI MsiRecordIsNull(MSIHANDLE hRecord, UINT iField);
UINT WINAPI MsiRecordSetStringW(MSIHANDLE hRecord, UINT iField, LPCWSTR szValue);
UINT WINAPI MsiRecordSetInteger(MSIHANDLE hRecord, UINT iField, int iValue);
// Puts the content of a file of the machine into a stream field.
UINT WINAPI MsiRecordSetStreamW(MSIHANDLE hRecord, UINT iField, LPCWSTR szFilePath);
// Reads the next bytes of a stream field; with a null buffer *pcbDataBuf
// receives the bytes left.
UINT WINAPI MsiRecordReadStream(MSIHANDLE hRecord, UINT iField, char* szDataBuf,
                                LPDWORD pcbDataBuf);

// The calling thread's last error record (a new handle), or 0 when none; a
// record is handed out once.
MSIHANDLE WINAPI MsiGetLastErrorRecord();
// Formats a record by the template of field 0: "[n]" is field n, "[\c]" the
// character c; without a template "1: v1 2: v2 ...". hInstall must be 0.
UINT WINAPI MsiFormatRecordW(MSIHANDLE hInstall, MSIHANDLE hRecord, LPWSTR szResultBuf,
                             LPDWORD pcchResultBuf);

// Summary information of an open database (hDatabase) or of a file
// (szDatabasePath when hDatabase is 0). uiUpdateCount above 0 allows
// changes, which MsiSummaryInfoPersist writes (into the file at once when
// it was opened by path; with the database's next commit otherwise).
UINT WINAPI MsiGetSummaryInformationW(MSIHANDLE hDatabase, LPCWSTR szDatabasePath,
                                      UINT uiUpdateCount, MSIHANDLE* phSummaryInfo);
// *puiDataType: VT_I2 (code page), VT_I4, VT_LPSTR, VT_FILETIME or VT_EMPTY.
UINT WINAPI MsiSummaryInfoGetPropertyW(MSIHANDLE hSummaryInfo, UINT uiProperty, UINT* puiDataType,
                                       INT* piValue, FILETIME* pftValue, LPWSTR szValueBuf,
                                       LPDWORD pcchValueBuf);
// The type must be the property's (ERROR_DATATYPE_MISMATCH otherwise).
UINT WINAPI MsiSummaryInfoSetPropertyW(MSIHANDLE hSummaryInfo, UINT uiProperty, UINT uiDataType,
                                       INT iValue, FILETIME* pftValue, LPCWSTR szValue);
UINT WINAPI MsiSummaryInfoPersist(MSIHANDLE hSummaryInfo);

// --- Transforms ------------------------------------------------------------
// A transform (".mst") holds what turns a reference database into a changed
// one: the rows added, changed and deleted in every table, the tables and
// columns added, and the tables dropped, as Windows Installer applies them.
// It is a compound file of its own (class {000C1082-0000-0000-C000-000000000046})
// with a string pool in the changed database's code page (UTF-8 when a
// neutral database holds text beyond ASCII), one stream per
// changed table and the streams of the binary values that an added or
// changed row carries.

// Error conditions a transform may suppress when it is applied (the low
// 16 bits of its summary's character count).
#define MSITRANSFORM_ERROR_ADDEXISTINGROW 0x00000001
#define MSITRANSFORM_ERROR_DELMISSINGROW 0x00000002
#define MSITRANSFORM_ERROR_ADDEXISTINGTABLE 0x00000004
#define MSITRANSFORM_ERROR_DELMISSINGTABLE 0x00000008
#define MSITRANSFORM_ERROR_UPDATEMISSINGROW 0x00000010
#define MSITRANSFORM_ERROR_CHANGECODEPAGE 0x00000020
#define MSITRANSFORM_ERROR_VIEWTRANSFORM 0x00000100
// What the target database must match before the transform applies (the
// high 16 bits of the character count).
#define MSITRANSFORM_VALIDATE_LANGUAGE 0x00000001
#define MSITRANSFORM_VALIDATE_PRODUCT 0x00000002
#define MSITRANSFORM_VALIDATE_PLATFORM 0x00000004
#define MSITRANSFORM_VALIDATE_MAJORVERSION 0x00000008
#define MSITRANSFORM_VALIDATE_MINORVERSION 0x00000010
#define MSITRANSFORM_VALIDATE_UPDATEVERSION 0x00000020
#define MSITRANSFORM_VALIDATE_NEWLESSBASEVERSION 0x00000040
#define MSITRANSFORM_VALIDATE_NEWLESSEQUALBASEVERSION 0x00000080
#define MSITRANSFORM_VALIDATE_NEWEQUALBASEVERSION 0x00000100
#define MSITRANSFORM_VALIDATE_NEWGREATEREQUALBASEVERSION 0x00000200
#define MSITRANSFORM_VALIDATE_NEWGREATERBASEVERSION 0x00000400
#define MSITRANSFORM_VALIDATE_UPGRADECODE 0x00000800

// Writes the transform from hDatabaseReference to hDatabase (both open
// databases, in any mode; their current content counts, committed or not)
// into szTransformFile, a Windows path of the machine, replacing a file
// there. The file appears whole or not at all. With a null path nothing is
// written and the call only tells whether the databases differ.
// ERROR_SUCCESS; ERROR_NO_DATA when the databases are equal (no file is
// written); ERROR_INVALID_HANDLE for a handle that is no database;
// ERROR_INVALID_PARAMETER for reserved arguments other than 0;
// ERROR_CREATE_FAILED when the file cannot be written (a path outside the
// machine or in a missing folder); ERROR_INSTALL_TRANSFORM_FAILURE when the
// difference is not one a transform can hold (a column of a table kept in
// both removed, renamed or retyped, a string that the code page cannot
// hold, a binary value whose stream name is too long).
UINT WINAPI MsiDatabaseGenerateTransformW(MSIHANDLE hDatabase, MSIHANDLE hDatabaseReference,
                                          LPCWSTR szTransformFile, int iReserved1, int iReserved2);
// Adds the summary information to the transform file that
// MsiDatabaseGenerateTransformW wrote for the same pair, replacing one it
// had: the code page and the title, subject, author, keywords and comments
// of the changed database; as template the reference's platform and
// languages, as last author the changed database's; as revision number the
// reference's product code and version, the changed database's product
// code and version and the upgrade code ("{A}1.0;{B}1.1;{U}"); as page
// count the higher of the two minimum installer versions; as character
// count (iValidation << 16) | iErrorConditions.
// ERROR_SUCCESS; ERROR_INVALID_HANDLE; ERROR_INVALID_PARAMETER for flags
// outside the sets above; ERROR_OPEN_FAILED when the file is missing or no
// transform; ERROR_INSTALL_PACKAGE_INVALID when a database has no summary
// information; ERROR_CREATE_FAILED when the file cannot be rewritten.
UINT WINAPI MsiCreateTransformSummaryInfoW(MSIHANDLE hDatabase, MSIHANDLE hDatabaseReference,
                                           LPCWSTR szTransformFile, int iErrorConditions,
                                           int iValidation);

// --- Property command lines --------------------------------------------------
// The public properties that a command line of MsiInstallProductW sets, read
// by Windows Installer's rules: assignments NAME=value separated by blanks
// (spaces or tabs, any number, also before the first and after the last);
// a value is either bare (up to the next blank) or enclosed in double
// quotes, and inside quotes "" stands for one literal ". A name is at least
// one character and holds no blank, '=' or quote. Pairs come back in the
// order written; when a name repeats, the engine lets the last one win.
namespace winsys {
struct MsiCommandLineProperty {
    std::u16string name;
    std::u16string value;
    bool operator==(const MsiCommandLineProperty&) const = default;
};
// ERROR_SUCCESS with the pairs; ERROR_INVALID_COMMAND_LINE (nothing in
// `properties`) for an assignment without a name or '=', an unclosed
// quote, a quote inside a bare value, or text right after a closing quote.
// A null command line is an empty one.
UINT ParseMsiPropertyLine(LPCWSTR commandLine, std::vector<MsiCommandLineProperty>& properties);

// --- The structure of a package's compound file ------------------------------
// MsiOpenDatabaseW and MsiGetSummaryInformationW (with a path) refuse a
// package whose structure has a defect with ERROR_OPEN_FAILED (the error
// record says the defect) before libmsi reads it: libmsi trusts the
// structure (a stream whose sector chain is broken makes it dereference a
// stream that could not be opened, a damaged string pool a column name it
// lacks).

// The bytes of a compound file, read at any offset.
class CompoundFileSource {
public:
    CompoundFileSource() = default;
    CompoundFileSource(const CompoundFileSource&) = delete;
    CompoundFileSource& operator=(const CompoundFileSource&) = delete;
    virtual ~CompoundFileSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Up to `size` bytes from `offset` into `out`; the number given.
    virtual std::uint32_t Read(std::uint64_t offset, std::uint32_t size, std::uint8_t* out) = 0;
};

// The first defect of the compound file's structure, in words; "" when
// it is whole: sectors of 512 or 4096 bytes and the cutoff of 4096; every
// link of the allocation tables a block of its table or a mark; the chains
// of the directory, the mini stream and every stream inside their table
// and the file, without a loop, long enough for the stream's size (a small
// stream's exactly so, inside the mini stream's size); the string pool's
// strings inside the string data; the names of the tables and columns in
// the pool and each table's columns numbered 1 to n. A file that is no
// compound file at all, or one shorter than its header, gets "": libmsi
// refuses it cleanly.
std::string FindCompoundFileDefect(CompoundFileSource& source);
}  // namespace winsys

// --- File signatures ---------------------------------------------------------
// The signer certificate of a signed file (PE program, package or cabinet).
// With flags 0 the certificate is returned with S_OK even when the content
// does not match its signature; with MSI_INVALID_HASH_IS_FATAL that gives
// TRUST_E_BAD_DIGEST. Other verdicts of the verification (an untrusted or
// expired chain) are returned without a certificate. Without a
// signature: TRUST_E_NOSIGNATURE and no certificate. A hash is never
// returned (pcbHashData, when given, is set to 0). The caller frees the
// certificate with CertFreeCertificateContext.
#define MSI_INVALID_HASH_IS_FATAL 0x1

HRESULT WINAPI MsiGetFileSignatureInformationW(LPCWSTR szSignedObjectPath, DWORD dwFlags,
                                               PCCERT_CONTEXT* ppcCertContext, BYTE* pbHashData,
                                               DWORD* pcbHashData);
// --- Installed products ------------------------------------------------------
// The products of the machine context (per-machine installations), kept in
// the registry in Windows Installer's layout, under packed codes (the hex
// digits of a GUID's first three groups reversed, each of its last eight
// bytes with the two digits swapped, upper case):
//   HKCR\Installer\Products\<product>             published: ProductName,
//                                                 Language, Version (DWORD)
//   HKCR\Installer\Features\<product>             one REG_SZ per feature:
//                                                 the parent's name
//   HKCR\Installer\UpgradeCodes\<upgrade code>    one empty REG_SZ per
//                                                 packed product code
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Installer, below which
//     UpgradeCodes\<upgrade code>                 the same
//     UserData\S-1-5-18\Products\<product>\InstallProperties
//                                                 DisplayName, DisplayVersion,
//                                                 Language (DWORD), LocalPackage
//     UserData\S-1-5-18\Products\<product>\Features
//                                                 one REG_SZ per feature: its
//                                                 state as the first character,
//                                                 "L" local, "S" source, "A"
//                                                 absent
//     UserData\S-1-5-18\Components\<component>    a REG_SZ named by the packed
//                                                 product code: the key path
// The HKLM keys live in the 64-bit view: a 32-bit process that opens them
// without KEY_WOW64_64KEY is redirected to WOW6432Node and finds nothing,
// while these functions see the store from any process.
//
// Product state: installed (INSTALLSTATE_DEFAULT) when both the published
// key and InstallProperties exist; advertised when only the published key
// does; absent when only InstallProperties does (not published on this
// machine); INSTALLSTATE_UNKNOWN otherwise. A feature listed under the
// published key without a state under UserData is advertised.
//
// A code argument that is not "{GUID}" gives ERROR_INVALID_PARAMETER (the
// enumerations) or INSTALLSTATE_INVALIDARG (the state queries). Store data
// of the wrong type, or a product or feature name longer than the buffer,
// gives ERROR_BAD_CONFIGURATION; key names that are no packed GUID are
// skipped. The enumerations honour forced failures (testing.h).
//
// The calls on an install handle answer ERROR_INVALID_HANDLE (MsiGetMode
// FALSE, MsiGetActiveDatabase 0, MsiEvaluateConditionW MSICONDITION_ERROR):
// no installation session runs custom actions here.

typedef int INSTALLSTATE;
#define INSTALLSTATE_NOTUSED (-7)
#define INSTALLSTATE_BADCONFIG (-6)
#define INSTALLSTATE_INCOMPLETE (-5)
#define INSTALLSTATE_SOURCEABSENT (-4)
#define INSTALLSTATE_MOREDATA (-3)
#define INSTALLSTATE_INVALIDARG (-2)
#define INSTALLSTATE_UNKNOWN (-1)
#define INSTALLSTATE_BROKEN 0
#define INSTALLSTATE_ADVERTISED 1
#define INSTALLSTATE_ABSENT 2
#define INSTALLSTATE_LOCAL 3
#define INSTALLSTATE_SOURCE 4
#define INSTALLSTATE_DEFAULT 5

typedef int MSICONDITION;
#define MSICONDITION_FALSE 0
#define MSICONDITION_TRUE 1
#define MSICONDITION_NONE 2
#define MSICONDITION_ERROR 3

typedef int MSIRUNMODE;

// Product and feature names fit buffers of this many characters plus the
// terminator.
#define MAX_GUID_CHARS 38
#define MAX_FEATURE_CHARS 38

// The product code at iProductIndex ("{GUID}", into 39 characters); the
// index runs from 0 up; ERROR_NO_MORE_ITEMS past the last.
UINT WINAPI MsiEnumProductsW(DWORD iProductIndex, LPWSTR lpProductBuf);
// The products registered under the upgrade code; dwReserved must be 0.
UINT WINAPI MsiEnumRelatedProductsW(LPCWSTR lpUpgradeCode, DWORD dwReserved, DWORD iProductIndex,
                                    LPWSTR lpProductBuf);
// The features of a product with their parents (each into 39 characters);
// ERROR_UNKNOWN_PRODUCT for a product the store does not hold.
UINT WINAPI MsiEnumFeaturesW(LPCWSTR szProduct, DWORD iFeatureIndex, LPWSTR lpFeatureBuf,
                             LPWSTR lpParentBuf);
INSTALLSTATE WINAPI MsiQueryProductStateW(LPCWSTR szProduct);
INSTALLSTATE WINAPI MsiQueryFeatureStateW(LPCWSTR szProduct, LPCWSTR szFeature);
// The INSTALLPROPERTY_* attributes ("InstalledProductName",
// "VersionString", "InstallDate", "Publisher", "InstallSource",
// "LocalPackage", "PackageCode", "PackageName", "LastUsedSource", ...), by
// the two-call rule of the strings above (the length without the
// terminator; ERROR_MORE_DATA when it does not fit). ERROR_UNKNOWN_PRODUCT
// for a product that is not installed, ERROR_UNKNOWN_PROPERTY for another
// attribute or one the product lacks.
UINT WINAPI MsiGetProductInfoW(LPCWSTR szProduct, LPCWSTR szAttribute, LPWSTR lpValueBuf,
                               LPDWORD pcchValueBuf);
typedef enum tagMSIINSTALLCONTEXT {
    MSIINSTALLCONTEXT_FIRSTVISIBLE = 0,
    MSIINSTALLCONTEXT_NONE = 0,
    MSIINSTALLCONTEXT_USERMANAGED = 1,
    MSIINSTALLCONTEXT_USERUNMANAGED = 2,
    MSIINSTALLCONTEXT_MACHINE = 4,
    MSIINSTALLCONTEXT_ALL = 7,
    MSIINSTALLCONTEXT_ALLUSERMANAGED = 8,
} MSIINSTALLCONTEXT;
// The same attributes in one context, and "State" ("5" installed, "1"
// advertised). The machine holds per-machine products only: a per-user
// context gives ERROR_UNKNOWN_PRODUCT; a user SID with the machine context,
// or another context, ERROR_INVALID_PARAMETER.
UINT WINAPI MsiGetProductInfoExW(LPCWSTR szProductCode, LPCWSTR szUserSid,
                                 MSIINSTALLCONTEXT dwContext, LPCWSTR szProperty, LPWSTR szValue,
                                 LPDWORD pcchValue);
// The key path of a component of a product: INSTALLSTATE_LOCAL with the
// path, INSTALLSTATE_MOREDATA with the length when it does not fit,
// INSTALLSTATE_ABSENT (with the path) when its file or folder is gone,
// INSTALLSTATE_UNKNOWN when the product does not have the component.
INSTALLSTATE WINAPI MsiGetComponentPathW(LPCWSTR szProduct, LPCWSTR szComponent, LPWSTR lpPathBuf,
                                         LPDWORD pcchBuf);

MSICONDITION WINAPI MsiEvaluateConditionW(MSIHANDLE hInstall, LPCWSTR szCondition);
UINT WINAPI MsiGetFeatureStateW(MSIHANDLE hInstall, LPCWSTR szFeature, INSTALLSTATE* piInstalled,
                                INSTALLSTATE* piAction);
UINT WINAPI MsiSetFeatureStateW(MSIHANDLE hInstall, LPCWSTR szFeature, INSTALLSTATE iState);
UINT WINAPI MsiGetComponentStateW(MSIHANDLE hInstall, LPCWSTR szComponent,
                                  INSTALLSTATE* piInstalled, INSTALLSTATE* piAction);
BOOL WINAPI MsiGetMode(MSIHANDLE hInstall, MSIRUNMODE eRunMode);
UINT WINAPI MsiGetPropertyW(MSIHANDLE hInstall, LPCWSTR szName, LPWSTR szValueBuf,
                            LPDWORD pcchValueBuf);
UINT WINAPI MsiSetPropertyW(MSIHANDLE hInstall, LPCWSTR szName, LPCWSTR szValue);
MSIHANDLE WINAPI MsiGetActiveDatabase(MSIHANDLE hInstall);

// --- Installation and external UI --------------------------------------------
// MsiInstallProductW runs the stand-in's own installation engine over a real
// package: it reads the database, extracts the cabinets, resolves the
// directories, runs the InstallExecuteSequence and registers the product in
// the store above. Every message it would show goes to the external UI
// handlers registered for the process, on the thread that called
// MsiInstallProductW.

// Message kinds: the high byte of a message type; the low 24 bits carry
// message-box style flags (buttons, icon, default button).
typedef int INSTALLMESSAGE;
#define INSTALLMESSAGE_FATALEXIT 0x00000000
#define INSTALLMESSAGE_ERROR 0x01000000
#define INSTALLMESSAGE_WARNING 0x02000000
#define INSTALLMESSAGE_USER 0x03000000
#define INSTALLMESSAGE_INFO 0x04000000
#define INSTALLMESSAGE_FILESINUSE 0x05000000
#define INSTALLMESSAGE_RESOLVESOURCE 0x06000000
#define INSTALLMESSAGE_OUTOFDISKSPACE 0x07000000
#define INSTALLMESSAGE_ACTIONSTART 0x08000000
#define INSTALLMESSAGE_ACTIONDATA 0x09000000
#define INSTALLMESSAGE_PROGRESS 0x0A000000
#define INSTALLMESSAGE_COMMONDATA 0x0B000000
#define INSTALLMESSAGE_INITIALIZE 0x0C000000
#define INSTALLMESSAGE_TERMINATE 0x0D000000
#define INSTALLMESSAGE_SHOWDIALOG 0x0E000000
#define INSTALLMESSAGE_PERFORMANCE 0x0F000000
#define INSTALLMESSAGE_RMFILESINUSE 0x19000000
#define INSTALLMESSAGE_INSTALLSTART 0x1A000000
#define INSTALLMESSAGE_INSTALLEND 0x1B000000

// User interface levels of MsiSetInternalUI.
typedef int INSTALLUILEVEL;
#define INSTALLUILEVEL_NOCHANGE 0
#define INSTALLUILEVEL_DEFAULT 1
#define INSTALLUILEVEL_NONE 2
#define INSTALLUILEVEL_BASIC 3
#define INSTALLUILEVEL_REDUCED 4
#define INSTALLUILEVEL_FULL 5
#define INSTALLUILEVEL_HIDECANCEL 0x20
#define INSTALLUILEVEL_PROGRESSONLY 0x40
#define INSTALLUILEVEL_ENDDIALOG 0x80
#define INSTALLUILEVEL_SOURCERESONLY 0x100
#define INSTALLUILEVEL_UACONLY 0x200

// Log modes of MsiEnableLogW, and the message filters of the external UI
// handlers: bit k stands for the message kind k (PROGRESS, INITIALIZE,
// TERMINATE and SHOWDIALOG share their bits with log modes that only a log
// knows).
#define INSTALLLOGMODE_FATALEXIT (1u << 0)
#define INSTALLLOGMODE_ERROR (1u << 1)
#define INSTALLLOGMODE_WARNING (1u << 2)
#define INSTALLLOGMODE_USER (1u << 3)
#define INSTALLLOGMODE_INFO (1u << 4)
#define INSTALLLOGMODE_FILESINUSE (1u << 5)
#define INSTALLLOGMODE_RESOLVESOURCE (1u << 6)
#define INSTALLLOGMODE_OUTOFDISKSPACE (1u << 7)
#define INSTALLLOGMODE_ACTIONSTART (1u << 8)
#define INSTALLLOGMODE_ACTIONDATA (1u << 9)
#define INSTALLLOGMODE_PROPERTYDUMP (1u << 10)
#define INSTALLLOGMODE_PROGRESS (1u << 10)
#define INSTALLLOGMODE_COMMONDATA (1u << 11)
#define INSTALLLOGMODE_VERBOSE (1u << 12)
#define INSTALLLOGMODE_INITIALIZE (1u << 12)
#define INSTALLLOGMODE_EXTRADEBUG (1u << 13)
#define INSTALLLOGMODE_TERMINATE (1u << 13)
#define INSTALLLOGMODE_LOGONLYONERROR (1u << 14)
#define INSTALLLOGMODE_SHOWDIALOG (1u << 14)
#define INSTALLLOGMODE_LOGPERFORMANCE (1u << 15)
#define INSTALLLOGMODE_RMFILESINUSE (1u << 25)
#define INSTALLLOGMODE_INSTALLSTART (1u << 26)
#define INSTALLLOGMODE_INSTALLEND (1u << 27)

// Attributes of MsiEnableLogW: without APPEND each installation rewrites the
// log from its start.
#define INSTALLLOGATTRIBUTES_APPEND (1u << 0)
#define INSTALLLOGATTRIBUTES_FLUSHEACHLINE (1u << 1)

// Handlers: the reply is 0 (not handled), IDOK, IDCANCEL (the installation
// rolls back and ends with ERROR_INSTALL_USEREXIT) or a button code.
typedef int(WINAPI* INSTALLUI_HANDLERW)(LPVOID pvContext, UINT iMessageType, LPCWSTR szMessage);
typedef int(WINAPI* INSTALLUI_HANDLER_RECORD)(LPVOID pvContext, UINT iMessageType,
                                              MSIHANDLE hRecord);
typedef INSTALLUI_HANDLER_RECORD* PINSTALLUI_HANDLER_RECORD;

// The process's internal UI level; returns the previous one (the process
// starts at INSTALLUILEVEL_DEFAULT). INSTALLUILEVEL_NOCHANGE only reads it;
// a level that is none of the above gives INSTALLUILEVEL_NOCHANGE and
// changes nothing. phWnd, when given, receives the previous owner window and
// sets the new one.
INSTALLUILEVEL WINAPI MsiSetInternalUI(INSTALLUILEVEL dwUILevel, HWND* phWnd);

// Logs the installations of the process into a file of the machine (a null
// path or mode 0 stops logging). Without INSTALLLOGATTRIBUTES_APPEND the file
// is rewritten by each installation. ERROR_SUCCESS, or ERROR_PATH_NOT_FOUND
// for a path outside the machine or in a folder that does not exist.
// With INSTALLLOGMODE_PROPERTYDUMP the log lists the final properties; the
// values of the properties named in MsiHiddenProperties (and of those the
// engine keeps hidden) appear as "*****" on every line.
UINT WINAPI MsiEnableLogW(DWORD dwLogMode, LPCWSTR szLogFile, DWORD dwLogAttributes);

// The process's string handler: messages whose kind bit is in the filter
// go to it. Returns the previous handler; a null handler with filter 0
// unregisters.
INSTALLUI_HANDLERW WINAPI MsiSetExternalUIW(INSTALLUI_HANDLERW puiHandler, DWORD dwMessageFilter,
                                            LPVOID pvContext);
// The process's record handler, called before the string handler; a
// message it answers with 0 goes on to the string handler. The previous
// handler goes to ppuiPrevHandler when given. ERROR_SUCCESS.
UINT WINAPI MsiSetExternalUIRecord(INSTALLUI_HANDLER_RECORD puiHandler, DWORD dwMessageFilter,
                                   LPVOID pvContext, PINSTALLUI_HANDLER_RECORD ppuiPrevHandler);

// Installs, changes or removes the product of a package (a Windows path of
// the machine) with the public properties of a command line (see
// ParseMsiPropertyLine). Results: ERROR_SUCCESS, ERROR_SUCCESS_REBOOT_REQUIRED,
// ERROR_INSTALL_USEREXIT (cancelled and rolled back), ERROR_INSTALL_FAILURE
// (failed and rolled back), ERROR_INSTALL_ALREADY_RUNNING (another
// installation holds the machine), ERROR_INSTALL_PACKAGE_OPEN_FAILED (no
// such package), ERROR_INSTALL_PACKAGE_INVALID (not an installer package),
// ERROR_PRODUCT_VERSION (the product is installed at another version),
// ERROR_INVALID_COMMAND_LINE.
UINT WINAPI MsiInstallProductW(LPCWSTR szPackagePath, LPCWSTR szCommandLine);
// --- File versions -----------------------------------------------------------

#ifndef ERROR_FILE_INVALID
#define ERROR_FILE_INVALID 1006L
#endif

// The version ("a.b.c.d" from the fixed part of the version resource) and
// the languages (decimal language ids of the translation list, comma
// separated) of a file. Each buffer is optional; its size is in
// characters, and when the text does not fit the size needed (without the
// terminator) comes back with ERROR_MORE_DATA. ERROR_FILE_NOT_FOUND for a
// missing file, ERROR_FILE_INVALID for a file without a version resource.
UINT WINAPI MsiGetFileVersionW(LPCWSTR szFilePath, LPWSTR lpVersionBuf, LPDWORD pcchVersionBuf,
                               LPWSTR lpLangBuf, LPDWORD pcchLangBuf);
