// The process-wide change-notification service of the Windows directories.
//
// A directory registers its change handle (FindFirstChangeNotification)
// with a sink and gets a cookie; the registration keeps a copy of the
// directory (OpenWin32Dir("."), on the registering thread), so that the
// workers never touch the registering directory itself. Worker threads wait
// on the handles, 63 to a bucket; when a directory changes, the worker opens
// it again from that copy and hands the new directory, which carries the
// same cookie, to the sink's OnChange on the worker thread. The registration then
// stays silent until RenewChangeNotification(cookie), usually called by the
// sink through RenewNotification of the directory it got.
//
// A change that cannot be delivered (the directory cannot be opened again,
// or the wait itself failed) reaches the sink as OnChange(nullptr); the
// registration then stays silent until it is renewed, as after a delivery.
#pragma once

#include <cstdint>

#include "winsys/base.h"

class win32_dir;
class change_sink;

// cookie 0 with handle, directory and sink: registers; returns the new
// cookie, or 0 (the handle is closed) when no room could be allocated or
// the directory could not be copied.
// cookie set, no handle, directory and sink: replaces the registration's
// copy of the directory (kept when no copy can be made) and its sink;
// returns the cookie, or 0 for a free slot.
// cookie set otherwise: drops one use of the registration (a given handle
// is closed too); returns 0.
// cookie 0 without all three: registers nothing, closes a given handle,
// returns 0. A cookie beyond the last bucket changes nothing (a given
// handle is closed) and returns 0.
std::uint32_t SetChangeNotification(std::uint32_t cookie, HANDLE handle, win32_dir* dir,
                                    change_sink* sink);

// Re-arms a registration after a reported change; nothing for cookie 0, an
// unknown cookie, a free or closed registration, or one still armed.
void RenewChangeNotification(std::uint32_t cookie);

// The cookie a Windows directory holds (its registration, 0 for none).
std::uint32_t GetNotificationCookie(win32_dir* dir);
void SetNotificationCookie(win32_dir* dir, std::uint32_t cookie);

// A directory's own registration. Its cookie is read and written only under
// the service's lock, in one step with the registration it names, so that a
// sink may give up its owner's registration from the notification thread
// while the owner's thread registers, renews or gives it up: no step acts on
// a cookie that another has freed (and someone else may hold again). The
// lock is never held while a sink runs.
//
// Registers `dir` with `sink` (its change handle made by OpenNotification
// under the lock), or replaces the sink of the registration it holds.
// Returns the directory's cookie, 0 when it holds none: `noHandle` tells
// that OpenNotification failed (and recorded why), otherwise no room or no
// copy of the directory could be had.
std::uint32_t RegisterChangeNotification(win32_dir* dir, change_sink* sink, bool& noHandle);
// Gives up the directory's registration, if any.
void GiveUpChangeNotification(win32_dir* dir);
// Re-arms the directory's registration, if any.
void RenewDirChangeNotification(win32_dir* dir);
// Whether the calling thread is one of the service's workers (where sinks
// run).
bool OnChangeNotificationThread();
