// Writing the message box's text in the user's own editor: $VISUAL, else $EDITOR, else nano when
// it is installed, else vi. The main loop hands the terminal over for the editor's run and takes it
// back after.
#pragma once

namespace velmora::tui {

struct Tui;

// Runs the editor on a private copy of the message box's text and puts the edited text back into
// the box (trailing line feeds removed), also when the editor exits with an error. An editor that
// cannot be started (the shell reports it not found or not executable) leaves the box as it was
// and says so in an error toast. The copy is removed in every case.
void edit_in_external_editor(Tui& tui);

}  // namespace velmora::tui
