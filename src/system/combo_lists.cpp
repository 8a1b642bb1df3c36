/*
 * Fills the option combo boxes from the fixed comma-separated lists.
 */
#include "system/combo_lists.h"

#include <gtkmm/comboboxtext.h>
#include <gtkmm/entry.h>

#include "system/system_helpers.h"

namespace kw52 {

namespace {
void Fill(Gtk::ComboBoxText& box, const char* list, const std::string& prompt) {
    for (const auto& entry : SplitList(list)) box.append(entry);
    // get_entry is null for a box without an entry; such a box gets the items but no prompt.
    if (auto* entry = box.get_entry()) entry->set_text(prompt);
}
}  // namespace

void FillResolutionList(Gtk::ComboBoxText& box, const std::string& prompt) { Fill(box, kResolutionList, prompt); }
void FillDelayList(Gtk::ComboBoxText& box, const std::string& prompt) { Fill(box, kDelayList, prompt); }

}  // namespace kw52
