// GTK 3 + WebKitGTK 4.1 back end of the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>
#include <utility>

#include "log/log.h"
#include "shell/startup_marks.h"
#include "shell/webview.h"

namespace velkor::shell {
namespace {

GdkPixbuf* pixbuf_from_png(std::string_view png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pb = nullptr;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    pb = gdk_pixbuf_loader_get_pixbuf(loader);
    if (pb) g_object_ref(pb);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pb;
}

// The web process's memory marks (its private memory, MiB and fractions of it).
constexpr guint kWebMemoryLimitMiB = 64;
constexpr double kWebMemoryConservative = 0.33;
constexpr double kWebMemoryStrict = 0.6;
constexpr double kWebMemoryPollSeconds = 10.0;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The page is served from a scheme of our own; WebKit treats it as secure.
constexpr const char* kScheme = "velkor";
constexpr const char* kOrigin = "velkor://app/";

// WebKit's message channel, bound once before the page runs: the page cannot replace
// what the scripts captured.
std::string injected_script(const std::vector<std::string>& scripts) {
  std::string js =
      "(() => {\n"
      "  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velkor;\n"
      "  if (!channel) return;\n"
      "  const post = channel.postMessage.bind(channel);\n";
  for (const auto& s : scripts) js += "  (" + s + ")(post, 'linux');\n";
  return js + "})();\n";
}

class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(const WindowOptions& o, PageServer server) : opts_(o), server_(std::move(server)) {}
  ~GtkWebWindow() override {
    if (last_press_) gdk_event_free(last_press_);
  }

  Result<void> build();

  void run() override { gtk_main(); }
  void terminate(int code) override {
    code_ = code;
    gtk_main_quit();
  }
  int exit_code() const override { return code_; }
  void dispatch(std::function<void()> f) override {
    auto* heap = new std::function<void()>(std::move(f));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void on_message(std::function<void(std::string_view)> h) override { on_message_ = std::move(h); }
  void eval(const std::string& js) override {
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  std::string origin() const override { return kOrigin; }
  std::string platform_name() const override { return "linux"; }
  void navigate(std::string_view path) override {
    webkit_web_view_load_uri(view_, (std::string(kOrigin) + std::string(path)).c_str());
  }

  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }
  void minimize() override { gtk_window_iconify(window_); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void focus() override {
    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
  }
  void start_dragging() override {
    // The page asks right after its mousedown; the press WebKit saw carries the
    // pointer position and time the window manager needs.
    if (last_press_) {
      auto* b = reinterpret_cast<GdkEventButton*>(last_press_);
      gtk_window_begin_move_drag(window_, static_cast<gint>(b->button), static_cast<gint>(b->x_root),
                                 static_cast<gint>(b->y_root), b->time);
      return;
    }
    // No press seen by the view (synthesised input): start from where the pointer is.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
  }
  void request_close() override { gtk_window_close(window_); }
  bool visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  void on_close_requested(std::function<void()> h) override { on_close_ = std::move(h); }

  void open_dialog(const DialogOptions& o, DialogDone done) override;
  Result<void> open_uri(const std::string& uri) override {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
    std::string why = err ? err->message : "no handler";
    if (err) g_error_free(err);
    return fail(why);
  }
  Result<void> reveal_item(const std::string& path) override;

 private:
  static void on_scheme(WebKitURISchemeRequest* req, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer);

  WindowOptions opts_;
  PageServer server_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkEvent* last_press_ = nullptr;
  std::function<void(std::string_view)> on_message_;
  std::function<void()> on_close_;
  int code_ = 0;
};

void GtkWebWindow::on_scheme(WebKitURISchemeRequest* req, gpointer self_ptr) {
  auto* self = static_cast<GtkWebWindow*>(self_ptr);
  std::string uri = webkit_uri_scheme_request_get_uri(req);
  std::optional<PageFile> file;
  if (starts_with(uri, std::string_view(kOrigin))) {
    std::string path = uri.substr(std::string_view(kOrigin).size());
    path = path.substr(0, path.find_first_of("?#"));
    file = self->server_(path);
  }
  if (!file) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  // The data is compiled in and lives as long as the program: no copy, no free.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->data.data(),
                                                             static_cast<gssize>(file->data.size()), nullptr);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->data.size()));
  std::string mime(file->mime);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Security-Policy", self->opts_.csp.c_str());
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                     gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  bool ours = uri && starts_with(uri, std::string_view(kOrigin));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
    // Only the embedded page is ever shown; links out go through the opener.
    // Scheme and host only: a refused address may carry anything in its path or query.
    std::string shown;
    if (uri) {
      GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
      if (parsed) {
        shown = std::string(g_uri_get_scheme(parsed)) + "://" + (g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "");
        g_uri_unref(parsed);
      }
    }
    logging::warn("shell.navigation_refused", logging::field("target", shown.empty() ? std::string("?") : shown));
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  return FALSE;
}

void GtkWebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self_ptr) {
  auto* self = static_cast<GtkWebWindow*>(self_ptr);
  const char* current = webkit_web_view_get_uri(self->view_);
  if (!current || !starts_with(current, std::string_view(kOrigin))) return;  // only our own page speaks to the core
  JSCValue* v = webkit_javascript_result_get_js_value(r);
  if (!jsc_value_is_string(v)) return;
  char* s = jsc_value_to_string(v);
  if (self->on_message_) self->on_message_(s);
  g_free(s);
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
  auto* self = static_cast<GtkWebWindow*>(self_ptr);
  if (self->on_close_) {
    self->on_close_();
    return TRUE;  // the window stays; the handler decided what happens
  }
  return FALSE;
}

// Without a system frame nothing offers the window's edges for resizing: a press on
// the outermost pixels of the view starts the window manager's resize instead.
std::optional<GdkWindowEdge> edge_at(GtkWindow* win, double x, double y) {
  constexpr double kGrip = 5;
  if (gtk_window_is_maximized(win) || !gtk_window_get_resizable(win)) return std::nullopt;
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(win)), h = gtk_widget_get_allocated_height(GTK_WIDGET(win));
  bool left = x < kGrip, right = x >= w - kGrip, top = y < kGrip, bottom = y >= h - kGrip;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

gboolean GtkWebWindow::on_press(GtkWidget*, GdkEventButton* e, gpointer self_ptr) {
  auto* self = static_cast<GtkWebWindow*>(self_ptr);
  if (e->type == GDK_BUTTON_PRESS && e->button == 1 && !self->opts_.decorated) {
    if (auto edge = edge_at(self->window_, e->x, e->y)) {
      gtk_window_begin_resize_drag(self->window_, *edge, static_cast<gint>(e->button), static_cast<gint>(e->x_root),
                                   static_cast<gint>(e->y_root), e->time);
      return TRUE;
    }
  }
  if (e->type == GDK_BUTTON_PRESS) {
    if (self->last_press_) gdk_event_free(self->last_press_);
    self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
  }
  return FALSE;
}

void GtkWebWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  auto* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Velkor");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer p) -> WebKitWebView* {
                     return static_cast<GtkWebWindow*>(p)->view_;
                   }),
                   self_ptr);
}

