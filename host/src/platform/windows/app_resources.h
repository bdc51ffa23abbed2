#pragma once
// Ids of the executables' own resources, shared by their resource script
// (host/app.rc.in) and the code that loads them. Plain macros: the resource
// compiler reads this file too.

// The app icon: the first icon of the executable, which Explorer, the
// Start-menu entry and Apps & features show ("nomlark.exe,0").
#define NOMLARK_APP_ICON 1
