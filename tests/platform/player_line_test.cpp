/*
 * Pins the exact French text the player sees. player_line joins an opening chosen by the action
 * with a sentence chosen by the kind of failure, filled in with the path, detail, note or size
 * that the error carries. shown_path and shown_size shape those values, failure_kind_of sorts
 * system error codes into kinds, and game_end_line covers a game that stopped right after its
 * start. The comparisons are on whole strings, so a change of wording, spacing or punctuation has
 * to be made here too.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/launcher_error.h"
#include "platform/player_line.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Each platform needs its own absolute form: "/home/..." has no drive, so Windows would not count
// it as absolute. None of these tests creates the folder.
const fs::path launcher_folder = "C:\\Users\\tester\\Quillmere";
#else
const fs::path launcher_folder = "/home/tester/Quillmere";
#endif

// One failure and the line it must give. The action is the name of a launcher function and selects
// the opening: "save" gives "Save impossible.", while "start_win_download" gives "Installation
// échouée.".
struct PlayerLineCase {
    const char* label;
    const char* action;
    // Its English action and reason are meant for the report. The expected line draws on the kind,
    // the path and the values added by the with_ calls, except in the row of no known kind, which
    // shows the reason.
    LauncherError failure;
    std::string line;
};

// Each kind the player can act on has its own sentence; the report's text is never part of it,
// but for a failure of no known kind, whose reason is all there is to say.
TEST(PlayerLine, SaysWhatFailedWhyAndWhatToDo) {
    // Some rows name their FailureKind, others give a system error code from which the kind must
    // be derived. The two full-disk rows show both ways: with 12'500'000 bytes needed the line
    // asks for "au moins 12,5 Mo", and without a figure it asks only for "de la place". Paths
    // inside the launcher folder appear relative to it, as "saves/A".
    const PlayerLineCase cases[] = {
        {"wine missing", "run_quillmere",
         LauncherError(FailureKind::wine_missing, "start program", launcher_folder / "versions" / "V" / "QUILLMERE.exe",
                       "a Windows program, and no \"wine\" on PATH to run it"),
         "Run impossible. Wine est introuvable : installez le paquet wine."},
        {"game still running", "save",
         LauncherError(FailureKind::game_running, "save", launcher_folder / "versions" / "V" / "QUILLMERE.exe",
                       "the game started by this launcher is still running; quit the game first"),
         "Save impossible. Quillmere tourne encore : quittez le jeu avant de sauvegarder."},
        {"name taken, in the launcher folder", "rename_save",
         LauncherError("rename", launcher_folder / "saves" / "A", std::make_error_code(std::errc::file_exists)),
         "Renommage de la save impossible. « saves/A » existe déjà : choisissez un autre nom, ou supprimez d'abord "
         "l'entrée de ce nom."},
        {"release missing", "start_win_download",
         LauncherError(FailureKind::release_missing, "download", "https://example.org/releases/download/v9.99/file.zip",
                       "the server answered 404, not 200")
             .with_detail("v9.99"),
         "Installation échouée. La version « v9.99 » n'existe pas sur le serveur : vérifiez son nom."},
        {"another status", "start_win_download",
         LauncherError(FailureKind::server_refused, "download", "https://example.org/x", "the server answered 500")
             .with_detail("500"),
         "Installation échouée. Le serveur a répondu 500 au lieu de fournir la version : réessayez plus tard."},
        {"connection lost", "start_win_download",
         LauncherError(FailureKind::connection, "download", "https://example.org/x", "Connection reset by peer"),
         "Installation échouée. La connexion au serveur a échoué ou s'est coupée : vérifiez la connexion à Internet "
         "puis réessayez."},
        {"full disk, with the room needed", "save",
         LauncherError(FailureKind::disk_full, "copy", launcher_folder / "saves" / "A", "No space left on device")
             .with_bytes_needed(12'500'000),
         "Save impossible. Le disque est plein : libérez au moins 12,5 Mo puis recommencez."},
        {"full disk from the system's code", "newing_save",
         LauncherError("create folder", launcher_folder / "saves" / "A",
                       std::make_error_code(std::errc::no_space_on_device)),
         "Création de la save impossible. Le disque est plein : libérez de la place puis recommencez."},
        {"read-only folder", "delete_save",
         LauncherError("remove folder", launcher_folder / "saves" / "A",
                       std::make_error_code(std::errc::read_only_file_system)),
         "Suppression de la save impossible. « saves/A » est en lecture seule : donnez-vous le droit d'y écrire, "
         "puis recommencez."},
        {"refused name", "newing_save",
         LauncherError(FailureKind::name_refused, "check slot name", "50%", "holds \"%\"")
             .with_detail("il contient « % »"),
         "Création de la save impossible. Le nom « 50% » n'est pas permis : il contient « % ». Choisissez-en un "
         "autre."},
        {"version not repaired", "run_quillmere",
         LauncherError(FailureKind::version_unrepaired, "repair version", launcher_folder / "versions" / "V",
                       "Couldn't connect to server")
             .with_detail("V")
             .with_note("pas de connexion au serveur"),
         "Run impossible. Des fichiers de la version « V » manquent ou ont changé, et n'ont pas pu être réparés (pas "
         "de connexion au serveur) : le jeu n'est pas lancé. Réessayez, ou réinstallez la version."},
        {"no drive E:", "run_quillmere",
         LauncherError(FailureKind::no_drive_e, "create folder", "E:\\Users\\tester\\AppData\\Local\\QUILLMERE",
                       "drive E: does not exist")
             .with_detail("E:"),
         "Run impossible. Le lecteur E: n'existe pas, et le jeu y garde sa sauvegarde (« "
         "E:\\Users\\tester\\AppData\\Local\\QUILLMERE ») : créez un lecteur E: (sous wine, avec winecfg, onglet "
         "Lecteurs) puis relancez."},
        {"no known kind: the reason, never the function's name", "update_version_list",
         LauncherError("list folder", launcher_folder / "versions", "Input/output error"),
         "Listes des versions et des saves non lues. Erreur inattendue : Input/output error."},
    };
    for (const PlayerLineCase& c : cases) {
        EXPECT_EQ(player_line(c.action, c.failure, launcher_folder), c.line) << c.label;
    }
    // An exception that is no LauncherError has no kind, so its what() text is shown as the
    // reason.
    EXPECT_EQ(player_line("save", std::runtime_error("bad allocation"), launcher_folder),
              "Save impossible. Erreur inattendue : bad allocation.");
}

// Paths are shortened, never reasons: what lies in the launcher folder is named from it, a long
// path elsewhere keeps its root and its last two names.
TEST(PlayerLine, ShortensPathsNotReasons) {
    // Long enough to force shortening. The 39-character path in the drive E: row above is still
    // shown whole.
    const std::string long_folder = std::string(80, 'x');
#ifdef _WIN32
    // Shown with a forward slash on Windows as well, so the player's line reads the same on both
    // platforms.
    EXPECT_EQ(shown_path("C:\\Users\\tester\\Quillmere\\saves\\A", launcher_folder), "saves/A");
    // The root "D:\" and the last two names stay; what lies between becomes a single ellipsis.
    EXPECT_EQ(shown_path("D:\\" + long_folder + "\\AppData\\Local\\QUILLMERE", launcher_folder),
              "D:\\…\\Local\\QUILLMERE");
#else
    EXPECT_EQ(shown_path("/home/tester/Quillmere/saves/A", launcher_folder), "saves/A");
    // The launcher folder has no name relative to itself, so its own last name is shown rather
    // than a dot.
    EXPECT_EQ(shown_path("/home/tester/Quillmere", launcher_folder), "Quillmere");
    EXPECT_EQ(shown_path("/tmp/" + long_folder + "/AppData/Local/QUILLMERE", launcher_folder), "/…/Local/QUILLMERE");
    // Shares the parent /home/tester but lies outside the launcher folder: it must stay absolute
    // and not turn into "../other/saves/A". It is also short enough to be left whole.
    EXPECT_EQ(shown_path("/home/tester/other/saves/A", launcher_folder), "/home/tester/other/saves/A");
#endif
    // A version name is not a path in the launcher folder and passes through unchanged.
    EXPECT_EQ(shown_path("v2.14", launcher_folder), "v2.14");
    // Units go up in steps of 1000, not 1024, so 999 is still counted in bytes and 3'000 is
    // exactly "3 ko", with no decimal.
    EXPECT_EQ(shown_size(999), "999 octets");
    EXPECT_EQ(shown_size(3'000), "3 ko");
    // 1'250'000'000 bytes are 1.25 Go. One decimal is kept, after a comma, and this halfway value
    // must give 1,2 and not 1,3.
    EXPECT_EQ(shown_size(1'250'000'000), "1,2 Go");
}

// The kind of a system error, whichever way the system reports it.
TEST(PlayerLine, KindsOfSystemErrors) {
    EXPECT_EQ(failure_kind_of(system_error_code(ENOSPC)), FailureKind::disk_full);
    EXPECT_EQ(failure_kind_of(system_error_code(EROFS)), FailureKind::read_only);
    EXPECT_EQ(failure_kind_of(system_error_code(EACCES)), FailureKind::access_denied);
    // Built in the generic category, unlike a code taken straight from the system, so the kind
    // must not depend on a single error category.
    EXPECT_EQ(failure_kind_of(std::make_error_code(std::errc::no_such_file_or_directory)), FailureKind::no_such_entry);
    // A code with no sentence of its own falls back to other, for which player_line shows the
    // reason itself.
    EXPECT_EQ(failure_kind_of(system_error_code(EIO)), FailureKind::other);
    // The report keeps the system's own text.
    EXPECT_EQ(std::string(LauncherError("write", std::string_view("f"), system_error_code(ENOSPC)).what()),
              "write \"f\": " + system_reason(ENOSPC));
}

}  // namespace

// Only a game that ended soon after its start, and with a failure, is told as one that did not
// start; any other end is the game's own business.
TEST(PlayerLine, TellsAGameThatStoppedAtOnce) {
    using namespace std::chrono_literals;
    // How a game ended and what the player is told; an empty line means that nothing is said.
    struct EndCase {
        const char* label;
        // A signal of 0 means that the game ended by itself, and then the exit status tells
        // whether it failed.
        ProgramEnd end;
        std::string line;
    };
    // The ending shared by both reported cases. It starts with " : " because it follows the exit
    // code or signal in brackets.
    const std::string said =
        " : la version « V » ne démarre pas sur ce système. Réinstallez-la ou choisissez-en une "
        "autre ; ce que le jeu a écrit est dans le journal.";
    // A signal counts as a failure even with exit status 0, as in the second row. The last row
    // sits on the boundary: a run of exactly game_start_failure_time is already long enough to say
    // nothing, although its exit status is 1.
    const EndCase cases[] = {
        {"failed at once",
         {.exit_status = 53, .signal = 0, .ran_for = 300ms},
         "Quillmere s'est arrêté aussitôt lancé (code de sortie 53)" + said},
        {"killed at once",
         {.exit_status = 0, .signal = 11, .ran_for = 1s},
         "Quillmere s'est arrêté aussitôt lancé (arrêté par le signal 11)" + said},
        {"quit at once, without a failure", {.exit_status = 0, .signal = 0, .ran_for = 300ms}, ""},
        {"failed after a while of play", {.exit_status = 1, .signal = 0, .ran_for = game_start_failure_time}, ""},
    };
    for (const EndCase& c : cases) EXPECT_EQ(game_end_line("V", c.end), c.line) << c.label;
}
