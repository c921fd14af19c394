// The reports of the GLib-based libraries (libmsi, libgsf) go to the
// debugger output, never to the program's standard error: the callers get
// the result codes alone, as from the platform's own libraries.
#pragma once

namespace winsys {

// Installs the log handlers once; call before the first use of libmsi or
// libgsf.
void RouteGlibReportsToDebugger();

}  // namespace winsys
