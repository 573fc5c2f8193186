#pragma once

// Opens a "Nouvel save" dialog; its Ok creates a save slot.
void new_save();
