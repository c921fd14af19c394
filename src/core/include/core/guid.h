// GUIDs, random bytes and the MD5 digest.
#pragma once

#include <winsys/windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Common {

// Fills `buffer` from the system generator. When it fails: strict gives
// false; otherwise the bytes come from the C library's rand (predictable:
// never use non-strict bytes for secrets).
bool GenerateRandom(void* buffer, std::size_t length, bool strict);
// Random version-4 GUID; kind 0 only. Uses strict random bytes.
bool GenerateGuid(GUID& out, int kind = 0);
std::string GuidToString(const GUID& guid);
bool StringToGuid(const char* text, GUID& out);
bool WStringToGuid(const char16_t* text, GUID& out);
GUID MakeGuid(std::uint32_t w0, std::uint32_t w1, std::uint32_t w2, std::uint32_t w3);

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void Init();
    void Update(const void* data, std::size_t length);
    void Final(unsigned char digest[16]);

private:
    void* ctx_ = nullptr;
};

struct NameById {
    int value;
    const char16_t* name;
};
const char16_t* GetNameById(int value, const NameById* table, std::size_t count,
                            const char16_t* fallback);

}  // namespace Common

namespace Core {
bool IsGuidString(const char* text);
// Strict conversion of outside text; throws Common::Error 0x00E60005.
GUID ToGuid(const char* text);
}  // namespace Core
