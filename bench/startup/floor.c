/* The floor of the start-up benchmark: the least a GTK 3 + WebKitGTK program does to show one
 * page in a window, with WebKit's defaults.
 * Usage: floor URL [WIDTHxHEIGHT]   (no size: full screen, as the built-in configuration asks) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)window;
  (void)event;
  (void)data;
  gtk_main_quit();
  return FALSE;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s URL [WIDTHxHEIGHT]\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  int width = 0, height = 0;
  if (argc > 2 && sscanf(argv[2], "%dx%d", &width, &height) == 2) {
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }

  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
