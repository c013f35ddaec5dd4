// The page's own dialogs (alert, confirm, prompt and the leave-page question), titled with the
// product's name: the engine's default dialogs are titled with the page's raw address. And the
// file chooser of the page's file fields.
#include "platform/linux/gtk/gtk_shell.h"

namespace quorvane::gtk_shell {
namespace {

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* window = static_cast<GtkShellWindow*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool question = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  // The message is the page's text: it goes through "%s", never as the format itself.
  GtkWidget* box = gtk_message_dialog_new(
      window->gtk_window(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), window->engine().config().product_name.c_str());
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
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry,
                     FALSE, FALSE, 0);
    gtk_widget_show(entry);
    gtk_widget_grab_focus(entry);
  }
  // Closing the window destroys the dialog while it runs; this reference outlives that.
  g_object_ref(box);
  const bool accepted = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled, the prompt answers null: nothing is set.
      if (accepted)
        webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
      break;
    default:
      break;
  }
  gtk_widget_destroy(box);
  g_object_unref(box);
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
  g_signal_connect(window.web_view(), "run-file-chooser", G_CALLBACK(on_run_file_chooser), &window);
}

}  // namespace quorvane::gtk_shell
