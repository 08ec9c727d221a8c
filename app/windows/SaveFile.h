#pragma once
// The end of the program's save-file dialogs: a name typed without an extension gets the extension of the
// file type the user chose, and the question before replacing a file concerns that completed name. The
// toolkit's own question is left off, since it asks about the name as typed.
#include <gtkmm.h>

#include <functional>
#include <string>
#include <vector>

// The accepted name of dialog, completed with the extension (without its dot) that goes with the chosen
// filter: extensions follow the dialog's filters in their order, and the first stands for no choice.
std::string ChosenSaveName(const Glib::RefPtr<Gtk::FileChooserNative>& dialog,
                           const std::vector<std::string>& extensions);

// Runs save at once when fileName does not exist, else after the user agreed to replace it. The question
// is modal only over a modal parent, so that no other window waits on it.
void SaveUnlessRefused(Gtk::Window* parent, const std::string& fileName, const std::function<void()>& save);
// The question while it is on screen (tests answer it), else null.
Gtk::MessageDialog* ReplaceQuestion();
