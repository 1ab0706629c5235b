#pragma once
// The environment a program of the product may carry while the privileged service trusts it.
//
// A signed image vouches only for code that the image itself loads: the loader (LD_*), Qt's and
// GTK's plug-in and module searches, the C library's converters (GCONV_PATH), the web engine's
// switches and the like all let the account that started the program choose more of its code.
// So the names are an allow-list: what is not on it is refused, whatever new variable a library
// learns to read. The tree's test builds also allow the names their runs set (sanitizer options,
// Qt's offscreen and software drawing, the web engine's switch for GPU-less servers).

#include <string>
#include <sys/types.h>

namespace oslayer {

// Whether the name is one of the locale's categories (LC_ALL, LC_CTYPE, ... LC_IDENTIFICATION),
// each listed by name: no other LC_ name passes.
bool IsLocaleCategoryName(const std::string& name);

// Whether a variable of this name may be in a trusted program's environment.
bool IsCallerEnvironmentNameAllowed(const std::string& name);

// Whether root's copy of a product program keeps a variable of this name: the names above less
// every one that steers Qt, the web engine, the session bus or the desktop's folders, which a
// process of root takes from nobody.
bool IsRootEnvironmentNameAllowed(const std::string& name);

// The whole environment of a system tool that a program of the product starts (a symbol look-up,
// root's own when root looks up symbols): the search path fixed to the system's folders and the
// caller's language (LANG, LANGUAGE, LC_*, a value naming no file), as a block for
// CreateProcessW with CREATE_UNICODE_ENVIRONMENT. Nothing else of the caller's reaches the tool.
std::u16string SystemToolEnvironment();

// The first name in the process's starting environment (/proc/<pid>/environ, which is what the
// loader and every library saw, whatever the program removed since) that is not allowed;
// "(unreadable)" when the environment cannot be read, empty when every name is allowed.
std::string FirstRefusedEnvironmentName(pid_t pid);

// Done by every program of the product first thing in main (ProtectOwnProcess), before Qt or any library reads
// its environment: every variable that is not allowed (at effective uid 0: that root's copy does
// not keep, whatever the switches) is removed, and when there was any the
// program runs itself again (execve of its own image with the same arguments), so that its
// starting environment, which the service judges, is clean too. Returns when nothing had to go
// or the new start failed (the variables are then removed from this process's view only).
void ClearRefusedEnvironment(char** argv);

// What every program of the product does first in main: clears its environment as above and
// makes itself non-dumpable (ProcessImage.h), before Qt or any library of the product starts.
void ProtectOwnProcess(char** argv);

} // namespace oslayer
