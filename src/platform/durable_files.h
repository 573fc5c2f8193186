#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

// Forcing written files and new folder entries to the disk, so that a crash or a power cut after
// an action said it was done leaves what it wrote whole. Without it a file renamed into place can
// come back empty or full of zeros: the rename reached the disk before the bytes did.
//
// The order that keeps a file whole: write it beside its final name, flush_file it, rename it into
// place, then flush_folder the folder that holds the new name. publish_file does the three steps
// for one file; a batch flushes all its files first (flush_files), renames them, and flushes each
// folder once. Each throws LauncherError when the disk refuses (EIO, a late full disk): what the
// action replaced must then stay kept.

// Forces the bytes of the file `file` to the disk.
void flush_file(const std::filesystem::path& file);

// Forces the bytes of every file in `files` to the disk, starting all their writes before waiting
// for any, which costs little more than the slowest file instead of the sum of them all.
void flush_files(const std::vector<std::filesystem::path>& files);

// Forces every file and folder of the tree `folder` to the disk: what an installed version or a
// new slot holds before its one rename or its marker makes it visible.
void flush_tree(const std::filesystem::path& folder);

// Starts writing to the disk the `length` bytes from `offset` written through the open file
// `file` (0 bytes: all from `offset` on), without waiting for them, so that the flush that makes
// them durable later (flush_tree, flush_file) finds little left to wait for: the writer goes on
// while the disk writes. Nothing on Windows, whose flushes have no such start. A refusal is not
// reported here: the flush that follows reports it.
void start_writeback(std::FILE* file, std::uint64_t offset = 0, std::uint64_t length = 0);

// Forces the entries of `folder` (a new name, a removed one) to the disk. Nothing to do on Windows,
// where a rename made with publish_file is written through.
void flush_folder(const std::filesystem::path& folder);

// Flushes `written`, renames it over `target` (replacing a file of that name in one step), and
// flushes the folder of `target`.
void publish_file(const std::filesystem::path& written, const std::filesystem::path& target);
