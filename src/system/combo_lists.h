// Fills the option combo boxes with the fixed lists.
#pragma once

#include <string>

namespace Gtk {
class ComboBoxText;
}

namespace kw52 {

// Appends every resolution ("800*600" …) to the box (without clearing it
// first) and shows `prompt` in its entry.
void FillResolutionList(Gtk::ComboBoxText& box, const std::string& prompt);
// The same with the delay list ("0秒" … "10分").
void FillDelayList(Gtk::ComboBoxText& box, const std::string& prompt);

}  // namespace kw52
