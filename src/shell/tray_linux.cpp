// The tray icon as a StatusNotifier indicator. Indicators have a title rather than a tooltip, and
// report no clicks: the menu opens on the hosting panel's own terms, and a middle click
// "activates" one chosen menu item.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "shell/gtk_shell_linux.h"

namespace kavelo::shell {

class Tray {
 public:
  explicit Tray(TraySpec spec) : spec(std::move(spec)) {}
  ~Tray() {
    indicator.reset();
    if (menu) gtk_widget_destroy(menu.get());
  }

  // Const: each menu item's signal holds the address of its entry in spec.menu.
  const TraySpec spec;
  glib::ObjectPtr<AppIndicator> indicator;
  glib::ObjectPtr<GtkWidget> menu;  // sunk: the tray's own until it is destroyed
  std::vector<GtkWidget*> items;    // owned by the menu, in spec.menu's order
};

void TrayDeleter::operator()(Tray* tray) const {
  delete tray;
}

namespace {

// The icon as a file an indicator can name: <runtime folder>/kavelo/tray-icon.png.
Result<std::filesystem::path> write_icon(const RgbaImage& image, GdkPixbuf* fallback) {
  auto pixbuf = new_pixbuf(image);
  if (!pixbuf) pixbuf = glib::ObjectPtr<GdkPixbuf>::share(fallback);
  if (!pixbuf) return fail("tray: no icon image");
  const auto folder = std::filesystem::path(g_get_user_runtime_dir()) / g_get_prgname();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const auto path = folder / "tray-icon.png";
  glib::Error save_error;
  if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", save_error.out(), nullptr)) {
    return fail("tray: " + save_error.message_or("cannot write the icon"));
  }
  return path;
}

GtkWidget* find_item(const Tray& tray, std::string_view id) {
  for (std::size_t i = 0; i < tray.items.size(); ++i) {
    if (tray.spec.menu[i].id == id) return tray.items[i];
  }
  return nullptr;
}

}  // namespace

bool activate_tray_item(Tray& tray, std::string_view id) {
  GtkWidget* item = id.empty() ? app_indicator_get_secondary_activate_target(tray.indicator.get())
                               : find_item(tray, id);
  if (!item) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(item));
  return true;
}

Result<TrayPtr> make_tray(TraySpec spec, GdkPixbuf* icon) {
  auto icon_file = write_icon(spec.icon, icon);
  if (!icon_file) return fail(icon_file.error());

  TrayPtr tray(new Tray(std::move(spec)));
  const std::string id = g_get_prgname() ? g_get_prgname() : "tray";
  // Named by its full path rather than through an icon theme path: hosts read the file directly,
  // and the indicator's own fallback then never searches the icon theme's path list.
  tray->indicator = glib::ObjectPtr<AppIndicator>::adopt(
      app_indicator_new(id.c_str(), icon_file->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!tray->indicator) return fail("tray: the indicator cannot be created");
  app_indicator_set_title(tray->indicator.get(), tray->spec.tooltip.c_str());

  tray->menu = glib::sink(gtk_menu_new());
  for (const auto& item : tray->spec.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    g_object_set_data(G_OBJECT(widget), "kavelo-tray", tray.get());
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer entry) {
                       auto* owner =
                           static_cast<Tray*>(g_object_get_data(G_OBJECT(self), "kavelo-tray"));
                       if (owner->spec.on_menu) {
                         owner->spec.on_menu(static_cast<const TrayMenuItem*>(entry)->id);
                       }
                     }),
                     const_cast<TrayMenuItem*>(&item));
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu.get()), widget);
    tray->items.push_back(widget);
  }
  gtk_widget_show_all(tray->menu.get());
  app_indicator_set_menu(tray->indicator.get(), GTK_MENU(tray->menu.get()));
  if (GtkWidget* target = find_item(*tray, tray->spec.activation_item)) {
    app_indicator_set_secondary_activate_target(tray->indicator.get(), target);
  }
  app_indicator_set_status(tray->indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

}  // namespace kavelo::shell
