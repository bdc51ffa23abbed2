// The launch's dialogs on Linux: GTK message dialogs, shown before the
// window shell exists (GTK may be initialised twice).
#include "platform/launch_prompts.h"

#include <gtk/gtk.h>

namespace nomlark::platform {
namespace {

GtkWidget* message_dialog(GtkMessageType type, const std::string& title, const std::string& message,
                          const std::string& detail) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

// Runs the dialog and takes it down before the answer is used, so that it
// is gone from the screen whatever the launch does next.
gint run_once(GtkWidget* dialog) {
  gtk_window_present(GTK_WINDOW(dialog));
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return response;
}

class GtkPrompts final : public LaunchPrompts {
 public:
  std::optional<bool> ask(const Question& question) override {
    if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
    GtkWidget* dialog = message_dialog(GTK_MESSAGE_WARNING, question.title, question.message, question.detail);
    // The first letter of each choice is its access key (Alt+letter).
    gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + question.decline).c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + question.accept).c_str(), GTK_RESPONSE_ACCEPT);
    // Enter waits: ending a program is never the choice of a stray key.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    return run_once(dialog) == GTK_RESPONSE_ACCEPT;
  }

  void tell(const Notice& notice) override {
    if (!gtk_init_check(nullptr, nullptr)) return;
    GtkWidget* dialog = message_dialog(GTK_MESSAGE_INFO, notice.title, notice.message, notice.detail);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    run_once(dialog);
  }
};

}  // namespace

std::unique_ptr<LaunchPrompts> make_launch_prompts() { return std::make_unique<GtkPrompts>(); }

}  // namespace nomlark::platform
