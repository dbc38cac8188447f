/* The benchmark's peers: the least a WebKitGTK program does to show a page.
 *
 * Without arguments: a window, a web view, an empty document; prints
 * "baseline.ready epoch_ms=N" on stderr once the document has loaded.
 *
 * With --page DIR --bridge FILE --replies FILE --ready SELECTOR: the same window showing
 * our built page (DIR, served from a scheme of its own as the program serves it), with the
 * program's bridge script injected over a stand-in transport that answers every command at
 * once from a table recorded beforehand from the real core (FILE, {"cmd": answer}); ready
 * when SELECTOR first appears, as the program's own ready probe reports it. What this peer
 * lacks against the program is the program itself: core, tray, updater, single instance.
 *
 * Both print "baseline.mark step=S epoch_us=N" after each start-up step. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

static const char *page_dir;

static void mark(const char *step) {
  fprintf(stderr, "baseline.mark step=%s epoch_us=%lld\n", step, (long long)g_get_real_time());
}

static void print_ready(void) {
  struct timeval tv;
  gettimeofday(&tv, NULL);
  fprintf(stderr, "baseline.ready epoch_ms=%lld\n", (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000);
  fflush(stderr);
}

static void on_load(WebKitWebView *view, WebKitLoadEvent ev, gpointer data) {
  (void)view;
  (void)data;
  if (ev == WEBKIT_LOAD_FINISHED) print_ready();
}

static const char *mime_of(const char *path) {
  const char *dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  static const char *map[][2] = {{".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
                                 {".svg", "image/svg+xml"}, {".png", "image/png"},       {".woff2", "font/woff2"},
                                 {".json", "application/json"}, {".ico", "image/x-icon"}, {".webp", "image/webp"}};
  for (size_t i = 0; i < sizeof map / sizeof map[0]; i++)
    if (strcmp(dot, map[i][0]) == 0) return map[i][1];
  return "application/octet-stream";
}

/* The page's files from disk, the index for the root; no path leaves DIR. */
static void on_scheme(WebKitURISchemeRequest *req, gpointer data) {
  (void)data;
  const char *path = webkit_uri_scheme_request_get_path(req);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  gchar *contents = NULL;
  gsize size = 0;
  gchar *file = strstr(path, "..") ? NULL : g_build_filename(page_dir, path, NULL);
  if (!file || !g_file_get_contents(file, &contents, &size, NULL)) {
    GError *err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    g_free(file);
    return;
  }
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(req, stream, (gint64)size, mime_of(path));
  g_object_unref(stream);
  g_free(file);
}

/* Lines the page side prints through us ("MARKS\n" + mark lines) or a bridge message, which
 * the stand-in answers in the page, after one trip through the native side as the real
 * transport makes. */
static void on_message(WebKitUserContentManager *ucm, WebKitJavascriptResult *r, gpointer view) {
  (void)ucm;
  char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  if (g_str_has_prefix(text, "MARKS\n")) {
    fputs(text + 6, stderr);
    print_ready();
  } else {
    gchar *call = g_strdup_printf("window.__bench_answer(%s)", text);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), call, -1, NULL, NULL, NULL, NULL, NULL);
    g_free(call);
  }
  g_free(text);
}

static gchar *read_or_die(const char *path) {
  gchar *s = NULL;
  if (!g_file_get_contents(path, &s, NULL, NULL)) {
    fprintf(stderr, "baseline: cannot read %s\n", path);
    exit(2);
  }
  return s;
}

/* The program's ready probe, reporting the page's steps as marks of our own. */
static const char *kProbe =
    "((sel, post) => {\n"
    "  if (window !== window.top) return;\n"
    "  let done = false;\n"
    "  const at = (t) => Math.round((performance.timeOrigin + t) * 1000);\n"
    "  const check = () => {\n"
    "    if (done || !document.querySelector(sel)) return;\n"
    "    done = true;\n"
    "    seen.disconnect();\n"
    "    const out = [], nav = performance.getEntriesByType('navigation')[0];\n"
    "    const add = (k, t) => out.push('baseline.mark step=page_' + k + ' epoch_us=' + at(t));\n"
    "    if (nav) for (const k of ['responseEnd', 'domInteractive', 'domContentLoadedEventEnd', 'loadEventEnd'])\n"
    "      if (nav[k] > 0) add(k, nav[k]);\n"
    "    for (const p of performance.getEntriesByType('paint')) add(p.name.replace(/-/g, '_'), p.startTime);\n"
    "    for (const m of performance.getEntriesByType('mark'))\n"
    "      if (m.name.startsWith('velkor:')) add(m.name.slice(7), m.startTime);\n"
    "    add('ready', performance.now());\n"
    "    post('MARKS\\n' + out.join('\\n') + '\\n');\n"
    "  };\n"
    "  const seen = new MutationObserver(check);\n"
    "  seen.observe(document, { childList: true, subtree: true });\n"
    "})";

static void add_page_scripts(WebKitUserContentManager *ucm, const char *bridge_file, const char *replies_file,
                             const char *selector) {
  gchar *bridge = read_or_die(bridge_file);
  gchar *replies = read_or_die(replies_file);
  gchar *sel = g_strescape(selector, NULL);
  gchar *script = g_strdup_printf(
      "(() => {\n"
      "  const post = (m) => window.webkit.messageHandlers.bench.postMessage(m);\n"
      "  (%s)(post, 'linux');\n"
      "  const replies = %s;\n"
      "  Object.defineProperty(window, '__bench_answer', { value: (m) => {\n"
      "    const key = m.op === 'invoke' ? m.args.cmd : m.op;\n"
      "    window.__velkor_reply(m.id, true, key in replies ? replies[key] : null);\n"
      "  } });\n"
      "  (%s)(\"%s\", post);\n"
      "})();",
      bridge, replies, kProbe, sel);
  WebKitUserScript *us = webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  g_free(script);
  g_free(sel);
  g_free(replies);
  g_free(bridge);
}

int main(int argc, char **argv) {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  mark("main");
  const char *bridge = NULL, *replies = NULL, *ready = NULL;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--page") == 0) page_dir = argv[i + 1];
    else if (strcmp(argv[i], "--bridge") == 0) bridge = argv[i + 1];
    else if (strcmp(argv[i], "--replies") == 0) replies = argv[i + 1];
    else if (strcmp(argv[i], "--ready") == 0) ready = argv[i + 1];
  }
  if (page_dir && !(bridge && replies && ready)) {
    fprintf(stderr, "baseline: --page needs --bridge, --replies and --ready\n");
    return 2;
  }
  int no_args = 1;
  gtk_init(&no_args, &argv);
  mark("toolkit");
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 980, 660);
  GtkWidget *view;
  if (page_dir) {
    WebKitWebContext *ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "benchpage", on_scheme, NULL, NULL);
    WebKitSecurityManager *sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, "benchpage");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "benchpage");
    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    view = webkit_web_view_new_with_user_content_manager(ucm);
    g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_message), view);
    webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    add_page_scripts(ucm, bridge, replies, ready);
  } else {
    view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  }
  mark("web_view");
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (page_dir)
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "benchpage://app/");
  else
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>empty</title>", "about:blank");
  mark("navigate");
  gtk_widget_show_all(win);
  mark("shown");
  gtk_main();
  return 0;
}
