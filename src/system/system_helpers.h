// Small stateless helpers that several windows share.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace kw52 {

// $HOME/KW52, created (one level) when nothing of that name exists; when
// it cannot be created, why (with the errno as the error's code).
Result<std::string> GetWorkPath();

// Whether the work folder can be used; when not, a sentence that names the
// folder and the system's reason. It is made when missing (one level), and
// must be a folder this user can write into. Everything of the program
// lives there (the instance lock included): the program does not start
// without it.
Status CheckWorkFolder();

// Deletes every file whose name begins with "~" in the work folder. Folders
// are left alone; every error is ignored.
void ClearTempFiles();

// Addresses of the engine's own error pages carry the address that was asked
// for after a "#": "res://…#http://x/" gives "http://x/". Other addresses
// come back unchanged.
std::string RealUrl(const std::string& address);

// The fixed option lists, in the order they are offered.
extern const char* const kResolutionList;  // "800*600,1024*768,1280*800,1440*900"
extern const char* const kDelayList;       // "0秒,5秒,…,10分"
std::vector<std::string> SplitList(const std::string& text, char separator = ',');

}  // namespace kw52
