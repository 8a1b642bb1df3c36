// Style sheets of the program's windows, given to the whole screen.
#pragma once

namespace kw52 {

// Adds `sheet` (CSS text with a lifetime of the program, such as a string
// literal) to the default screen the first time it is passed; a window
// opened again asks again and nothing more happens.
void AddScreenStyleOnce(const char* sheet);

}  // namespace kw52
