#include "app/windows/SaveFile.h"

#include "app/rules/ListExport.h"
#include "app/windows/FormTexts.h"
#include "core/base/Lang.h"

#include <memory>

namespace {

std::unique_ptr<Gtk::MessageDialog> Question;
// The window that asked: when it goes, its question goes with it and saves nothing.
sigc::connection ParentHidden;

void DropQuestion()
{
  ParentHidden.disconnect();
  Question.reset();
}

}  // namespace

std::string ChosenSaveName(const Glib::RefPtr<Gtk::FileChooserNative>& dialog,
                           const std::vector<std::string>& extensions)
{
  std::string extension = extensions.empty() ? std::string() : extensions.front();
  auto chosen = dialog->get_filter();
  auto filters = dialog->list_filters();
  for (size_t i = 0; chosen && i < filters.size() && i < extensions.size(); ++i)
    if (filters[i] == chosen)
      extension = extensions[i];
  return WithDefaultExtension(dialog->get_filename(), extension);
}

void SaveUnlessRefused(Gtk::Window* parent, const std::string& fileName, const std::function<void()>& save)
{
  if (!Glib::file_test(fileName, Glib::FILE_TEST_EXISTS)) {
    save();
    return;
  }
  // One question at a time: a newer one replaces an older one still open, which then saves nothing.
  DropQuestion();
  bool modal = parent && parent->get_modal();
  Question = std::make_unique<Gtk::MessageDialog>(FormatTr("%s already exists. Do you want to replace it?", fileName),
                                                  false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, modal);
  if (parent) {
    Question->set_transient_for(*parent);
    Question->set_title(parent->get_title());
    ParentHidden = parent->signal_hide().connect(&DropQuestion);
  }
  AddStockButtons(*Question, Gtk::BUTTONS_OK_CANCEL);
  Question->set_default_response(Gtk::RESPONSE_CANCEL);
  Gtk::MessageDialog* asked = Question.get();
  Question->signal_response().connect([asked, save](int response) {
    if (Question.get() != asked)
      return;
    asked->hide();
    // Freed on a later turn: this handler runs inside the dialog's own signal.
    ParentHidden.disconnect();
    Glib::signal_idle().connect_once([asked] {
      if (Question.get() == asked)
        Question.reset();
    });
    if (response == Gtk::RESPONSE_OK)
      save();
  });
  Question->show();
}

Gtk::MessageDialog* ReplaceQuestion() { return Question && Question->get_visible() ? Question.get() : nullptr; }
