// Opening web pages and folders with the logged-on user's own rights: the
// shell's explorer.exe, started with the target, hands it to the user's
// running shell. A folder's new window is then looked up by its title and
// brought to the front, for a bounded time.
#pragma once

#include <string>

namespace TolvInstaller {

// The window search: tries, each after a sleep of this many milliseconds.
constexpr int kWindowSearchTries = 500;
constexpr int kWindowSearchPauseMs = 10;

// Starts explorer.exe from the Windows folder with the target (trailing
// backslashes dropped) as its one quoted argument and does not wait for
// it; for a target that is not an "http" address, then brings the folder's
// window to the front. Returns 0; raises Common::Error when the Windows
// folder cannot be found or the process cannot be started.
int ExecuteUnelevated(const std::u16string& target);

// The text between the last two backslashes of the path; empty with fewer
// than two.
std::u16string GetWindowTitleFromPath(const std::u16string& path);

// Looks for a top-level window titled as the path's folder and brings it
// to the front: at most kWindowSearchTries tries, then gives up and logs.
// True when it was found.
bool BringExplorerWindowToFront(const std::u16string& target);

}  // namespace TolvInstaller
