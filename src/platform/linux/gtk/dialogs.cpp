// The page's own dialogs (alert, confirm, prompt and the leave-page question) and the file chooser
// of the page's file fields.
//
// A dialog says whose it is in its title: the product's name for the site's own pages, the asking
// origin for anything else (a payment page, or a frame of another origin inside a site page), as
// the engine's own dialogs name the page. The engine does not say which frame opens a dialog; the
// web-process extension marks the text of every frame of another origin with the frame's origin
// (page_dialog_protocol.h).
//
// A page that opens dialog after dialog cannot hold the window: from the second dialog that
// follows closely on the one before, a check box lets the user stop the page's dialogs until it
// is left, and closing the window ends the dialog that is up.
#include <chrono>
#include <optional>
#include <string>

#include "config/app_config.h"
#include "platform/linux/gtk/adapter.h"
#include "platform/linux/gtk/page_dialog_protocol.h"
#include "shell/site_permissions.h"

namespace quorvane::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// A dialog that opens sooner than this after the previous one closed is taken for a loop.
constexpr auto DIALOG_LOOP_GAP = std::chrono::seconds(2);
constexpr const char* DIALOG_STATE_KEY = "quorvane-page-dialogs";

// What the window knows of the dialogs of the page it shows; a new page starts afresh.
struct DialogState {
  std::optional<Clock::time_point> last_closed;
  bool stopped = false;  // the user stopped this page's dialogs
};

DialogState& dialog_state_of(WebKitWebView* view) {
  auto* state = static_cast<DialogState*>(g_object_get_data(G_OBJECT(view), DIALOG_STATE_KEY));
  if (state == nullptr) {
    state = new DialogState();
    g_object_set_data_full(G_OBJECT(view), DIALOG_STATE_KEY, state,
                           [](gpointer p) { delete static_cast<DialogState*>(p); });
  }
  return *state;
}

// The name a dialog's title gives its origin: the ASCII serialization (so a look-alike host shows
// as what it is); a page without an origin of its own (a data: frame) is only "embedded".
std::string origin_title(const std::string& serialized) {
  return serialized == "null" ? std::string("An embedded page") : serialized;
}

struct DialogText {
  std::string title;
  std::string message;
};

// Whose the dialog is and what it says. A mark names a frame of another origin; one that is not
// an origin, or that names the site, is the page's own text and is shown as such.
DialogText dialog_text(WebKitWebView* view, const config::AppConfig& config, const char* raw) {
  const std::string_view message = raw ? raw : "";
  std::optional<url::Origin> site;
  if (auto u = config::site_url(config))
    site = u->origin();
  const auto is_site = [&](const std::string& serialized) {
    return site && !site->is_opaque() && site->serialize() == serialized;
  };
  if (auto marked = split_dialog_origin(message)) {
    const std::string origin(marked->origin);
    const auto parsed = shell::origin_of(origin.c_str());
    const bool well_formed = origin == "null" || (parsed && parsed->serialize() == origin);
    if (well_formed && !is_site(origin))
      return {origin_title(origin), std::string(marked->text)};
  }
  // The window's own pages (the offline page) have no origin of their own.
  const auto top = shell::origin_of(webkit_web_view_get_uri(view));
  if (top && !top->is_opaque() && !is_site(top->serialize()))
    return {top->serialize(), std::string(message)};
  return {config.product_name, std::string(message)};
}

// The answer of a dialog the user stopped: as if dismissed, except that leaving the page is let
// through (the user has said this page has nothing more to ask).
void answer_stopped(WebKitScriptDialog* dialog, WebKitScriptDialogType type) {
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  else if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
}

// A page dialog on the screen. The engine waits for its answer without our waiting with it: a
// nested main loop here would leave the engine's dialog pointing at a view that closing the window
// destroyed meanwhile.
struct ShownDialog {
  WebKitScriptDialog* script;  // referenced until answered
  WebKitWebView* view;         // cleared when the view goes (a weak pointer: the view's end stays
                               // where closing the window puts it)
  WebKitScriptDialogType type;
  GtkWidget* entry = nullptr;  // the prompt's text field
  GtkWidget* stop = nullptr;   // the check box that stops the page's dialogs, when shown

  ShownDialog(WebKitScriptDialog* s, WebKitWebView* v, WebKitScriptDialogType t)
      : script(webkit_script_dialog_ref(s)), view(v), type(t) {
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
  }

  ~ShownDialog() {
    // Answered, or closed without an answer (Escape, the window closed), which leaves the
    // engine's answer for a dismissed dialog: nothing for an alert, false, null.
    webkit_script_dialog_close(script);
    webkit_script_dialog_unref(script);
    if (view == nullptr)
      return;
    g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    DialogState& state = dialog_state_of(view);  // a fresh one if the page changed meanwhile
    state.last_closed = Clock::now();
    if (stop != nullptr && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(stop)))
      state.stopped = true;
    gtk_widget_set_sensitive(GTK_WIDGET(view), TRUE);
  }

  ShownDialog(const ShownDialog&) = delete;
  ShownDialog& operator=(const ShownDialog&) = delete;
};

constexpr const char* SHOWN_KEY = "quorvane-shown-dialog";

