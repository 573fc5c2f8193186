#!/usr/bin/env bash
# Builds static libzip, curl (Schannel, HTTP only) and qtbase for x86_64-w64-mingw32 from Debian's
# own source packages, at the versions of the host's -dev packages, into one prefix outside the
# clone; for the tests' HTTPS server also OpenSSL and cpp-httplib's whole header (Debian's
# libcpp-httplib-dev ships only the declarations, its definitions live in a Linux library). A
# complete prefix is reused as it is. Run as root. Everything goes to standard error but the
# prefix, printed alone on standard output:
#   deps=$(bash scripts/build-windows-deps.sh | tail -n1)
# QUILLMERE_WINDOWS_DEPS=DIR builds into (or reuses) DIR instead of the default cache folder.
#
# A cold build takes 10 to 20 minutes on 8 cores or more and most of an hour on 2, so on a new
# machine start it on its own, in the background, when work begins; whatever needs the prefix
# later (check-windows.sh, build-windows-package.sh, CI) waits for it (a lock) and then finds it
# complete:
#   bash scripts/build-windows-deps.sh 2>/tmp/windows-deps.log &
# It prints each step's time as the step ends. It compiles through ccache when that is installed,
# so a build after a change of the recipe recompiles only what the change touched.
#
# The cache key is a hash of the recipe (this script without its comment lines and blank lines)
# and of the source versions: editing a comment line keeps the prefix; any other change builds a
# new one.
set -euo pipefail
# The braces make bash read the whole file before running any of it: an edit or a checkout during
# the long build cannot shift what runs next.
{
script=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$script")
triplet=x86_64-w64-mingw32
mingw_root=/usr/$triplet

log() { echo "build-windows-deps: $*" >&2; }

# apt and the tools' installer write to standard output, which is kept for the prefix alone.
bash "$here/install-windows-tools.sh" >&2
host_cmake_dir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake

# The source package and version a binary package was built from: the installed one, else the
# candidate. libzip-dev is a binNMU (1.7.3-1+b1) whose source is 1.7.3-1.
source_of() {
  local package=$1 line
  line=$(dpkg-query -W -f='${db:Status-Status} ${source:Package} ${source:Version}\n' "$package" 2>/dev/null || true)
  if [[ $line == installed\ * ]]; then
    echo "${line#installed }"
    return
  fi
  local record
  record=$(apt-cache show --no-all-versions "$package" 2>/dev/null || true)
  if [[ -z $record ]]; then
    apt-get update -qq >&2
    record=$(apt-cache show --no-all-versions "$package")
  fi
  awk -v pkg="$package" '
    /^Version:/ { version = $2 }
    /^Source:/  { source = $2; if ($3 ~ /^\(/) { gsub(/[()]/, "", $3); source_version = $3 } }
    END {
      if (source == "") source = pkg
      if (source_version == "") source_version = version
      print source, source_version
    }' <<<"$record"
}

read -r zip_source zip_version < <(source_of libzip-dev)
read -r curl_source curl_version < <(source_of libcurl4-openssl-dev)
read -r qt_source qt_version < <(source_of qt6-base-dev)
read -r ssl_source ssl_version < <(source_of libssl-dev)
read -r httplib_source httplib_version < <(source_of libcpp-httplib-dev)
if [[ -z ${zip_version:-} || -z ${curl_version:-} || -z ${qt_version:-} || -z ${ssl_version:-} ||
  -z ${httplib_version:-} ]]; then
  log "could not tell the host's libzip, curl, qt6-base, openssl and cpp-httplib versions"
  exit 1
fi

# Comment lines and blank lines are prose, not recipe.
recipe() { grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$script"; }
key=$( { recipe; echo "$zip_source $zip_version $curl_source $curl_version $qt_source $qt_version"
  echo "$ssl_source $ssl_version $httplib_source $httplib_version"; } | sha256sum | cut -c1-12)
prefix=${QUILLMERE_WINDOWS_DEPS:-/var/cache/quillmere/windows-deps/$key}
prefix=$(realpath -m "$prefix")
stamp=$prefix/.quillmere-deps-complete
# Written first: marks a folder this script may wipe and build again.
marker=$prefix/.quillmere-deps-build

if [[ -f $stamp && $(<"$stamp") == "$key" ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$(dirname "$prefix")"
# Two builds into one prefix at once would interleave their installs.
exec 9>"$prefix.lock"
flock 9
if [[ -f $stamp && $(<"$stamp") == "$key" ]]; then
  echo "$prefix"
  exit 0
fi
if [[ -d $prefix && -n $(ls -A "$prefix") && ! -e $marker ]]; then
  log "$prefix holds files this script did not write; not touching it"
  exit 1
fi
rm -rf "$prefix"
mkdir -p "$prefix"
: >"$marker"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-windows-deps.XXXXXX")
failed_log=""
cleanup() {
  local rc=$?
  if ((rc != 0)) && [[ -n $failed_log && -f $failed_log ]]; then
    log "failed; the end of $failed_log:"
    tail -n 60 "$failed_log" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Runs a command with its output in a log under $work, shown only if it fails.
run_logged() {
  local name=$1
  shift
  failed_log=$work/$name.log
  "$@" >>"$failed_log" 2>&1
  failed_log=""
}

## Debian's source packages ##########################################################################

# Captured first: grep -q would end the pipe early, and pipefail would count apt-cache's SIGPIPE.
have_source() {
  local record
  record=$(apt-cache showsrc "$1" 2>/dev/null || true)
  [[ $record == *$'\nVersion: '* || $record == 'Version: '* ]]
}

# deb-src twins of the configured deb entries, in a file of our own.
add_deb_src() {
  local sources=/etc/apt/sources.list.d/quillmere-deb-src.sources wanted=""
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file && $file != "$sources" ]] || continue
    wanted+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        n = split($0, lines, "\n"); types = ""
        for (i = 1; i <= n; i++) if (lines[i] ~ /^Types:/) types = lines[i]
        if (types !~ /[[:space:]]deb([[:space:]]|$)/ || types ~ /deb-src/) next
        out = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Types:/) lines[i] = "Types: deb-src"
          out = out lines[i] "\n"
        }
        printf "%s\n", out
      }' "$file")
    wanted+=$'\n'
  done
  # One-line entries from the classic list, rewritten as stanzas.
  if [[ -f /etc/apt/sources.list ]]; then
    wanted+=$(awk '$1 == "deb" {
        options = ""
        if ($2 ~ /^\[/) { options = $2; for (i = 3; $(i - 1) !~ /\]$/; i++) options = options " " $i; first = i } else first = 2
        gsub(/[\[\]]/, "", options)
        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $first, $(first + 1)
        for (i = first + 2; i <= NF; i++) printf " %s", $i
        printf "\n"
        n = split(options, opts, " ")
        for (i = 1; i <= n; i++) if (opts[i] ~ /^signed-by=/) { sub(/^signed-by=/, "", opts[i]); printf "Signed-By: %s\n", opts[i] }
        printf "\n"
      }' /etc/apt/sources.list)
  fi
  if [[ -z ${wanted//[[:space:]]/} ]]; then
    log "no deb entries found in /etc/apt to mirror as deb-src"
    exit 1
  fi
  printf '%s\n' "$wanted" >"$sources"
  log "added $sources; apt-get update"
  apt-get update -qq >&2
}

if ! have_source "$zip_source" || ! have_source "$curl_source" || ! have_source "$qt_source" ||
  ! have_source "$ssl_source" || ! have_source "$httplib_source"; then
  add_deb_src
fi

sources_dir=$work/sources
mkdir -p "$sources_dir"
# apt drops privileges to _apt for downloads; it needs to write here.
if id _apt >/dev/null 2>&1; then chown _apt "$sources_dir"; fi

# Downloads and unpacks (with Debian's patches) one source package; prints the tree's path.
# A security update's files can be missing from the mirror (404): then the newest other version
# that downloads is taken.
fetch_source() {
  local source=$1 version=$2 candidates v dsc tree
  candidates=$( { echo "$version"; apt-cache showsrc "$source" | awk '/^Version:/ { print $2 }' |
    sort -u | sort -r -V; } | awk '!seen[$0]++')
  for v in $candidates; do
    if (cd "$sources_dir" && apt-get source --download-only -qq "$source=$v") >>"$work/fetch.log" 2>&1; then
      [[ $v == "$version" ]] || log "$source $version did not download; using $v"
      dsc=$sources_dir/${source}_${v#*:}.dsc
      tree=$sources_dir/$source-$v
      (cd "$sources_dir" && dpkg-source -x "$dsc" "$tree") >>"$work/fetch.log" 2>&1
      echo "$tree"
      return
    fi
  done
  log "no version of $source could be downloaded:"
  tail -n 20 "$work/fetch.log" >&2
  return 1
}

zip_tree=$(fetch_source "$zip_source" "$zip_version")
curl_tree=$(fetch_source "$curl_source" "$curl_version")
qt_tree=$(fetch_source "$qt_source" "$qt_version")
ssl_tree=$(fetch_source "$ssl_source" "$ssl_version")
httplib_tree=$(fetch_source "$httplib_source" "$httplib_version")

## The cross build ###################################################################################

# Kept in the prefix: Qt's installed qt.toolchain.cmake points back at the toolchain it was built with.
toolchain=$prefix/share/quillmere/mingw-w64-deps.cmake
mkdir -p "$(dirname "$toolchain")"
cat >"$toolchain" <<EOF
# Cross toolchain the libraries in this prefix were built with.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triplet-gcc-posix)
set(CMAKE_CXX_COMPILER $triplet-g++-posix)
set(CMAKE_RC_COMPILER $triplet-windres)
# The prefix and the mingw-w64 root only: no host library may leak into a Windows build.
set(CMAKE_FIND_ROOT_PATH "$prefix" "$mingw_root")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Programs built with it need no compiler DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
EOF

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR
source "$here/build-env.sh" "$work"
# Every compile through ccache, the configure checks' and OpenSSL's own make included: a folder
# first in PATH names the two cross compilers after ccache, which then runs the real ones. Qt
# builds with precompiled headers, which ccache takes only with this sloppiness.
if ((${#compiler_launcher[@]})); then
  mkdir -p "$work/ccache"
  for compiler in "$triplet-gcc-posix" "$triplet-g++-posix"; do
    ln -s "$(command -v ccache)" "$work/ccache/$compiler"
  done
  export PATH=$work/ccache:$PATH
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
fi

common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DBUILD_SHARED_LIBS=OFF
)
# Debian's mingw zlib ships an import library too; static linking needs the archive.
zlib=(-DZLIB_INCLUDE_DIR="$mingw_root/include" -DZLIB_LIBRARY="$mingw_root/lib/libz.a")

declare -A took
build() {
  local name=$1 tree=$2
  shift 2
  local start=$SECONDS
  log "building $name from $(basename "$tree")"
  run_logged "$name" cmake -S "$tree" -B "$work/build-$name" "${common[@]}" "$@"
  run_logged "$name" cmake --build "$work/build-$name" --parallel "$jobs"
  run_logged "$name" cmake --install "$work/build-$name"
  took[$name]=$((SECONDS - start))
  log "$name took ${took[$name]} s"
}

total_start=$SECONDS

build libzip "$zip_tree" "${zlib[@]}" \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# CA_BUNDLE/CA_PATH none: otherwise the Linux bundle path is baked in; Schannel uses the Windows store.
build curl "$curl_tree" \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=OFF -DUSE_NGHTTP2=OFF \
  -DENABLE_UNICODE=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF

# Host moc/rcc/uic come from qt6-base-dev; its CMake packages are under the multiarch folder,
# which Qt's default guess (QT_HOST_PATH/lib/cmake) misses. Debian's +dfsg tree lacks
# 3rdparty/wintab, hence no tablet events. Bundled zlib (Z_PREFIX'd), libpng, freetype and
# harfbuzz keep the static Qt free of outside dependencies; freetype is the offscreen platform's
# font engine on Windows. OpenGL stays on: 6.4's windows plugin does not compile without it
# (it loads opengl32.dll only when asked to). Direct2D stays on too: without it QtGui leaves out
# the DirectWrite font database that the windows plugin still calls, and linking fails; its 1.1
# level only adds the direct2d platform plugin, which nothing links (a sixth of the build).
# QtNetwork is there for its local socket alone (a second start of the launcher finds the first
# through it): TLS, HTTP, proxies, name lookups and UDP are off; network interfaces stay, as the
# Windows socket engine does not compile without them. The widgets the launcher does not use
# and that cost the most to build are off: graphics view (a tenth of the build), the table, tree
# and list widgets, column view, the wizard, the colour and font dialogs, MDI, dock windows, the
# undo view, the text browser. The table view stays: the Vista style does not compile without it.
build qtbase "$qt_tree" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_androiddeployqt=OFF -DFEATURE_direct2d1_1=OFF \
  -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF -DFEATURE_harfbuzz=ON -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_png=ON -DFEATURE_system_png=OFF -DFEATURE_jpeg=OFF -DFEATURE_system_zlib=OFF \
  -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_zstd=OFF \
  -DFEATURE_pkg_config=OFF \
  -DFEATURE_network=ON -DFEATURE_localserver=ON \
  -DFEATURE_openssl_runtime=OFF -DFEATURE_openssl_linked=OFF -DFEATURE_ssl=OFF -DFEATURE_schannel=OFF \
  -DFEATURE_sspi=OFF -DFEATURE_http=OFF -DFEATURE_networkproxy=OFF -DFEATURE_socks5=OFF \
  -DFEATURE_system_proxies=OFF -DFEATURE_dnslookup=OFF -DFEATURE_udpsocket=OFF \
  -DFEATURE_networkdiskcache=OFF -DFEATURE_networklistmanager=OFF -DFEATURE_topleveldomain=OFF \
  -DFEATURE_brotli=OFF -DFEATURE_gssapi=OFF -DFEATURE_libproxy=OFF \
  -DFEATURE_graphicsview=OFF -DFEATURE_tablewidget=OFF -DFEATURE_treewidget=OFF -DFEATURE_listwidget=OFF \
  -DFEATURE_columnview=OFF -DFEATURE_datawidgetmapper=OFF -DFEATURE_wizard=OFF -DFEATURE_colordialog=OFF \
  -DFEATURE_fontdialog=OFF -DFEATURE_mdiarea=OFF -DFEATURE_dockwidget=OFF -DFEATURE_undoview=OFF \
  -DFEATURE_textbrowser=OFF

# Last, so that nothing above finds it. Libraries only: no openssl program, no manuals. The
# tests load certificates from files, so the compiled-in OpenSSL folder does not matter. The
# tests' server and certificates need TLS 1.2 and 1.3, RSA, EC, SHA-2 and PEM: the ciphers,
# digests and protocols nothing of that uses are left out, and so are the engines and the
# legacy provider.
start=$SECONDS
log "building openssl from $(basename "$ssl_tree")"
mkdir -p "$work/build-openssl"
run_logged openssl env -C "$work/build-openssl" "$ssl_tree/Configure" mingw64 no-shared no-tests \
  no-aria no-bf no-blake2 no-camellia no-cast no-cmp no-cms no-comp no-ct no-des no-dsa no-dtls no-engine \
  no-idea no-legacy no-md4 no-mdc2 no-ocb no-ocsp no-psk no-rc2 no-rc4 no-rmd160 no-seed no-siphash no-siv \
  no-sm2 no-sm3 no-sm4 no-srp no-srtp no-ts no-whirlpool no-ui-console \
  --cross-compile-prefix=$triplet- CC=gcc-posix --prefix="$prefix" --libdir=lib
run_logged openssl make -C "$work/build-openssl" -j "$jobs" build_libs
run_logged openssl make -C "$work/build-openssl" install_dev
took[openssl]=$((SECONDS - start))
log "openssl took ${took[openssl]} s"

# Header only, with its CMake package (httplib::httplib, which brings OpenSSL and the Windows
# socket libraries).
build cpp-httplib "$httplib_tree" \
  -DHTTPLIB_COMPILE=OFF -DHTTPLIB_REQUIRE_OPENSSL=ON -DOPENSSL_USE_STATIC_LIBS=ON -DOPENSSL_ROOT_DIR="$prefix" \
  -DHTTPLIB_USE_ZLIB_IF_AVAILABLE=OFF -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF

log "libzip ${took[libzip]} s, curl ${took[curl]} s, qtbase ${took[qtbase]} s, openssl ${took[openssl]} s," \
  "cpp-httplib ${took[cpp-httplib]} s; total $((SECONDS - total_start)) s"
echo "$key" >"$stamp"
echo "$prefix"
exit
}
