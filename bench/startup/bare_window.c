/* The floor for the launcher's start-up: a bare GTK window with a WebKitGTK view that loads
 * an almost empty page, with nothing of the launcher in it. Automation is allowed exactly as
 * in the launcher's test build, so both are measured through the same WebDriver path.
 *
 * Usage: bare-window [--no-compositing]
 * --no-compositing paints without the GL compositor, as the launcher's window does; without it
 * the view keeps WebKitGTK's default. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView* view;

static WebKitWebView* hand_over_view(WebKitAutomationSession* session, gpointer data) {
    (void)session;
    (void)data;
    return view;
}

static void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer data) {
    (void)context;
    (void)data;
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), NULL);
}

int main(int argc, char** argv) {
    gboolean compositing = TRUE;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--no-compositing") == 0) {
            compositing = FALSE;
        } else if (strcmp(argv[i], "--help") == 0) {
            puts("Usage: bare-window [--no-compositing]");
            return 0;
        } else {
            fprintf(stderr, "bare-window: unknown argument '%s'\nUsage: bare-window [--no-compositing]\n", argv[i]);
            return 2;
        }
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        g_getenv("WEBKIT_INSPECTOR_SERVER") != NULL, NULL));
    if (!compositing) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_html(view, "<!doctype html><title>empty</title><p>.</p>", "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
