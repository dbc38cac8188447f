/* The benchmark's peer: the least a WebKitGTK program does to show a page. A window,
 * a web view, an empty document; prints "baseline.ready epoch_ms=N" on stderr once the
 * document has loaded, and "baseline.mark step=S epoch_us=N" after each start-up step. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <sys/time.h>
#include <webkit2/webkit2.h>

static void mark(const char *step) {
  fprintf(stderr, "baseline.mark step=%s epoch_us=%lld\n", step, (long long)g_get_real_time());
}

static void on_load(WebKitWebView *view, WebKitLoadEvent ev, gpointer data) {
  (void)view;
  (void)data;
  if (ev != WEBKIT_LOAD_FINISHED) return;
  struct timeval tv;
  gettimeofday(&tv, NULL);
  fprintf(stderr, "baseline.ready epoch_ms=%lld\n", (long long)tv.tv_sec * 1000 + tv.tv_usec / 1000);
  fflush(stderr);
}

int main(int argc, char **argv) {
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  mark("main");
  gtk_init(&argc, &argv);
  mark("toolkit");
  GtkWidget *win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 980, 660);
  GtkWidget *view = webkit_web_view_new();
  mark("web_view");
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>empty</title>", "about:blank");
  mark("navigate");
  gtk_widget_show_all(win);
  mark("shown");
  gtk_main();
  return 0;
}
