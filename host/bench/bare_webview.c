/* The floor for the app's start-up: one GtkWindow holding one WebKitWebView that loads a one-line page,
 * which reports its second animation frame (the first one painted) on standard error in the app's own
 * words, so the start-up benchmark can launch both the same way. Nothing else.
 *   bare_webview [--gl]    (--gl: WebKit's default GL compositing; otherwise software painting, as the app) */
#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_mark(WebKitUserContentManager *content, WebKitJavascriptResult *result, gpointer data) {
  (void)content;
  (void)result;
  (void)data;
  fprintf(stderr, "[bare] startup mark first-paint\n");
  fflush(stderr);
}

int main(int argc, char **argv) {
  int gl = argc > 1 && strcmp(argv[1], "--gl") == 0;
  gtk_init(&argc, &argv);

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::mark", G_CALLBACK(on_mark), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "mark");
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  if (!gl) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<p>ready</p><script>requestAnimationFrame(() => requestAnimationFrame(() => "
                            "webkit.messageHandlers.mark.postMessage('first-paint')))</script>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
