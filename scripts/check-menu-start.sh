#!/usr/bin/env bash
# Run by check-deb.sh under xvfb-run, as root: starts the installed launcher as the desktop
# would for the menu entry, as USER (a new unprivileged user with an empty home HOME_DIR), with
# a clean session environment. The main window must appear after the splash; the user's data
# folder must then hold the two libraries, the three assets and a log starting with the first
# log line, all owned by the user. A second start, after the player replaced loading.png, must
# keep the player's image. Exits non-zero on any failure.
#   check-menu-start.sh USER HOME_DIR RUNTIME_DIR WORK_DIR DESKTOP_FILE
set -euo pipefail
user=$1 home=$2 runtime=$3 work=$4 desktop=$5

fail() {
  echo "check-deb: $*" >&2
  exit 1
}

# The command of the entry's Exec line, without the field codes (%U and the like) that stand
# for files a desktop would pass; the menu passes none.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[[ -n $exec_line ]] || fail "$desktop has no Exec line"
read -ra command <<<"$(sed -E 's/(^| )%[A-Za-z]//g' <<<"$exec_line")"

# The X server's cookie, where only the user can read it.
install -o "$user" -g "$user" -m 0600 "$XAUTHORITY" "$runtime/Xauthority"

title="Quillmere Launcher BETA 1"
data=$home/.local/share/quillmere-launcher
launcher_pid=
stop_launcher() {
  if [[ -n $launcher_pid ]]; then
    kill "$launcher_pid" 2>/dev/null || true
    wait "$launcher_pid" 2>/dev/null || true
    launcher_pid=
  fi
}
trap stop_launcher EXIT

viewable() {  # viewable TITLE: a mapped window of that title is on the screen
  local id
  for id in $(xwininfo -root -tree | grep -F "\"$1\": " | awk '{print $1}'); do
    xwininfo -id "$id" | grep -q IsViewable && return 0
  done
  return 1
}

# The main window names the entry's StartupWMClass as its class and carries the icon, so a dock
# shows it under the menu entry.
check_identity() {  # check_identity RUN_NAME
  local id class wm_class icons
  id=$(xwininfo -root -tree | grep -F "\"$title\": " | awk '{print $1}' | head -n 1)
  class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
  wm_class=$(xprop -id "$id" WM_CLASS)
  [[ $wm_class == *", \"$class\"" ]] || fail "$1: the main window's $wm_class is not the entry's class \"$class\""
  icons=$(xprop -id "$id" _NET_WM_ICON | grep -c "Icon (" || true)
  ((icons >= 2)) || fail "$1: the main window carries $icons icon sizes, not several"
}

# Starts the entry's command as the desktop would, in the home folder and with a session's
# environment (Debian's PATH for users, which holds /usr/games), and waits for the main window.
start_from_menu() {  # start_from_menu RUN_NAME
  local out=$work/$1.out err=$work/$1.err started splash_seen=0 tries
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i -C "$home" HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/sh \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games \
    DISPLAY="$DISPLAY" XAUTHORITY="$runtime/Xauthority" XDG_RUNTIME_DIR="$runtime" QT_QPA_PLATFORM=xcb \
    "${command[@]}" >"$out" 2>"$err" &
  launcher_pid=$!
  started=$(date +%s%N)
  for ((tries = 0; tries < 300; tries++)); do
    kill -0 "$launcher_pid" 2>/dev/null || fail "$1: the launcher ended; stderr: $(cat "$err")"
    viewable load && splash_seen=1
    if viewable "$title"; then
      ((splash_seen)) || fail "$1: the main window appeared without the splash before it"
      check_identity "$1"
      echo "check-deb: $1: \"$title\" appeared after $((($(date +%s%N) - started) / 1000000)) ms"
      return 0
    fi
    sleep 0.1
  done
  fail "$1: no window \"$title\" within 30 s; stdout: $(cat "$out"); stderr: $(cat "$err")"
}

start_from_menu "first start"
stop_launcher
for entry in versions saves; do
  [[ -d $data/$entry ]] || fail "the first start made no $data/$entry"
done
for asset in loading.png new.wav start.wav; do
  cmp -s "$data/$asset" "/usr/share/quillmere-launcher/$asset" || fail "$data/$asset is not the installed asset"
done
first_line="Creation du prossesus root"
[[ $(head -n 1 "$data/launcher.log") == "$first_line" ]] ||
  fail "$data/launcher.log does not start with \"$first_line\": $(cat "$data/launcher.log")"
not_owned=$(find "$home" ! -user "$user")
[[ -z $not_owned ]] || fail "files in the home folder not owned by $user: $not_owned"
echo "check-deb: the first start set up $data: $(cd "$data" && echo *)"

# The player's own splash image, of another size than the installed one.
convert -size 640x320 xc:navy "png:$work/players.png"
install -o "$user" -g "$user" -m 0644 "$work/players.png" "$data/loading.png"
start_from_menu "second start"
stop_launcher
cmp -s "$data/loading.png" "$work/players.png" || fail "the second start replaced the player's loading.png"
[[ $(grep -c -x "$first_line" "$data/launcher.log") == 2 ]] ||
  fail "launcher.log does not hold both starts: $(cat "$data/launcher.log")"
echo "check-deb: the second start kept the player's loading.png and appended to launcher.log"
