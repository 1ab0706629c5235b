#pragma once
// Window stations (GetProcessWindowStation, GetUserObjectInformationW with UOI_FLAGS), as far as
// a program asks whether it runs interactively. A process that the service control manager
// started (its launch marker, oslayer/ServiceControl.h) runs in a non-visible station; every
// other process in the visible, interactive one.

#include "oslayer/WinError.h"

namespace oslayer {

constexpr int UOI_FLAGS = 1;
constexpr DWORD WSF_VISIBLE = 0x0001;

struct USEROBJECTFLAGS {
    bool fInherit = false;
    bool fReserved = false;
    DWORD dwFlags = 0;
};

struct WindowStationObject;
using HWINSTA = const WindowStationObject*;

// The station of the calling process; never null here.
HWINSTA GetProcessWindowStation();

// Only UOI_FLAGS is known (ERROR_INVALID_PARAMETER otherwise); ERROR_INVALID_HANDLE for a null
// station.
bool GetUserObjectInformationW(HWINSTA object, int index, USEROBJECTFLAGS& flags);

} // namespace oslayer
