// Everything a program of the system includes to reach "Windows".
#pragma once

#include "winsys/base.h"
#include "winsys/winerror.h"
