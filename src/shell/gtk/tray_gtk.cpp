// Tray icon through Ayatana AppIndicator (StatusNotifierItem).
// AppIndicator has no tooltip and no click events of its own: the status text goes to
// the indicator's title and the icon's accessible description, and the "show" action
// is also the secondary (middle-click) target, since hosts open the menu on a click.
// Notifications go to the desktop's notification service (org.freedesktop.Notifications).
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/server.h>

#include <string>

#include "shell/tray.h"

namespace velkor::shell {
namespace {

constexpr const char* kIconName = "velkor-tray";

class AyatanaTray final : public Tray {
 public:
  ~AyatanaTray() override {
    if (indicator_) g_object_unref(indicator_);
  }

  bool build(TrayOptions o, std::string& error) {
    opts_ = std::move(o);
    // The host loads the icon by name from a folder: write the compiled-in picture to
    // the user's private runtime folder.
    dir_ = std::string(g_get_user_runtime_dir()) + "/velkor/icons";
    const std::string& dir = dir_;
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
      error = "icon folder " + dir;
      return false;
    }
    if (!write_icon(opts_.icon_png, kIconName, error)) return false;
    icon_name_ = kIconName;
    // Without a tray host the indicator falls back to a GTK status icon that looks the
    // name up in the icon theme alone and reads past the end of its own path list;
    // with the folder on the theme's search path that lookup succeeds first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), dir.c_str());
    indicator_ = app_indicator_new_with_path(("velkor-" + opts_.id).c_str(), kIconName,
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    if (!indicator_) {
      error = "indicator";
      return false;
    }
    build_menu();
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    set_status_text(opts_.status_text);
    return true;
  }

  void set_status_text(const std::string& text) override {
    app_indicator_set_title(indicator_, text.c_str());
    app_indicator_set_icon_full(indicator_, icon_name_.c_str(), text.c_str());
    current_ = text;
  }

  void set_icon(std::string_view png, const std::string& icon_name) override {
    std::string error;
    if (!write_icon(png, icon_name, error)) return;
    icon_name_ = icon_name;
    app_indicator_set_icon_full(indicator_, icon_name_.c_str(), current_.c_str());
  }

  void set_items(std::vector<TrayItem> items) override {
    opts_.items = std::move(items);
    build_menu();
  }

  void notify(const std::string& title, const std::string& body) override {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    const std::string icon = dir_ + "/" + icon_name_ + ".png";
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("velkor"));
    // Fire and forget: a desktop without the service simply shows nothing.
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susssasa{sv}i)", "Velkor", 0U, icon.c_str(), title.c_str(), body.c_str(),
                                         &actions, &hints, -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    g_object_unref(bus);
  }

 private:
  bool write_icon(std::string_view png, const std::string& name, std::string& error) {
    std::string file = dir_ + "/" + name + ".png";
    GError* err = nullptr;
    if (!g_file_set_contents(file.c_str(), png.data(), static_cast<gssize>(png.size()), &err)) {
      error = err ? err->message : "icon";
      if (err) g_error_free(err);
      return false;
    }
    return true;
  }

  void build_menu() {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (const auto& item : opts_.items) {
      GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
      g_object_set_data_full(G_OBJECT(mi), "velkor-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* w, gpointer self) {
                         auto* t = static_cast<AyatanaTray*>(self);
                         const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "velkor-id"));
                         if (t->opts_.on_item && id) t->opts_.on_item(id);
                       }),
                       this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
      if (!first) first = mi;
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // The labels are Persian: tell the host to lay the menu out right to left.
    DbusmenuServer* server = nullptr;
    g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
    if (server) {
      dbusmenu_server_set_text_direction(server, DBUSMENU_TEXT_DIRECTION_RTL);
      g_object_unref(server);
    }
    if (first) app_indicator_set_secondary_activate_target(indicator_, first);
  }

  TrayOptions opts_;
  std::string dir_;
  std::string icon_name_;
  AppIndicator* indicator_ = nullptr;
  std::string current_;
};

}  // namespace

Result<std::unique_ptr<Tray>> create_tray(TrayOptions opts) {
  auto t = std::make_unique<AyatanaTray>();
  std::string error;
  if (!t->build(std::move(opts), error)) return fail(error);
  return std::unique_ptr<Tray>(std::move(t));
}

}  // namespace velkor::shell
