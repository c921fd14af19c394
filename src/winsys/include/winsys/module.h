// Placeholder: filled in by its area.
#pragma once

#include "winsys/base.h"
