/*
 * Builds the French lines a player reads after a failed action or a game that ends at once. The
 * action's name picks fixed words from a constant table, then the failure's kind picks the reason
 * and the remedy, with paths, names and sizes shortened on the way in. A failure of another type,
 * or a kind with no sentence of its own, ends in a general line quoting its own text. Nothing is
 * kept between calls.
 */
#include "platform/player_line.h"

#include <cstdio>
#include <vector>

#include "platform/ascii_text.h"
#include "platform/launcher_error.h"
#include "platform/path_text.h"

namespace fs = std::filesystem;

namespace {

// How each action's failure begins, what a player quits the game for before doing it again, and
// what to do when what it needs is not there.
struct ActionWords {
    // Compared whole and case-sensitively with the name the caller gives.
    std::string_view action;
    // Carries no full stop: player_line and player_line_of_unknown_failure add it.
    const char* failed;
    // An infinitive, since it follows « avant de » in the game_running sentence.
    const char* doing;
    // Stands between « n'existe pas : » and the full stop. The default suits an entry picked or
    // typed by the player; rows whose missing thing is something else replace it.
    const char* when_missing = "choisissez une entrée de la liste ou vérifiez le nom tapé";
};

// A launcher folder without its libraries: nothing in the windows can mend that.
constexpr const char* libraries_missing = "créez les dossiers « versions » et « saves » du launcher, puis relancez-le";

constexpr ActionWords action_words[] = {
    {"run_quillmere", "Run impossible", "lancer une partie"},
    {"save", "Save impossible", "sauvegarder"},
    {"delete_version", "Suppression de la version impossible", "supprimer une version"},
    {"delete_save", "Suppression de la save impossible", "supprimer une save"},
    {"rename_save", "Renommage de la save impossible", "renommer une save"},
    {"newing_save", "Création de la save impossible", "créer une save"},
    {"restore", "Restauration impossible", "restaurer une copie"},
    {"pin_backup", "Copie non gardée", "garder une copie"},
    {"open_copies_window", "Copies de sauvegarde non lues", "lire les copies", libraries_missing},
    {"install", "Installation impossible", "installer une version"},
    {"start_win_download", "Installation échouée", "installer une version", libraries_missing},
    {"play_sound_cue", "Son non joué", "jouer un son", "remettez le fichier du son dans le dossier du launcher"},
    {"update_version_list", "Listes des versions et des saves non lues", "relire les listes", libraries_missing},
    {"start_win_menu", "Démarrage incomplet", "démarrer", libraries_missing},
};

// Searches the table in order and falls back to general words, so an action without a row still
// gets a full line: « Action impossible. » and then the reason.
ActionWords words_of(std::string_view action) {
    for (const ActionWords& words : action_words) {
        if (words.action == action) return words;
    }
    // The view here is the caller's own text, so the result must not outlive it.
    return {action, "Action impossible", "continuer"};
}

std::string quoted(const std::string& text) { return "« " + text + " »"; }

// A typed name as the player reads it: whole when short, else its start and its end.
std::string shown_name(std::string_view name) {
    // Made printable before it is measured, so that the lengths below, in bytes, are those of the
    // text shown.
    const std::string printable = printable_text(name);
    constexpr std::size_t short_enough = 40;
    if (printable.size() <= short_enough) return printable;
    // Cut between UTF-8 sequences, never inside one.
    std::size_t head = 28, tail = printable.size() - 10;
    while (head > 0 && (static_cast<unsigned char>(printable[head]) & 0xC0) == 0x80) --head;
    while (tail < printable.size() && (static_cast<unsigned char>(printable[tail]) & 0xC0) == 0x80) ++tail;
    // A name of 50 ASCII bytes keeps bytes 0 to 27 and 40 to 49. The tail starts at 31 or later,
    // since the name has at least 41 bytes here, so the two pieces never overlap.
    return printable.substr(0, head) + "…" + printable.substr(tail);
}

// Ends the line with a cause and a remedy chosen by kind. Some kinds read subject(), others
// detail(), note() or reason(), so code that throws a kind must fill the fields its sentence uses
// here.
std::string why_and_what_to_do(const LauncherError& error, const ActionWords& words, const fs::path& launcher_folder) {
    const std::string subject = quoted(shown_path(error.subject(), launcher_folder));
    switch (error.kind()) {
        case FailureKind::no_such_entry:
            return subject + " n'existe pas : " + words.when_missing + ".";
        case FailureKind::already_exists:
            return subject + " existe déjà : choisissez un autre nom, ou supprimez d'abord l'entrée de ce nom.";
        case FailureKind::disk_full:
            // Zero leaves the amount out of the sentence; 12500000 gives « au moins 12,5 Mo ».
            if (error.bytes_needed() > 0) {
                return "Le disque est plein : libérez au moins " + shown_size(error.bytes_needed()) +
                       " puis recommencez.";
            }
            return "Le disque est plein : libérez de la place puis recommencez.";
        case FailureKind::read_only:
            return subject + " est en lecture seule : donnez-vous le droit d'y écrire, puis recommencez.";
        case FailureKind::access_denied:
            return "Accès refusé à " + subject +
                   " : vérifiez ses droits, et qu'aucun autre programme ne l'utilise, puis recommencez.";
        case FailureKind::name_refused:
            return "Le nom " + quoted(shown_name(error.subject())) + " n'est pas permis" +
                   (error.detail().empty() ? std::string() : " : " + error.detail()) + ". Choisissez-en un autre.";
        case FailureKind::game_running:
            return std::string("Quillmere tourne encore : quittez le jeu avant de ") + words.doing + ".";
        case FailureKind::wine_missing:
            return "Wine est introuvable : installez le paquet wine.";
        case FailureKind::cannot_run:
            return subject + " n'est pas un programme que ce système sait lancer : réinstallez cette version.";
        case FailureKind::release_missing:
            return "La version " + quoted(shown_name(error.detail())) +
                   " n'existe pas sur le serveur : vérifiez son nom.";
        case FailureKind::server_refused:
            return "Le serveur a répondu " + error.detail() + " au lieu de fournir la version : réessayez plus tard.";
        case FailureKind::connection:
            return "La connexion au serveur a échoué ou s'est coupée : vérifiez la connexion à Internet puis "
                   "réessayez.";
        case FailureKind::not_an_archive:
            return "Le fichier reçu du serveur n'est pas une archive ZIP valide : réessayez, ou choisissez une "
                   "autre version.";
        case FailureKind::no_drive_e: {
            const std::string drive = error.detail().empty() ? std::string("E:") : printable_text(error.detail());
            return "Le lecteur " + drive + " n'existe pas, et le jeu y garde sa sauvegarde (" + subject +
                   ") : créez un lecteur " + drive + " (sous wine, avec winecfg, onglet Lecteurs) puis relancez.";
        }
        case FailureKind::launcher_folder_busy:
            return "Un autre Quillmere Launcher tourne déjà dans ce dossier : utilisez celui-là, ou quittez-le.";
        case FailureKind::files_not_copied:
            // The count comes as text, so the singular is chosen by comparing with "1"; "3" gives
            // « 3 fichiers n'ont pas pu être copiés ».
            return (error.detail() == "1" ? std::string("Un fichier n'a pas pu être copié")
                                          : error.detail() + " fichiers n'ont pas pu être copiés") +
                   " (" + printable_text(error.note()) +
                   ") : vérifiez les droits du dossier et la place libre sur le disque, puis recommencez.";
        case FailureKind::unreadable_marker:
            return subject + " ne se lit pas comme un marqueur de save (" + printable_text(error.reason()) +
                   ") : corrigez-le ou retirez-le, puis recommencez.";
        case FailureKind::other_launcher_play:
            // The empty folder keeps shown_path from making another launcher's path relative to
            // this one.
            return "Cette partie est celle de la save " + quoted(shown_name(error.note())) + " du launcher de " +
                   quoted(shown_path(error.detail(), {})) +
                   " : faites Save dans ce launcher-là, ou lancez ici une save de celui-ci.";
        case FailureKind::version_unrepaired:
            return "Des fichiers de la version " + quoted(shown_name(error.detail())) +
                   " manquent ou ont changé, et n'ont pas pu être réparés (" + printable_text(error.note()) +
                   ") : le jeu n'est pas lancé. Réessayez, ou réinstallez la version.";
        // Leaves the switch for the general sentence below, which quotes the reason.
        case FailureKind::other:
            break;
    }
    return "Erreur inattendue : " + printable_text(error.reason()) + ".";
}

}  // namespace

