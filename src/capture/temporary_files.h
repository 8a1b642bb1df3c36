// The temporary files that image writers have open, so that a process
// ended by a signal (or by losing its display) can remove them first.
#pragma once

#include <string>

namespace kw52 {

// A writer's temporary file came into being / went (renamed or removed).
// Paths longer than PATH_MAX are not tracked.
void RegisterTemporaryFile(const std::string& path);
void ForgetTemporaryFile(const std::string& path);

// From now on RemoveTemporaryFilesNow also removes the files (not the
// folders) of `folder` whose names begin with `prefix`: the program's work
// folder and its "~" files, which its exit removes too. The folder is held
// open for it; false when it cannot be opened.
bool RemoveFolderFilesWithTemporaries(const std::string& folder, char prefix);

// Removes every registered temporary file, and the folder's files above.
// Safe to call from a signal handler (only system calls and atomics) on any
// thread.
void RemoveTemporaryFilesNow();

}  // namespace kw52
