// The folder dialog of shell32 (SHBrowseForFolderW), answered from the
// tests' script.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "internal/fault.h"
#include "internal/hooks.h"
#include "internal/modules.h"
#include "winsys/file.h"
#include "winsys/shell.h"
#include "winsys/testing_ui.h"

namespace winsys {
namespace {

struct BrowseState {
    std::mutex lock;
    std::deque<testing::BrowseForFolderAnswer> answers;
    std::vector<testing::BrowseForFolderRequest> requests;
};

BrowseState& State() {
    static auto* s = new BrowseState;
    return *s;
}

void Reset() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.answers.clear();
    s.requests.clear();
}

const bool g_registered = [] {
    AddResetHook(&Reset);
    RegisterExport("shell32.dll", "SHBrowseForFolderW",
                   reinterpret_cast<void*>(&SHBrowseForFolderW));
    return true;
}();

testing::BrowseForFolderAnswer NextAnswer() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.answers.empty()) return {true, {}};
    testing::BrowseForFolderAnswer answer = s.answers.front();
    s.answers.pop_front();
    return answer;
}

void Record(const testing::BrowseForFolderRequest& request) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.requests.push_back(request);
}

// The list of the answer when the dialog could return it.
PIDLIST_ABSOLUTE Pick(const std::u16string& path, UINT flags) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!folder && (!(flags & BIF_BROWSEINCLUDEFILES) || (flags & BIF_RETURNONLYFSDIRS)))
        return nullptr;
    return ILCreateFromPathW(path.c_str());
}

// The last component of the picked path; a drive root keeps its "\".
std::u16string DisplayName(const std::u16string& path) {
    std::u16string p = path;
    while (p.size() > 3 && (p.back() == u'\\' || p.back() == u'/')) p.pop_back();
    if (p.size() <= 3) return p;
    const auto slash = p.find_last_of(u"\\/");
    return slash == std::u16string::npos ? p : p.substr(slash + 1);
}

}  // namespace

namespace testing {

void ScriptBrowseForFolderAnswers(const std::vector<BrowseForFolderAnswer>& answers) {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.answers.assign(answers.begin(), answers.end());
}

std::vector<BrowseForFolderRequest> BrowseForFolderRequests() {
    auto& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    return s.requests;
}

}  // namespace testing
}  // namespace winsys

PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderW(LPBROWSEINFOW lpbi) {
    (void)winsys::g_registered;
    WINSYS_FAIL_POINT("SHBrowseForFolderW", nullptr);
    if (!lpbi) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    winsys::testing::BrowseForFolderRequest request;
    request.owner = lpbi->hwndOwner;
    request.title = lpbi->lpszTitle ? winsys::Utf16ToUtf8Lossy(lpbi->lpszTitle) : "";
    request.flags = lpbi->ulFlags;
    if (lpbi->lpfn) lpbi->lpfn(nullptr, BFFM_INITIALIZED, 0, lpbi->lParam);
    const winsys::testing::BrowseForFolderAnswer answer = winsys::NextAnswer();
    PIDLIST_ABSOLUTE picked = answer.cancel ? nullptr : winsys::Pick(answer.path, lpbi->ulFlags);
    if (picked) {
        if (lpbi->lpfn)
            lpbi->lpfn(nullptr, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(picked), lpbi->lParam);
        if (lpbi->pszDisplayName) {
            const std::u16string name = winsys::DisplayName(answer.path).substr(0, MAX_PATH - 1);
            name.copy(lpbi->pszDisplayName, name.size());
            lpbi->pszDisplayName[name.size()] = u'\0';
        }
    }
    request.picked = picked != nullptr;
    winsys::Record(request);
    return picked;
}
