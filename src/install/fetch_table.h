#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/install_pipeline.h"
#include "install/version_repair.h"
#include "store/layout.h"

class InstallationWorker;

// What the windows call of the download and unpacking code, as a table of plain functions: on
// Linux that code is built into a module of its own (fetch_module_file_name), which the program
// loads at its first installation or repair, so that libcurl, libzip and the libraries they bring
// are not mapped before. The module and the program come from one build: the table holds C++ values, and
// `layout` tells a module of another build apart.
struct FetchTable {
    std::uint32_t layout;
    InstallationWorker* (*create_worker)(const InstallSettings& settings);
    void (*delete_worker)(InstallationWorker* worker);
    void (*start)(InstallationWorker& worker, const StoreLayout& store, const std::string& name, const std::string& tag,
                  InstallEvents events, std::function<void()> ended);
    void (*cancel_all)(InstallationWorker& worker);
    void (*join_all)(InstallationWorker& worker);
    bool (*idle)(const InstallationWorker& worker);
    const InstallSettings& (*settings)(const InstallationWorker& worker);
    // Run's mending of a version whose look found files missing or changed (version_repair.h).
    RepairOutcome (*mend_version)(const StoreLayout& store, const std::string& name, VersionLook look,
                                  const InstallSettings& settings, const std::atomic<bool>& cancel);
};

// Changed with the table's fields or the types they pass.
inline constexpr std::uint32_t fetch_table_layout = 3;

// The name of the function the module exports, which returns its table.
inline constexpr const char* fetch_table_entry = "quillmere_fetch_table";
using FetchTableEntry = const FetchTable* (*)();

// The module's file, looked for beside the program and in fetch_module_folder below it.
#ifdef _WIN32
inline constexpr const char* fetch_module_file_name = "quillmere-fetch.dll";
#else
inline constexpr const char* fetch_module_file_name = "quillmere-fetch.so";
#endif
// Where an installed program keeps it, relative to its own folder (a Debian package puts the
// program into games/ and its private libraries into lib/<package>/).
inline constexpr const char* fetch_module_folder = "../lib/quillmere-launcher";

// The table of the code linked into the calling program (or module).
const FetchTable& linked_fetch_table();

// A worker and the table that runs it, as the download windows use them.
struct Installations {
    const FetchTable* table = nullptr;
    InstallationWorker* worker = nullptr;

    void start(const StoreLayout& store, const std::string& name, const std::string& tag, InstallEvents events,
               std::function<void()> ended) const {
        table->start(*worker, store, name, tag, std::move(events), std::move(ended));
    }
    bool idle() const { return table->idle(*worker); }
};