std::string player_line(std::string_view action, const std::exception& failure, const fs::path& launcher_folder) {
    const ActionWords words = words_of(action);
    std::string line = std::string(words.failed) + ". ";
    // The pointer form of the cast gives null for another exception type instead of throwing,
    // which leads to the general sentence.
    if (const auto* error = dynamic_cast<const LauncherError*>(&failure)) {
        line += why_and_what_to_do(*error, words, launcher_folder);
    } else {
        line += "Erreur inattendue : " + printable_text(failure.what()) + ".";
    }
    return line;
}

std::string player_line_of_unknown_failure(std::string_view action) {
    return std::string(words_of(action).failed) + ". Erreur inattendue, sans explication.";
}

// Gives a line only for a failed end strictly under the limit: a failure after 9 seconds gets one,
// while at exactly 10 seconds the result is empty, as for a game that ended well.
std::string game_end_line(std::string_view version_name, const ProgramEnd& end) {
    if (!end.failed() || end.ran_for >= game_start_failure_time) return {};
    // A signal number other than 0 goes first; the exit status is named only without one.
    const std::string how = end.signal != 0 ? "arrêté par le signal " + std::to_string(end.signal)
                                            : "code de sortie " + std::to_string(end.exit_status);
    return "Quillmere s'est arrêté aussitôt lancé (" + how + ") : la version " + quoted(shown_name(version_name)) +
           " ne démarre pas sur ce système. Réinstallez-la ou choisissez-en une autre ; ce que le jeu a écrit est "
           "dans le journal.";
}

