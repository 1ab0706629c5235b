#pragma once
// The service program's entry and the helpers it uses before it runs a role.

#include <QString>

// The whole program: prepares the process, reads the switches, starts the log, runs the role and
// returns the exit code (1 success, 0 failure or nothing done, or the error of a dispatcher that
// could not start).
int runServiceProgram(int argc, char** argv);

// Starts the service log under the machine's application-data folder for the base name that the
// switches choose, and writes the command line to it. Without a folder that only root can change
// the program runs without a log file.
void startServiceLog(int argc, char** argv);

// Replaces a folder's DACL by the one the SDDL text describes (protected: nothing inherited).
bool setFolderACL(QString folder, const char* sddl);

// True when the process runs in the visible, interactive window station.
bool isVisibleWindowStation();

// The log folder's DACL text, blanks as the program has always written it.
extern const char kServiceLogFolderSddl[];

// Makes (or checks) `folder` and its parents up to `base` as root's folders that no other account
// can change: real folders, not links, not writable by group or others. False otherwise.
bool prepareTrustedFolder(const QString& base, const QString& relative);
