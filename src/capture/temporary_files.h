// The temporary files that image writers have open, so that a process
// ended by a signal (or by losing its display) can remove them first.
#pragma once

#include <string>

namespace kw52 {

// A writer's temporary file came into being / went (renamed or removed).
// Paths longer than PATH_MAX are not tracked; kMaxTemporaryFiles at once
// are (each page being written has at most two: its picture and a
// thumbnail or a second encoding, and a run has at most 64 pages at once).
inline constexpr int kMaxTemporaryFiles = 2 * 64 + 16;
void RegisterTemporaryFile(const std::string& path);
void ForgetTemporaryFile(const std::string& path);

// This machine's name as it stands in file names: "/" and "@" made "_".
std::string HostName();

// The name of a new temporary file, with `random` to tell it from others:
// ".kw52-PID-BOOT-RANDOM@HOST.tmp", saying which process of which machine
// (and since which start of it) writes it.
std::string TemporaryFileName(const std::string& random);

// Removes from `folder` the temporary files (as named above) left by
// processes of this machine that no longer run: killed before they could
// remove them. Another machine's files, and those of processes still
// running, are left alone. Done once per folder in a process.
void RemoveLeftTemporaryFiles(const std::string& folder);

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
