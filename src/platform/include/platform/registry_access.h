// Windows::Registry: a handle-free object bound to one predefined root key
// and one registry view. Every operation opens the key it needs through the
// API layer, does one registry call and closes the key again.
#pragma once

#include <string>

#include "winsys/windows.h"

namespace Windows {

class Registry {
public:
    // `view`: 0 no view flag, 1 and 2 the 64-bit view, 3 the 32-bit view
    // (both only on Windows 5.1 and later).
    Registry(HKEY root, unsigned view);
    void Reset(HKEY root, unsigned view);

    HKEY Root() const { return root_; }
    REGSAM ViewFlags() const { return viewFlags_; }
    std::u16string MakeFullPath(const std::u16string& path) const;

    bool OpenKey(const std::u16string& path, DWORD options, bool readOnly,
                 LONG* windowsError) const;
    bool CreateKey(const std::u16string& path, DWORD options, LPSECURITY_ATTRIBUTES attributes,
                   LONG* windowsError) const;
    bool DeleteKey(const std::u16string& path, bool* notFound = nullptr) const;
    bool DeleteValue(const std::u16string& path, const std::u16string& name,
                     bool* notFound = nullptr) const;
    bool EnumKey(const std::u16string& path, DWORD index, std::u16string* name) const;
    bool EnumValue(const std::u16string& path, DWORD index, std::u16string* name,
                   DWORD* type = nullptr, DWORD* dataSize = nullptr) const;
    bool QueryValueInfo(const std::u16string& path, const std::u16string& name, DWORD* size,
                        DWORD* type = nullptr, bool* notFound = nullptr) const;
    bool ValueExists(const std::u16string& path, const std::u16string& name,
                     DWORD* type = nullptr) const;
    bool QueryValue(const std::u16string& path, const std::u16string& name, void* buffer,
                    DWORD size, DWORD* type) const;
    DWORD GetBinaryValue(const std::u16string& path, const std::u16string& name, void* buffer,
                         DWORD size) const;
    std::u16string GetStringValue(const std::u16string& path, const std::u16string& name,
                                  const std::u16string& defaultValue) const;
    std::u16string GetExpandedStringValue(const std::u16string& path, const std::u16string& name,
                                          const std::u16string& defaultValue) const;
    DWORD GetDwordValue(const std::u16string& path, const std::u16string& name,
                        DWORD defaultValue) const;
    bool SetValue(const std::u16string& path, const std::u16string& name, const void* data,
                  DWORD size, DWORD type) const;
    bool SetStringValue(const std::u16string& path, const std::u16string& name,
                        const std::u16string& text, DWORD type) const;
    bool SetDwordValue(const std::u16string& path, const std::u16string& name, DWORD value) const;

private:
    // Opens the full path with `access` plus the view flags.
    LONG Open(const std::u16string& path, REGSAM access, HKEY* key) const;
    std::u16string ReadString(const std::u16string& path, const std::u16string& name,
                              const std::u16string& defaultValue, DWORD* type) const;

    std::u16string basePath_;
    HKEY root_ = nullptr;
    REGSAM viewFlags_ = 0;
};

// Plain deletion in the view of `access` where the system can do it.
LSTATUS DeleteRegistryKey(HKEY parent, const WCHAR* path, REGSAM access);
// Deletion of a key tree that the caller may not delete as it stands:
// takes ownership, grants the current user full access, deletes the
// subkeys the same way and then the key. When the key still cannot be
// deleted its original owner and DACL are put back.
LSTATUS DeleteRegistryKeyForced(HKEY parent, const WCHAR* path, REGSAM access);

}  // namespace Windows
