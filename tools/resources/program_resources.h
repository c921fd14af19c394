// The program's compiled resources (a .res file): its dialog templates,
// icon and images, for winsys::RegisterProgramResources.
#pragma once

#include <cstddef>

const unsigned char* ProgramResourceBytes();
std::size_t ProgramResourceSize();
