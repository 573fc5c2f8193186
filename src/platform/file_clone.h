#pragma once

#include <cstdio>

// Makes the new, empty file `to` share the blocks of `from` (a reflink: FICLONE), on disks that
// can, so that a copy costs no room and no writing until one of them changes. Never a hard link:
// a game may write into its own folder, and the other copy must not see it. Returns false, with
// `to` left empty, where the disk or the system cannot; the caller then copies the bytes.
bool clone_file(std::FILE* from, std::FILE* to);
