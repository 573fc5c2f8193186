#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (no errors allowed) and its desktop entry
# and AppStream metadata with their validators, and installs it on this machine with apt (which
# also pulls in what it depends on). Then, as a new unprivileged user with an empty home, starts
# the installed menu entry's command under Xvfb (scripts/check-menu-start.sh): the main window
# must appear and the user's data folder be set up. Also starts the launcher in a launcher folder
# made by hand, and checks that a folder without the splash image makes it stop with a report.
# Exits non-zero on any failure. Run as root; the package stays installed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${DEB_BUILD_DIR:-$repo/build-deb}

bash "$repo/scripts/install-packages.sh"
source "$repo/scripts/build-env.sh" "$repo"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_WARNINGS_AS_ERRORS=ON \
  "${compiler_launcher[@]}"
cmake --build "$build" --parallel "$jobs"
rm -f "$build"/quillmere-launcher_*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/quillmere-launcher_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || { echo "check-deb: expected one package, found: ${debs[*]}" >&2; exit 1; }
dpkg-deb --field "${debs[0]}" Package Version Depends Recommends
# Every Run on Linux starts the game through wine; the condensed face stands in for "System".
recommends=$(dpkg-deb --field "${debs[0]}" Recommends)
for package in wine fonts-dejavu-extra; do
  [[ ", $recommends," == *", $package,"* ]] || {
    echo "check-deb: the package does not recommend $package: Recommends: $recommends" >&2
    exit 1
  }
done

# Warnings and notes are printed for the record; an error fails.
lintian --allow-root --fail-on error --display-info "${debs[0]}"
echo "check-deb: lintian found no errors"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --reinstall "${debs[0]}"

fail() {
  echo "check-deb: $*" >&2
  exit 1
}

launcher=/usr/games/quillmere-launcher
share=/usr/share/quillmere-launcher
desktop=/usr/share/applications/invalid.quillmere.launcher.desktop
metainfo=/usr/share/metainfo/invalid.quillmere.launcher.metainfo.xml
icons=()
for size in 16 32 48 64 128 256; do
  icons+=("/usr/share/icons/hicolor/${size}x${size}/apps/quillmere-launcher.png")
done
# The download code, which the program loads at its first installation.
fetch_module=/usr/lib/quillmere-launcher/quillmere-fetch.so
for file in "$launcher" "$fetch_module" "$share/loading.png" "$share/new.wav" "$share/start.wav" "$desktop" "$metainfo" "${icons[@]}" \
  /usr/share/man/man6/quillmere-launcher.6.gz /usr/share/doc/quillmere-launcher/copyright \
  /usr/share/doc/quillmere-launcher/changelog.gz; do
  [[ -f $file ]] || fail "$file is missing after installing the package"
  dpkg -S "$file" | grep -q '^quillmere-launcher:' || fail "$file does not belong to the package"
done
[[ -x $launcher ]] || fail "$launcher is not executable"
for size in 16 32 48 64 128 256; do
  [[ $(identify -format %wx%h "/usr/share/icons/hicolor/${size}x${size}/apps/quillmere-launcher.png") == "${size}x${size}" ]] ||
    fail "the ${size}x${size} icon is not ${size} pixels square"
done
# A dock puts a window under its menu entry by this class; check-menu-start.sh checks the window's.
[[ $(sed -n 's/^StartupWMClass=//p' "$desktop") == quillmere-launcher ]] ||
  fail "$desktop does not name the windows' class quillmere-launcher as its StartupWMClass"
# The menu shows the entry in the player's language.
for key in Name Comment; do
  [[ -n $(sed -n "s/^$key\[fr\]=//p" "$desktop") ]] || fail "$desktop has no $key[fr]"
done
desktop-file-validate "$desktop"
appstreamcli validate --no-net "$metainfo"

work=$(mktemp -d)
user=
launcher_pid=
cleanup() {
  if [[ -n $launcher_pid ]] && kill -0 "$launcher_pid" 2>/dev/null; then
    kill "$launcher_pid"
    wait "$launcher_pid" 2>/dev/null || true
  fi
  [[ -n $user ]] && userdel "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A player who never set anything up: a new user, an empty home, nothing in the environment but
# what a desktop session gives. The home and runtime folders live under $work, which they must
# be able to reach.
chmod 0755 "$work"
user=quillmere-check-$$
home=$work/home
runtime=$work/runtime-$user
useradd --no-create-home --home-dir "$home" --shell /usr/sbin/nologin --user-group "$user"
install -d -o "$user" -g "$user" -m 0700 "$home" "$runtime"
install -d -m 0700 "$work/menu"
xvfb-run -a -s "-screen 0 1280x1024x24" -f "$work/menu/Xauthority" \
  bash "$repo/scripts/check-menu-start.sh" "$user" "$home" "$runtime" "$work/menu" "$desktop"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
first_line="Creation du prossesus root"

# A launcher folder set up by hand, the advanced way: the two libraries and the installed assets.
folder=$work/launcher
mkdir -p "$folder/versions" "$folder/saves"
cp "$share/loading.png" "$share/new.wav" "$share/start.wav" "$folder/"
(cd "$folder" && exec "$launcher" >"$work/out" 2>"$work/err") &
launcher_pid=$!
for ((wait = 0; wait < 100; wait++)); do
  [[ -s $work/out ]] && break
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
[[ $(head -n 1 "$work/out") == "$first_line" ]] ||
  fail "no first log line \"$first_line\"; stdout: $(cat "$work/out"); stderr: $(cat "$work/err")"
# The splash stays up for 5 s before the main window replaces it; a failed start-up exits at once.
sleep 2
kill -0 "$launcher_pid" 2>/dev/null || fail "the launcher ended during its splash; stderr: $(cat "$work/err")"
grep -q "start-up failed" "$work/err" && fail "the launcher reported a failed start-up: $(cat "$work/err")"
[[ -e $folder/launcher.log ]] && fail "started without --user-folder, the launcher wrote a launcher.log"
kill "$launcher_pid"
wait "$launcher_pid" 2>/dev/null || true
launcher_pid=
echo "check-deb: the installed launcher started in a hand-made launcher folder and showed its splash"

# Without loading.png start-up must fail and say so, or the check above could not tell.
empty=$work/empty
mkdir -p "$empty/versions" "$empty/saves"
status=0
(cd "$empty" && timeout 20 "$launcher" >"$work/out" 2>"$work/err") || status=$?
[[ $status == 1 ]] || fail "without loading.png the launcher exited with $status instead of 1"
grep -q "start-up failed" "$work/err" || fail "without loading.png no start-up report; stderr: $(cat "$work/err")"
echo "check-deb: without its splash image the launcher stopped with: $(cat "$work/err")"
