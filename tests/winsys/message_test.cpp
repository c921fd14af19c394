/*
 * Checks how FormatMessage finds a text, fills in its inserts and hands it back, in the wide and
 * the ANSI form. Most wide calls go through one helper that lets the function allocate the buffer,
 * copies the result into a string and frees it, and two thin wrappers choose the system table or a
 * pattern as the source. A failed call comes back from the helper as the marker `<failed>`, with
 * the last error on request. The tests on buffer sizes and on the ANSI form call the API directly,
 * because there the buffer itself is the subject.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "winsys/windows.h"

namespace {

// FormatMessageW into an allocated buffer; `error` gets the last error.
std::u16string Format(DWORD flags, LPCVOID source, DWORD id, DWORD lang = 0,
                      va_list* args = nullptr, DWORD* error = nullptr) {
    LPWSTR buffer = reinterpret_cast<LPWSTR>(1);  // must be cleared on failure
    // Cleared so that the code read after the call can only come from it.
    SetLastError(0);
    // With ALLOCATE_BUFFER the function stores a pointer through this argument, so the address of
    // `buffer` is passed, cast to the type of a plain text buffer.
    DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, source, id, lang,
                             reinterpret_cast<LPWSTR>(&buffer), 0, args);
    // Read at once, before the checks or LocalFree can change it.
    if (error) *error = GetLastError();
    if (n == 0) {
        EXPECT_EQ(buffer, nullptr);
        return u"<failed>";
    }
    EXPECT_NE(buffer, nullptr);
    // `n` leaves out the terminator, so the text is the first n characters and buffer[n] must be
    // the zero.
    std::u16string text(buffer, n);
    EXPECT_EQ(buffer[n], u'\0');
    // The buffer belongs to the caller and comes from the local heap. The text was copied before,
    // so it outlives this.
    LocalFree(buffer);
    return text;
}

// IGNORE_INSERTS is needed because some system texts hold inserts, such as the %1 of code 193, and
// no arguments are passed here.
std::u16string System(DWORD id, DWORD lang = 0, DWORD* error = nullptr) {
    return Format(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, id, lang,
                  nullptr, error);
}

// The arguments are not checked by the compiler. Each must have the type its insert reads: a
// char16_t string for a bare %1, an int for !d!, a 64-bit value for !I64u!.
std::u16string FromString(const char16_t* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    std::u16string text = Format(FORMAT_MESSAGE_FROM_STRING, pattern, 0, 0, &args);
    va_end(args);
    return text;
}

TEST(FormatMessage, SystemTexts) {
    struct Case {
        DWORD code;
        const char16_t* text;
    } cases[] = {
        {0, u"The operation completed successfully.\r\n"},
        {2, u"The system cannot find the file specified.\r\n"},
        {5, u"Access is denied.\r\n"},
        {87, u"The parameter is incorrect.\r\n"},
        {122, u"The data area passed to a system call is too small.\r\n"},
        {1060, u"The specified service does not exist as an installed service.\r\n"},
        {1376, u"The specified local group does not exist.\r\n"},
        {1722, u"The RPC server is unavailable.\r\n"},
        {2220, u"The group name could not be found.\r\n"},
        {1603, u"Fatal error during installation.\r\n"},
        // The Windows Installer results that the result handlers show.
        {1602, u"User cancelled installation.\r\n"},
        {1618,
         u"Another installation is already in progress. Complete that installation before "
         u"proceeding with this install.\r\n"},
        {1638,
         u"Another version of this product is already installed. Installation of this version "
         u"cannot continue. To configure or remove the existing version of this product, use "
         u"Add/Remove Programs on the Control Panel.\r\n"},
        {3010,
         u"The requested operation is successful. Changes will not be effective until the "
         u"system is rebooted.\r\n"},
        {10035, u"A non-blocking socket operation could not be completed immediately.\r\n"},
        {0x80070005, u"Access is denied.\r\n"},  // FACILITY_WIN32 HRESULTs
        {0x800706BA, u"The RPC server is unavailable.\r\n"},
        {0x80004005, u"Unspecified error\r\n"},
        {193, u"%1 is not a valid Win32 application.\r\n"},  // inserts ignored
    };
    // The code is printed on failure, since the two texts alone don't always tell the row: 5 and
    // 0x80070005 share one.
    for (const Case& c : cases) EXPECT_EQ(System(c.code), c.text) << c.code;
    // Every code the system quotes has a text.
    for (DWORD code :
         {3u,    8u,    31u,   53u,   109u,  127u,  183u,        232u,       234u,  259u,
          267u,  995u,  997u,  1008u, 1053u, 1056u, 1300u,       1326u,      1332u, 1388u,
          1601u, 1654u, 1788u, 2221u, 2453u, 3010u, 0x800706D9u, 0x80070424u})
        EXPECT_NE(System(code), u"<failed>") << code;
}

TEST(FormatMessage, LanguagesAndUnknownCodes) {
    // Neutral, user default, system default, US English and neutral English all lead to the
    // English text.
    for (DWORD lang : {0x0000u, 0x0400u, 0x0800u, 0x0409u, 0x0009u})
        EXPECT_EQ(System(5, lang), u"Access is denied.\r\n") << lang;
    DWORD error = 0;
    // German has no text here. The code itself is known, so the error speaks of the language and
    // not, as for the unknown code below, of the message.
    EXPECT_EQ(System(5, 0x0407, &error), u"<failed>");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
    EXPECT_EQ(System(0x12345678, 0, &error), u"<failed>");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // Nothing is written into a caller's buffer for an unknown code.
    WCHAR buf[8] = {u'#'};
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345678, 0, buf, 8, nullptr),
              0u);
    EXPECT_EQ(buf[0], u'#');
    // No source at all.
    SetLastError(0);
    // Code 5 has a system text, but no flag names a source to search, so this is a wrong parameter
    // and not an unknown message.
    EXPECT_EQ(FormatMessageW(0, nullptr, 5, 0, buf, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(FormatMessage, CallersBufferSizeRule) {
    const std::u16string text = u"Access is denied.\r\n";  // 19 characters
    WCHAR buf[32];
    // The size counts the terminator: 19 characters need room for 20.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf, 20, nullptr), 19u);
    EXPECT_EQ(std::u16string(buf), text);
    SetLastError(0);
    // One character short fails as a whole. The text is not cut to fit.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf, 19, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // With ALLOCATE_BUFFER, nSize is the least to allocate.
    LPWSTR big = nullptr;
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                             5, 0, reinterpret_cast<LPWSTR>(&big), 100, nullptr),
              19u);
    ASSERT_NE(big, nullptr);
    // LocalSize counts bytes, so the 100 characters asked for are at least 200 bytes, although the
    // text uses only 19 characters.
    EXPECT_GE(LocalSize(big), 100 * sizeof(WCHAR));
    LocalFree(big);
}

TEST(FormatMessage, AnsiForm) {
    LPSTR buffer = nullptr;
    // In this form the result counts chars, and the allocated buffer is again the caller's to
    // free.
    DWORD n = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, 1326, LANG_SYSTEM_DEFAULT, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::string(buffer, n), "The user name or password is incorrect.\r\n");
    LocalFree(buffer);
    char small[8];
    SetLastError(0);
    // Eight chars can't hold the 19 of the text, so the size rule is the same as in the wide form.
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, small, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // "%1!s!" is a narrow string in the ANSI form, a wide one with !S!.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("caf\xE9"), reinterpret_cast<DWORD_PTR>(u"x")};
    char out[32];
    n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "<%1><%2!S!>", 0,
                       0, out, 32, reinterpret_cast<va_list*>(args));
    EXPECT_EQ(std::string(out, n), "<caf\xE9><x>");
}

TEST(FormatMessage, InsertsAndEscapes) {
    EXPECT_EQ(FromString(u"%1 and %2", u"one", u"two"), u"one and two");
    EXPECT_EQ(FromString(u"%2-%1", u"a", u"b"), u"b-a");
    EXPECT_EQ(FromString(u"[%1!d!] [%2!u!] [%3!x!] [%4!04X!]", -5, 7u, 255u, 0xABu),
              u"[-5] [7] [ff] [00AB]");
    // The width pads as in printf: "ab" in 5 gets three spaces in front, and the minus sign puts
    // the padding after the text.
    EXPECT_EQ(FromString(u"%1!5s!|%2!-4s!|", u"ab", u"c"), u"   ab|c   |");
    EXPECT_EQ(FromString(u"%1!hs!", "narrow"), u"narrow");
    EXPECT_EQ(FromString(u"%1!I64u!", 12345678901234ull), u"12345678901234");
    EXPECT_EQ(FromString(u"%1!*d!", 4, 42), u"  42");  // the width takes an insert of its own
    // A percent sign before a character without a meaning of its own just gives that character, so
    // `%.` and `%!` become `.` and `!`.
    EXPECT_EQ(FromString(u"100%% sure%.%!"), u"100% sure.!");
    EXPECT_EQ(FromString(u"a%nb%tc"), u"a\r\nb\tc");
    // `%0` ends the message there, without a line break.
    EXPECT_EQ(FromString(u"cut here%0 not this"), u"cut here");
    // The number after % goes up to 99: "%123" is insert 12 and a '3'.
    DWORD_PTR many[12] = {};
    // Inserts count from 1 and the array from 0, so insert 12 is element 11. The others stay zero
    // because the pattern doesn't use them.
    many[11] = reinterpret_cast<DWORD_PTR>(u"twelve");
    EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, u"%123", 0, 0,
                     reinterpret_cast<va_list*>(many)),
              u"twelve3");
    // The argument array form.
    DWORD_PTR array[] = {reinterpret_cast<DWORD_PTR>(u"svc"), 1056};
    // A string insert is passed as a pointer and a number as its value, which is why 1056 stands
    // in the array as it is.
    EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                     u"Service %1 failed: %2!lu!.", 0, 0, reinterpret_cast<va_list*>(array)),
              u"Service svc failed: 1056.");
    // Inserts without arguments fail instead of reading garbage.
    DWORD error = 0;
    // Null arguments are noticed before %1 is looked up.
    EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_STRING, u"%1", 0, 0, nullptr, &error), u"<failed>");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // IGNORE_INSERTS keeps them as written.
    EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, u"%1 %2!d! x", 0),
              u"%1 %2!d! x");
}

// The width is the low byte of the flags. In the last case it is 10: "aaaa bbbb" takes 9
// characters and " cccc" would make 14, so the line breaks there.
TEST(FormatMessage, LineWidth) {
    // MAX_WIDTH_MASK: regular line breaks become spaces, %n stays.
    EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, 5),
              u"Access is denied. ");
    EXPECT_EQ(
        Format(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_MAX_WIDTH_MASK, u"one\r\ntwo%nthree", 0),
        u"one two\r\nthree");
    // A width wraps at spaces.
    EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_STRING | 10, u"aaaa bbbb cccc dddd", 0),
              u"aaaa bbbb\r\ncccc dddd");
}

TEST(FormatMessage, NtStatusThroughNtdll) {
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    ASSERT_NE(ntdll, nullptr);
    // With both flags the module's table is searched first and the system's after it.
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE;
    // A two-line text.
    EXPECT_EQ(Format(flags, ntdll, 0xC0000022, LANG_SYSTEM_DEFAULT),
              u"{Access Denied}\r\nA process has requested access to an object, but has not been "
              u"granted those access rights.\r\n");
    EXPECT_EQ(Format(flags, ntdll, 0xC0000034), u"Object Name not found.\r\n");
    // ntdll's texts hold printf-style "%hs", which is no insert: "%h" is
    // an escape for 'h', as the system shows it.
    EXPECT_EQ(Format(flags, ntdll, 0xC000000F),
              u"{File Not Found}\r\nThe file hs does not exist.\r\n");
    DWORD error = 0;
    // Not in ntdll's table: the system table is searched next.
    EXPECT_EQ(Format(flags, ntdll, 5), u"Access is denied.\r\n");
    // Without FROM_SYSTEM an unknown code is not found.
    EXPECT_EQ(Format(FORMAT_MESSAGE_FROM_HMODULE, ntdll, 0xC0FFEE00, 0, nullptr, &error),
              u"<failed>");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    // The system table itself has no NTSTATUS texts.
    EXPECT_EQ(System(0xC0000022, 0, &error), u"<failed>");
}

}  // namespace
