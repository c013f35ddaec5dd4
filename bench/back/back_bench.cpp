// Back and Forward between two pages in a bare GTK + WebKitGTK window, with the engine's
// back/forward cache on or off (the program's window runs with it off). Loads the first URL, then
// the second, then goes back and forward ROUNDS times, each step timed from the call to the end
// of its load. Prints one line: the median step time in microseconds.
//   back_bench on|off URL1 URL2 ROUNDS
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Run {
  WebKitWebView* view = nullptr;
  const char* second = nullptr;
  int rounds = 0;
  int step = -2;  // -2: loading the first page, -1: the second, then the timed steps
  gint64 started = 0;
  std::vector<gint64> times;
};

void next(Run& run) {
  ++run.step;
  if (run.step == -1) {
    webkit_web_view_load_uri(run.view, run.second);
    return;
  }
  if (run.step >= 2 * run.rounds) {
    gtk_main_quit();
    return;
  }
  run.started = g_get_monotonic_time();
  if (run.step % 2 == 0)
    webkit_web_view_go_back(run.view);
  else
    webkit_web_view_go_forward(run.view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& run = *static_cast<Run*>(data);
  if (event != WEBKIT_LOAD_FINISHED)
    return;
  if (run.step >= 0)
    run.times.push_back(g_get_monotonic_time() - run.started);
  // From an idle callback: the engine is still finishing this load.
  g_idle_add(
      +[](gpointer d) -> gboolean {
        next(*static_cast<Run*>(d));
        return G_SOURCE_REMOVE;
      },
      data);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    g_printerr("usage: %s on|off URL1 URL2 ROUNDS\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  Run run;
  run.second = argv[3];
  run.rounds = std::atoi(argv[4]);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  run.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(run.view),
                                        std::strcmp(argv[1], "on") == 0);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(run.view));
  g_signal_connect(run.view, "load-changed", G_CALLBACK(on_load_changed), &run);
  webkit_web_view_load_uri(run.view, argv[2]);
  gtk_widget_show_all(window);
  gtk_main();
  if (run.times.empty())
    return 1;
  std::sort(run.times.begin(), run.times.end());
  std::printf("%lld\n", static_cast<long long>(run.times[run.times.size() / 2]));
  return 0;
}
