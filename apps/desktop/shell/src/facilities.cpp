/*
 * Provides desktop services for the shell: opening URLs and local paths with the user's default
 * handler, and modal dialogs. Opener methods return nullopt on success or an error message.
 * Dialogs methods each run a nested loop with gtk_dialog_run, so they only return once the user
 * closes the dialog and belong on the GTK main thread.
 */
#include <gtk/gtk.h>

#include "ostrel/shell/shell.hpp"

namespace ostrel::shell {
namespace {

// The GError text is preferred; the generic message covers a failure that leaves no error set.
std::optional<std::string> launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string message = error ? error->message : "cannot open " + uri;
  if (error) g_error_free(error);
  return message;
}

}  // namespace

std::optional<std::string> Opener::open_url(const std::string& url) const {
  for (const char* scheme : {"http://", "https://", "mailto:", "file://"}) {
    if (url.rfind(scheme, 0) == 0) return launch(url);
  }
  return "refusing to open a URL of this kind: " + url;
}

std::optional<std::string> Opener::open_path(const std::string& path) const {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return launch(text);
}

void Dialogs::message(const std::string& title, const std::string& text) const {
  // The text is passed as a "%s" argument so any percent signs in it are shown, not read as format
  // directives.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool Dialogs::confirm(const std::string& title, const std::string& text) const {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_OK_CANCEL, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // Cancel and closing the window both give a response other than OK, so both count as a refusal.
  bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(dialog);
  return ok;
}

std::optional<std::string> Dialogs::pick_file(const std::string& title) const {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr,
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  std::optional<std::string> picked;
  // Returns nullopt on cancel, and also when the chooser yields no local file name.
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) picked = name;
    g_free(name);
  }
  gtk_widget_destroy(dialog);
  return picked;
}

}  // namespace ostrel::shell
