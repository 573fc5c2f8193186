#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <filesystem>
#include <memory>

#include "store/game_data_folder.h"
#include "store/layout.h"
#include "support/temp_folder.h"

// What a window fault test works in, made anew for each test: a launcher folder with empty
// libraries inside a fresh temp folder, and the game data folder of "player" inside it too
// (WINEPREFIX points there), so nothing a fault does can reach the machine's own folders.
class LauncherSandbox {
  protected:
    void make_sandbox() {
        temp = std::make_unique<TempFolder>();
        launcher = temp->path() / "launcher";
        make_launcher_folder(launcher);
        store = StoreLayout{launcher};
        qputenv("WINEPREFIX", QByteArray::fromStdString((temp->path() / "wine").string()));
        game_data = game_data_folder("player");
    }

    std::unique_ptr<TempFolder> temp;
    std::filesystem::path launcher;
    StoreLayout store;
    std::filesystem::path game_data;
};
