// The intake of firmware update packages dropped into the inbox ("/INBOX").
//
// The web and REST firmware upload and the download from a file server write a package into the
// inbox; the process frame empties the inbox once at start and then calls ProcessInboxFile at
// every wake-up of its inbox watch. Every regular file whose name does not begin with "." is taken
// as a package (a bzip2-compressed tar archive), whatever its name: the name is never handed to a
// shell, and no part of it is ever read as a command or an option. Writers drop a file under a
// dot-name and rename it in, so a file still being written is never taken.
//
// A package is moved to "/tmp/", unpacked into "/tmp/update" and installed into "/UPDATE" by
// UtilsMod::Update, which lists and checks the archive's members before it writes anything. A
// package that fails removes only itself; the intake then looks at the inbox again for the next
// one, so one bad file never costs a good one dropped beside it. The firmware web log, which the
// upload left at "received, checking", ends with the restart once a package is installed, or with
// the reason it was refused.
//
// Every path is a board path (BoardRoot.h). Both functions run on the frame's thread only; no
// lock.
#pragma once

#include <string>

namespace UtilsZXB {

class FwBaseContext;

// Removes every entry of the directory that is not a directory and whose name does not begin with
// "."; sub-directories and dot-names stay. Failures are ignored: what stays is taken, or removed,
// at a later call. Called at start, it also removes what an intake or an upload of an earlier run
// left: the folders "/tmp/inbox.XXXXXX" a package was moved into, the work directory
// "/tmp/update" with its listing files, and the staging directory of the web uploads.
void EmptyInbox(const std::string& dir);

// Takes the packages of the inbox one after the other until one is installed or none is left.
// Calls the context's OnStartUpgrade for each package found and its OnStopUpgrade for each one
// that was not installed. Returns false once a package was installed (the frame's stop request
// CheckAppStop has then been made: the process must stop), true otherwise.
bool ProcessInboxFile(const std::string& dir, const std::string& appName, FwBaseContext& context);

} // namespace UtilsZXB