Result<void> GtkWebWindow::build() {
  // The page is one small, idle-most-of-the-time document: once the boot's burst is
  // over the web process gives back its caches (decoded covers, glyphs, fonts) instead
  // of keeping them for a browser's next page, at its first poll above the mark. Each
  // poll costs the idle web process some work: at 1 s it used 0.8% of a core, at 10 s
  // it stays near its idle floor.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMiB);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, kWebMemoryConservative);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, kWebMemoryStrict);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kWebMemoryPollSeconds);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", pressure, nullptr));
  g_object_unref(data);
  webkit_memory_pressure_settings_free(pressure);
  if (!ctx) return fail("web context");
  // One local page, compiled in: no use for a browser's memory cache.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kScheme, &GtkWebWindow::on_scheme, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  if (opts_.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(&GtkWebWindow::on_automation_started), this);
  }

  startup_mark("web_context");
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::velkor", G_CALLBACK(&GtkWebWindow::on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(ucm, "velkor");
  WebKitUserScript* script = webkit_user_script_new(injected_script(opts_.bridge_scripts).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                       "is-controlled-by-automation", opts_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(ctx);
  if (!view_) return fail("web view");
  startup_mark("web_view_object");
  WebKitSettings* s = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, g_getenv("VELKOR_DEVTOOLS") != nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWebWindow::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no second window, ever
                   }),
                   nullptr);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                  gpointer) -> gboolean {
                     // Text fields keep cut/copy/paste; the browser's own entries make no sense here.
                     return webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit)
                                ? FALSE
                                : (webkit_context_menu_remove_all(menu), TRUE);
                   }),
                   nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkWebWindow::on_press), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, opts_.title.c_str());
  gtk_window_set_default_size(window_, opts_.width, opts_.height);
  GdkGeometry hints{};
  hints.min_width = opts_.min_width;
  hints.min_height = opts_.min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window_, opts_.decorated);
  gtk_window_set_resizable(window_, TRUE);
  if (GdkPixbuf* icon = pixbuf_from_png(opts_.icon_png)) {
    gtk_window_set_default_icon(icon);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkWebWindow::on_delete), this);
  return {};
}

void GtkWebWindow::open_dialog(const DialogOptions& o, DialogDone done) {
  GtkFileChooserAction action = o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(o.title.c_str(), window_, action, "انتخاب", "انصراف");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_select_multiple(chooser, o.multiple && !o.directory);
  if (!o.directory) {
    for (const auto& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        std::string pattern = ext == "*" ? "*" : "*." + ext;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  auto* heap = new DialogDone(std::move(done));
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     std::unique_ptr<DialogDone> cb(static_cast<DialogDone*>(p));
                     std::optional<std::vector<std::string>> out;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       out.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* it = files; it; it = it->next) {
                         out->emplace_back(static_cast<char*>(it->data));
                         g_free(it->data);
                       }
                       g_slist_free(files);
                     }
                     g_object_unref(d);
                     (*cb)(std::move(out));
                   }),
                   heap);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

Result<void> GtkWebWindow::reveal_item(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  bool ok = false;
  std::string error;
  // The file manager's own "show this item" call, where a file manager offers it.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const char* uris[] = {uri, nullptr};
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                              "org.freedesktop.FileManager1", "ShowItems",
                                              g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              3000, nullptr, nullptr);
    if (r) {
      ok = true;
      g_variant_unref(r);
    }
    g_object_unref(bus);
  }
  if (!ok) {
    // Otherwise open the folder that holds it.
    GFile* parent = g_file_get_parent(file);
    char* folder = g_file_get_uri(parent ? parent : file);
    auto opened = open_uri(folder);
    ok = opened.ok();
    if (!ok) error = opened.error();
    g_free(folder);
    if (parent) g_object_unref(parent);
  }
  g_free(uri);
  g_object_unref(file);
  if (!ok) return fail(error);
  return {};
}

}  // namespace

Result<void> init_platform(int& argc, char**& argv) {
  // WebKit's DMA-BUF renderer paints nothing on servers without a GPU (Xvfb, some
  // virtual machines and drivers); the shared-memory path works everywhere.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The page's script is small and event-driven: the interpreter runs it fast enough,
  // and without the JIT compilers the web process keeps about 8 MiB less (their code
  // and the compiled code). The web process inherits this before it starts.
  g_setenv("JSC_useJIT", "false", FALSE);
  startup_mark("toolkit_start");
  if (!gtk_init_check(&argc, &argv))
    return fail("no display could be opened (DISPLAY / WAYLAND_DISPLAY). On a machine without a screen run: xvfb-run -a velkor");
  // The page is dark: the toolkit's own pieces over it (a selector's open list) follow.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return {};
}

Result<std::unique_ptr<Window>> create_window(const WindowOptions& opts, PageServer server) {
  auto w = std::make_unique<GtkWebWindow>(opts, std::move(server));
  if (auto built = w->build(); !built) return fail(built.error());
  return std::unique_ptr<Window>(std::move(w));
}

// Started from a desktop or a terminal, the program's stderr carries the reason already.
void show_startup_failure(const std::string&, bool) {}

}  // namespace velkor::shell
