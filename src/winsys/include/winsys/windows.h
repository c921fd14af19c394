// Everything a program of the system includes to reach "Windows".
#pragma once

#include "winsys/base.h"
#include "winsys/com.h"
#include "winsys/crt.h"
#include "winsys/crypt.h"
#include "winsys/dbghelp.h"
#include "winsys/env.h"
#include "winsys/message.h"
#include "winsys/module.h"
#include "winsys/registry.h"
#include "winsys/security.h"
#include "winsys/sync.h"
#include "winsys/systime.h"
#include "winsys/text.h"
#include "winsys/ui.h"
#include "winsys/version.h"
#include "winsys/winerror.h"
