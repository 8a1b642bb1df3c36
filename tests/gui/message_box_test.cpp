// Message boxes on a real display: the icon of their kind, and a width that
// leaves room for the whole title.
#include <gtest/gtest.h>
#include <gtkmm/image.h>
#include <gtkmm/messagedialog.h>

#include "platform/message_box.h"
#include "scoped_hooks.h"

namespace kw52 {
namespace {

// Each case shows a real box, inspects it from the shown hook, then answers it so that
// ShowMessageBox returns.
TEST(MessageBox, ShowsTheIconOfItsKindAndIsWideEnoughForItsTitle) {
    const struct {
        MsgIcon icon;
        const char* title;
        const char* iconName;  // nullptr: no icon
    } cases[] = {
        {MsgIcon::Error, "警告", "dialog-error"},
        {MsgIcon::Information, "系统提示", "dialog-information"},
        {MsgIcon::Warning, "确认另存为", "dialog-warning"},
        {MsgIcon::None, "关闭程序", nullptr},
        {MsgIcon::Information, "一个很长很长很长很长很长很长很长很长很长的标题", "dialog-information"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Stays "(none)" unless a visible image widget is found, which matches the nullptr case.
        std::string iconName = "(none)";
        int width = 0, titleWidth = 0;
        test::ScopedConnection seen = SignalMessageBoxShown().connect([&](Gtk::MessageDialog& box) {
            // gtk_message_dialog_get_image is deprecated, so the warning is silenced around the
            // call.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GtkWidget* image = gtk_message_dialog_get_image(box.gobj());
            G_GNUC_END_IGNORE_DEPRECATIONS
            if (image && GTK_IS_IMAGE(image) && gtk_widget_get_visible(image)) {
                const gchar* name = nullptr;
                if (gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_ICON_NAME)
                    gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
                // A visible image not stored by icon name is recorded as "(other)", so that case
                // fails every expected name.
                iconName = name ? name : "(other)";
            }
            width = box.get_allocated_width();
            int h = 0;
            // Measures the title with the dialog's own Pango layout, so it uses the same font as
            // the box.
            box.create_pango_layout(c.title)->get_pixel_size(titleWidth, h);
            // Answering inside the hook closes the box, which lets ShowMessageBox return.
            box.response(Gtk::RESPONSE_OK);
        });
        ShowMessageBox("正文", c.title, c.icon);
        seen.disconnect();
        EXPECT_EQ(iconName, c.iconName ? c.iconName : "(none)");
        EXPECT_GE(width, kMessageBoxMinWidth);
        // The 120-pixel slack leaves room for the window manager's title bar buttons next to the
        // title text.
        EXPECT_GE(width, titleWidth + 120);  // the title and the window manager's buttons
    }
}

}  // namespace
}  // namespace kw52