std::string shown_path(std::string_view path, const fs::path& launcher_folder) {
    const fs::path whole = path_from_text(std::string(path));
    if (!launcher_folder.empty() && whole.is_absolute()) {
        // Compares the names only, without looking at the disk, so it also works for a file that
        // is gone; links are not followed.
        const fs::path relative = whole.lexically_relative(launcher_folder);
        // An empty result means there is no relative form, and a leading « .. » that the path lies
        // outside: /a/c seen from /a/b gives ../c and is handled further down. Whole names are
        // compared, so a file called ..x still counts as inside.
        if (!relative.empty() && *relative.begin() != "..") {
            // The launcher folder itself would read as a bare dot, so its own name is shown.
            if (relative == ".") return printable_text(path_text(whole.filename()));
            std::string text;
            // Joined by hand so that the separator is « / » on Windows too.
            for (const fs::path& name : relative) text += (text.empty() ? "" : "/") + path_text(name);
            return printable_text(text);
        }
    }
    constexpr std::size_t short_enough = 60;
    if (path.size() <= short_enough) return printable_text(path);
    const fs::path relative_part = whole.relative_path();
    const std::vector<fs::path> names(relative_part.begin(), relative_part.end());
    // The root is left out of the count, so /a/b/c has three names; such a path is shown whole,
    // however long its names are.
    if (names.size() <= 3) return printable_text(path);
    const fs::path last_two = names[names.size() - 2] / names.back();
    // Once past 60 bytes, a path built like /home/user/games/old/data.zip becomes /…/old/data.zip.
    return printable_text(path_text(whole.root_path()) + "…" + path_text(fs::path("/").make_preferred()) +
                          path_text(last_two));
}

// Counts in thousands, not in 1024s: 1500 gives « 1,5 ko » and 999 gives « 999 octets ».
std::string shown_size(std::uint64_t bytes) {
    struct Unit {
        std::uint64_t size;
        const char* name;
    };
    // Largest first, because the loop takes the first unit the amount reaches.
    constexpr Unit units[] = {{1000ull * 1000 * 1000, "Go"}, {1000ull * 1000, "Mo"}, {1000, "ko"}};
    for (const Unit& unit : units) {
        if (bytes < unit.size) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / static_cast<double>(unit.size));
        std::string number = text;
        // 3000 comes out as 3.0 and is shown as 3. This looks for the point, so it has to run
        // before the point becomes a comma.
        if (number.ends_with(".0")) number.resize(number.size() - 2);
        for (char& c : number) {
            if (c == '.') c = ',';
        }
        return number + " " + unit.name;
    }
    return std::to_string(bytes) + " octets";
}