void on_dialog_response(GtkDialog* box, gint response, gpointer) {
  auto* shown = static_cast<ShownDialog*>(g_object_get_data(G_OBJECT(box), SHOWN_KEY));
  if (shown == nullptr)
    return;
  const bool accepted = response == GTK_RESPONSE_OK;
  switch (shown->type) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(shown->script, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled, the prompt answers null: nothing is set.
      if (accepted)
        webkit_script_dialog_prompt_set_text(shown->script,
                                             gtk_entry_get_text(GTK_ENTRY(shown->entry)));
      break;
    default:
      break;
  }
  gtk_widget_destroy(GTK_WIDGET(box));  // answers the engine (~ShownDialog)
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  DialogState& state = dialog_state_of(view);
  if (state.stopped) {
    answer_stopped(dialog, type);
    return TRUE;
  }
  const bool looping = state.last_closed && Clock::now() - *state.last_closed < DIALOG_LOOP_GAP;
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  const DialogText text =
      dialog_text(view, window->engine().config(), webkit_script_dialog_get_message(dialog));
  // The message is the page's text: it goes through "%s", never as the format itself.
  GtkWidget* box = gtk_message_dialog_new(
      window->gtk_window(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      text.message.c_str());
  gtk_window_set_title(GTK_WINDOW(box), text.title.c_str());
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_Stay on Page", GTK_RESPONSE_CANCEL, "_Leave Page",
                           GTK_RESPONSE_OK, nullptr);
  } else if (question) {
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK,
                           nullptr);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
  }
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  auto* shown = new ShownDialog(dialog, view, type);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    shown->entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(shown->entry),
                       webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(shown->entry), TRUE);
    gtk_box_pack_end(GTK_BOX(area), shown->entry, FALSE, FALSE, 0);
    gtk_widget_show(shown->entry);
    gtk_widget_grab_focus(shown->entry);
  }
  if (looping) {
    shown->stop = gtk_check_button_new_with_mnemonic("_Don't let this page open more dialogs");
    gtk_box_pack_end(GTK_BOX(area), shown->stop, FALSE, FALSE, 0);
    gtk_widget_show(shown->stop);
  }
  // Answered from the response, or, if the dialog goes without one (the window closed under it),
  // when it is destroyed. The check box and the field are read before the dialog's children go.
  g_object_set_data_full(G_OBJECT(box), SHOWN_KEY, shown,
                         [](gpointer p) { delete static_cast<ShownDialog*>(p); });
  g_signal_connect(box, "response", G_CALLBACK(on_dialog_response), nullptr);
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     g_object_set_data(G_OBJECT(widget), SHOWN_KEY, nullptr);
                   }),
                   nullptr);
  // A modal dialog holds GTK's grab, and while a grab is up GTK drops the window manager's close
  // request for every other window of the dialog's group: with the main window in the group, a
  // page opening dialog after dialog would keep the user from closing the window. The dialog gets
  // a group of its own, and the page under it takes no input while it is up.
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, GTK_WINDOW(box));
  g_object_unref(group);  // the dialog holds it
  gtk_widget_set_sensitive(GTK_WIDGET(view), FALSE);
  gtk_widget_show(box);
  return TRUE;
}

// Typing a path ("/", "~", Ctrl+L) in GTK's file chooser shows and focuses its location entry
// on the key's press, before the entry is realized; the key's release then goes to that entry and
// GTK complains (Gtk-CRITICAL in gtk_widget_event). A release for a widget that is not realized
// yet never saw its press: it is dropped here, before the window hands it on.
gboolean drop_early_release(GtkWidget* dialog, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  return focus != nullptr && !gtk_widget_get_realized(focus);
}

constexpr const char* REQUEST_KEY = "quorvane-file-request";

void on_file_chooser_response(GtkDialog* dialog, gint response, gpointer) {
  auto* request =
      static_cast<WebKitFileChooserRequest*>(g_object_get_data(G_OBJECT(dialog), REQUEST_KEY));
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    GPtrArray* paths = g_ptr_array_new();
    for (GSList* f = files; f != nullptr; f = f->next)
      g_ptr_array_add(paths, f->data);
    g_ptr_array_add(paths, nullptr);
    webkit_file_chooser_request_select_files(request,
                                             reinterpret_cast<const gchar* const*>(paths->pdata));
    g_ptr_array_free(paths, TRUE);
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_set_data(G_OBJECT(dialog), REQUEST_KEY, nullptr);  // answered
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The page's file field: GTK's file chooser, as the engine would show it, minus the complaint.
gboolean on_run_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      multiple ? "Select Files" : "Select File", window->gtk_window(), GTK_FILE_CHOOSER_ACTION_OPEN,
      "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request))
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
  if (const gchar* const* selected = webkit_file_chooser_request_get_selected_files(request)) {
    if (selected[0] != nullptr)
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), selected[0]);
  }
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(drop_early_release), nullptr);
  // Answered from the response. A request left unanswered stays pending in the engine for ever,
  // so a dialog that goes without a response (its window closed) cancels it.
  g_object_set_data_full(G_OBJECT(dialog), REQUEST_KEY, g_object_ref(request), g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_chooser_response), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     if (auto* pending = static_cast<WebKitFileChooserRequest*>(
                             g_object_get_data(G_OBJECT(widget), REQUEST_KEY)))
                       webkit_file_chooser_request_cancel(pending);
                   }),
                   nullptr);
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void connect_dialogs(GtkShellWindow& window) {
  g_signal_connect(window.web_view(), "script-dialog", G_CALLBACK(on_script_dialog), &window);
  // Another page: its dialogs are its own again.
  g_signal_connect(window.web_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       g_object_set_data(G_OBJECT(view), DIALOG_STATE_KEY, nullptr);
                   }),
                   nullptr);
  g_signal_connect(window.web_view(), "run-file-chooser", G_CALLBACK(on_run_file_chooser), &window);
}

}  // namespace quorvane::gtk
