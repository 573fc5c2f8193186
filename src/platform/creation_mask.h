#pragma once

// The process's file creation mask (umask) as permission bits; 0 where there is none (Windows).
// Reading it never changes it, so other threads creating files meanwhile are not disturbed.
unsigned file_creation_mask();
