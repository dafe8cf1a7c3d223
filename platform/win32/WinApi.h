#pragma once

// The Windows interfaces for the files of this folder, without the parts we never use. Some of the
// system's function names are macros that would rename functions of ours declared with the same
// name (ovt::platform::DeleteFile), so those macros go.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef DeleteFile
