/* The floor of the payload benchmark: a bare GTK 3 + WebKitGTK window whose page posts a JSON
 * text to a script-message handler with a reply. The handler takes the text out of JavaScript
 * (the least a program must do to read it) and answers; nothing else.
 * Usage: floor URL */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)window;
  (void)event;
  (void)data;
  gtk_main_quit();
  return FALSE;
}

static gboolean on_message(WebKitUserContentManager* content, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)content;
  (void)data;
  GBytes* text = jsc_value_to_string_as_bytes(message);
  char answer[32];
  g_snprintf(answer, sizeof answer, "%" G_GSIZE_FORMAT, g_bytes_get_size(text));
  g_bytes_unref(text);
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), answer);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", NULL);
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                   NULL);
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);
  webkit_web_view_load_uri(view, argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
