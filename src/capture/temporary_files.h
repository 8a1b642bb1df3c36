// The temporary files that image writers have open, so that a process
// ended by a signal (or by losing its display) can remove them first.
#pragma once

#include <string>

namespace kw52 {

// A writer's temporary file came into being / went (renamed or removed).
// Paths longer than PATH_MAX are not tracked.
void RegisterTemporaryFile(const std::string& path);
void ForgetTemporaryFile(const std::string& path);

// Removes every registered temporary file. Safe to call from a signal
// handler (only unlink and atomics) on any thread.
void RemoveTemporaryFilesNow();

}  // namespace kw52
