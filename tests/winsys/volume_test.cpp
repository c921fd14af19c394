// Volumes and special folders from the machine profile.
#include <cstring>

#include "file_fixture.h"
#include "winsys/windows.h"

TEST(Volume, DrivesTypesAndSpace) {
    const DWORD mask = GetLogicalDrives();
    EXPECT_TRUE(mask & (1u << 2));
    WCHAR strings[64];
    const DWORD n = GetLogicalDriveStringsW(64, strings);
    ASSERT_GE(n, 4u);
    EXPECT_EQ(std::u16string(strings, 3), u"C:\\");
    EXPECT_EQ(GetLogicalDriveStringsW(1, strings), n + 1);
    EXPECT_EQ(GetDriveTypeW(u"C:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(GetDriveTypeW(u"\\\\?\\c:\\"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(GetDriveTypeW(u"C:\\Windows\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    EXPECT_EQ(GetDriveTypeA("Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));

    ULARGE_INTEGER avail{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"\\\\?\\C:\\Windows\\", &avail, &total, &free));
    EXPECT_GT(total.QuadPart, free.QuadPart);
    EXPECT_EQ(avail.QuadPart, free.QuadPart);
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\no\\such\\folder", &avail, &total, &free));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    winsys::testing::FailNextCalls("GetDiskFreeSpaceExW", 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(GetDiskFreeSpaceExW(u"C:\\", &avail, &total, &free));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    DWORD spc = 0, bps = 0, fc = 0, tc = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &spc, &bps, &fc, &tc));
    EXPECT_EQ(bps, 512u);
}

TEST(Volume, InformationAndMountPoints) {
    WCHAR label[32], fs[16];
    DWORD serial = 0, maxComponent = 0, flags = 0;
    ASSERT_TRUE(GetVolumeInformationW(u"C:\\", label, 32, &serial, &maxComponent, &flags, fs, 16));
    EXPECT_EQ(std::u16string(fs), u"NTFS");
    EXPECT_EQ(maxComponent, 255u);
    EXPECT_NE(serial, 0u);
    EXPECT_FALSE(GetVolumeInformationW(u"\\\\?\\C:\\Windows\\", label, 32, nullptr, nullptr,
                                       nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_ROOT));

    WCHAR root[MAX_PATH];
    ASSERT_TRUE(GetVolumePathNameW(u"\\\\?\\C:\\Windows\\System32\\", root, MAX_PATH));
    EXPECT_EQ(std::u16string(root), u"\\\\?\\C:\\");
    ASSERT_TRUE(GetVolumePathNameW(u"c:\\Windows", root, MAX_PATH));
    EXPECT_EQ(std::u16string(root), u"C:\\");
    EXPECT_FALSE(GetVolumePathNameW(u"C:\\Windows", root, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));

    WCHAR volume[64], again[64];
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", volume, 64));
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"c:\\", again, 64));
    EXPECT_EQ(std::u16string(volume), std::u16string(again));  // stable
    EXPECT_EQ(std::u16string(volume).rfind(u"\\\\?\\Volume{", 0), 0u);
    EXPECT_FALSE(GetVolumeNameForVolumeMountPointW(u"C:\\Windows\\", volume, 64));
}

TEST(Shell, SpecialFolders) {
    WCHAR path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\ProgramData");
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\Windows");
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\Windows\\System32");
    // The default profile: a 32-bit process on 64-bit Windows.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\Program Files (x86)");
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path).rfind(u"C:\\Users\\", 0), 0u);
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x77, nullptr, 0, path), E_INVALIDARG);

    // A missing folder is made only with the create flag.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_DONT_VERIFY, nullptr, 0,
                               path),
              S_OK);
    const std::u16string documents = path;
    RemoveDirectoryW(documents.c_str());
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, 0, path),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(
        SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE, nullptr, 0, path),
        S_OK);
    EXPECT_NE(GetFileAttributesW(documents.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, FALSE));

    PWSTR known = nullptr;
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known), S_OK);
    EXPECT_EQ(std::u16string(known), u"C:\\ProgramData");
    CoTaskMemFree(known);
    CoTaskMemFree(nullptr);
}

// Network shares of the profile: \\host\name stands for a folder of a drive.
TEST(Shares, UncPathsReachTheProfileFolder) {
    winsys::testing::LoadProfile(
        "shares:\n  - {host: fileserver, name: backup, folder: 'C:\\shares\\backup'}\n");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\shares", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\shares\\backup", nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    HANDLE h = CreateFileW(u"\\\\FileServer\\Backup\\f.txt", GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(h);
    EXPECT_NE(GetFileAttributesW(u"C:\\shares\\backup\\f.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(u"\\\\?\\UNC\\fileserver\\backup\\f.txt"),
              INVALID_FILE_ATTRIBUTES);
    // ".." stays at the share's folder.
    EXPECT_NE(GetFileAttributesW(u"\\\\fileserver\\backup\\..\\..\\f.txt"),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetDriveTypeW(u"\\\\fileserver\\backup\\"), static_cast<UINT>(DRIVE_REMOTE));
    EXPECT_EQ(GetDriveTypeW(u"\\\\?\\UNC\\fileserver\\backup\\"), static_cast<UINT>(DRIVE_REMOTE));
    EXPECT_EQ(GetFileAttributesW(u"\\\\fileserver\\other\\f.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(GetDriveTypeW(u"\\\\fileserver\\other\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
    DeleteFileW(u"C:\\shares\\backup\\f.txt");
    // A share must name a folder of a drive of the machine.
    EXPECT_THROW(winsys::testing::LoadProfile("shares:\n  - {host: h, name: s, folder: '/etc'}\n"),
                 std::exception);
    winsys::testing::LoadProfile("");
}
