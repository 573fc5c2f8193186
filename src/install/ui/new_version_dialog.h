#pragma once

// Opens a "New version" dialog: a name field (`entry_win_newversion_nameversion`) and an
// editable tag drop-down (`combobox_win_newversion_versionchoice`) with the preset release
// tags. Its Install refuses a name or tag that is not a plain name (the dialog stays open),
// otherwise closes the dialog and starts the installation. Plays "new.wav" last.
void new_version();
