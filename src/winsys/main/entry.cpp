// Placeholder program entry (the machine area completes it).
#include "winsys/base.h"

int main() { return 0; }
