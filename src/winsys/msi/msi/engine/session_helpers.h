// Small helpers the phases of an installation share: names, lists,
// numbers, versions and the standard actions' texts.
#pragma once

#include <string>
#include <vector>

namespace winsys::msi::engine {

// Ticks of one registry value, service or registration step; a file moves
// the progress by its size.
inline constexpr long long kStepTicks = 1000;

// ASCII letters upper-cased.
std::u16string Upper(std::u16string s);
// The non-empty items of a list separated by `sep`.
std::vector<std::u16string> SplitList(const std::u16string& s, char16_t sep);
// The host path of `aside`, a name the engine makes by appending to the
// name of `target` (at `host`) to move it out of the way: it lies in the
// same folder, so the folder's spelling need not be looked up again.
std::string AsideHost(const std::string& host, const std::u16string& target,
                      const std::u16string& aside);
// The long name of "short|long", the target of "target:source".
std::u16string LongName(const std::u16string& name);
std::u16string TargetName(const std::u16string& defaultDir);
// A name that stays inside its folder: no separator, no drive, not "..".
bool PlainName(const std::u16string& name);
// An environment variable of the process; empty when unset.
std::u16string Env(const char16_t* name);
std::u16string WithSlash(std::u16string s);
std::u16string Number(long long v);
// Compares dotted versions numerically; missing parts count as 0.
int CompareVersions(const std::u16string& a, const std::u16string& b);
// An attribute of an installed product; empty when it has none.
std::u16string ProductInfo(const std::u16string& product, const char16_t* attribute);

// What a standard action shows: its description and its action data's
// template.
struct StandardAction {
    const char16_t* description;
    const char16_t* templ;
};
StandardAction Describe(const std::u16string& name);

}  // namespace winsys::msi::engine
