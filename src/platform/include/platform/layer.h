// The process-wide Win32 API layer: callers pass and receive UTF-16 text
// and W structures. LayerNT forwards to the W functions; Layer9x calls the
// A functions and converts text through the ANSI code page. The variant is
// chosen once, by the high bit of GetVersion.
#pragma once

#include "winsys/windows.h"

namespace Windows {

class LayerNT {
public:
    virtual ~LayerNT() = default;

    virtual void OutputDebugString(LPCWSTR text);
    virtual LSTATUS RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result);
    virtual LSTATUS RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                   DWORD options, REGSAM sam, LPSECURITY_ATTRIBUTES attributes,
                                   PHKEY result, LPDWORD disposition);
    virtual LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                                 LPDWORD reserved, LPWSTR keyClass, LPDWORD classLength,
                                 PFILETIME lastWrite);
    virtual LSTATUS RegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                                 LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
    virtual LSTATUS RegDeleteKey(HKEY key, LPCWSTR subKey);
    virtual LSTATUS RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                  const BYTE* data, DWORD size);
    virtual LSTATUS RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                    LPBYTE data, LPDWORD size);
    virtual LSTATUS RegDeleteValue(HKEY key, LPCWSTR name);
    virtual DWORD ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size);
    virtual HMODULE LoadLibrary(LPCWSTR name);
    virtual HMODULE LoadLibraryEx(LPCWSTR name, HANDLE file, DWORD flags);
    virtual BOOL GetUserName(LPWSTR buffer, LPDWORD size);
    virtual DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size);
    virtual int GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR data, int size);
    virtual int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format,
                              LPWSTR text, int size);
    virtual int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format,
                              LPWSTR text, int size);
    virtual DWORD GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size);
    virtual BOOL SetEnvironmentVariable(LPCWSTR name, LPCWSTR value);
    // Late-bound: RegDeleteKeyExW, else RegDeleteKey with key and subkey.
    virtual LSTATUS RegDeleteKeyEx(HKEY key, LPCWSTR subKey, REGSAM sam, DWORD reserved);
    // Late-bound: FALSE (old value untouched) when the system lacks them.
    virtual BOOL Wow64DisableWow64FsRedirection(PVOID* oldValue);
    virtual BOOL Wow64RevertWow64FsRedirection(PVOID oldValue);
    // Late-bound: GetSystemInfo when the system lacks it.
    virtual void GetNativeSystemInfo(LPSYSTEM_INFO info);
};

class Layer9x : public LayerNT {
public:
    void OutputDebugString(LPCWSTR text) override;
    LSTATUS RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam,
                         PHKEY result) override;
    LSTATUS RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                           REGSAM sam, LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                           LPDWORD disposition) override;
    LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                         LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWrite) override;
    LSTATUS RegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                         LPDWORD type, LPBYTE data, LPDWORD dataSize) override;
    LSTATUS RegDeleteKey(HKEY key, LPCWSTR subKey) override;
    LSTATUS RegSetValueEx(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                          DWORD size) override;
    LSTATUS RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size) override;
    LSTATUS RegDeleteValue(HKEY key, LPCWSTR name) override;
    DWORD ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size) override;
    HMODULE LoadLibrary(LPCWSTR name) override;
    HMODULE LoadLibraryEx(LPCWSTR name, HANDLE file, DWORD flags) override;
    BOOL GetUserName(LPWSTR buffer, LPDWORD size) override;
    DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) override;
    int GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR data, int size) override;
    int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR text,
                      int size) override;
    int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR text,
                      int size) override;
    DWORD GetEnvironmentVariable(LPCWSTR name, LPWSTR buffer, DWORD size) override;
    BOOL SetEnvironmentVariable(LPCWSTR name, LPCWSTR value) override;
};

// The one layer object of the process (made on first use).
LayerNT* CurrentLayer();

// System functions that not every Windows version has, looked up once with
// GetProcAddress on the handle GetModuleHandleA gives for their module
// (modules are not loaded for this); null when absent.
struct LateBoundFunctions {
    // "advapi32"
    FARPROC CredDeleteW, CredEnumerateW, CredFree, CredMarshalCredentialW, CredReadW,
        CredUnmarshalCredentialW, CredWriteW;
    LSTATUS(WINAPI* RegDeleteKeyExW)(HKEY, LPCWSTR, REGSAM, DWORD);
    // "version"
    FARPROC GetFileVersionInfoW, GetFileVersionInfoSizeW, VerQueryValueW;
    // "kernel32"
    void(WINAPI* GetNativeSystemInfo)(LPSYSTEM_INFO);
    FARPROC Module32First, Module32FirstW, Process32First, Process32FirstW, Process32Next,
        Process32NextW;
    BOOL(WINAPI* Wow64DisableWow64FsRedirection)(PVOID*);
    BOOL(WINAPI* Wow64RevertWow64FsRedirection)(PVOID);
    // "shell32"
    FARPROC SHGetFileInfoW, SHGetPathFromIDListW, Shell_NotifyIconW;
};
const LateBoundFunctions& LateBound();

}  // namespace Windows
