#!/usr/bin/env bash
# Builds the Debian package from the build tree's CPack configuration into WORK, unpacks it
# into a throwaway root with dpkg -x and checks what a user would get: the control fields,
# the programs, the menu entry, the icons, and that the programs run from there.
#   check_deb.sh CPACK_CONFIG WORK VERSION
set -euo pipefail

config=$1 work=$2 version=$3
deb_name="ostrel-desktop_${version}_amd64.deb"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
cpack --config "$config" -G DEB -B "$work" > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
deb="$work/$deb_name"
[[ -f $deb ]] || { ls -l "$work" >&2; echo "FAIL: $deb_name was not produced" >&2; exit 1; }
echo "built $deb_name ($(stat -c %s "$deb") bytes)"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == ostrel-desktop ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)'"
[[ $(field Architecture) == amd64 ]] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libsoup-3.0-0 libssl3; do
  [[ $depends == *"$lib"* ]] || fail "Depends does not name $lib: $depends"
done

# The files, unpacked as dpkg would install them.
root="$work/root"
dpkg -x "$deb" "$root"
for f in usr/bin/ostrel usr/bin/ostrel-desktop usr/bin/ostrel-gateway; do
  [[ -x $root/$f ]] || fail "$f missing or not executable"
done
desktop="$root/usr/share/applications/io.ostrel.app.desktop"
if [[ -f $desktop ]]; then
  grep -qx 'Exec=ostrel-desktop' "$desktop" || fail "the menu entry does not start ostrel-desktop"
  grep -qx 'Icon=io.ostrel.app' "$desktop" || fail "the menu entry names another icon"
  desktop-file-validate "$desktop" || fail "desktop-file-validate refused the menu entry"
else
  fail "menu entry missing"
fi
# Each icon is a PNG of the size its folder names (width and height from the IHDR chunk).
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
for pair in 32x32:32x32 128x128:128x128 128x128@2:256x256 512x512:512x512; do
  dir=${pair%%:*} size=${pair##*:}
  icon="$root/usr/share/icons/hicolor/$dir/apps/io.ostrel.app.png"
  if [[ -f $icon ]]; then
    [[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] || fail "$dir icon is not a PNG"
    [[ $(png_size "$icon") == "$size" ]] || fail "$dir icon is $(png_size "$icon"), not $size"
  else
    fail "$dir icon missing"
  fi
done
# The documentation Debian requires: copyright, changelog, a manual page per program.
doc="$root/usr/share/doc/ostrel-desktop"
head -1 "$doc/copyright" 2>/dev/null | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  || fail "copyright file missing or not in the machine-readable format"
gzip -dc "$doc/changelog.gz" 2>/dev/null | head -1 | grep -q "^ostrel-desktop ($version)" \
  || fail "changelog.gz missing or not for $version"
for program in ostrel ostrel-desktop ostrel-gateway; do
  page="$root/usr/share/man/man1/$program.1.gz"
  gzip -dc "$page" 2>/dev/null | grep -q '^\.SH OPTIONS\|^\.SH DESCRIPTION' || fail "manual page of $program missing or empty"
done
# Nothing from the build or the tests slipped in.
unexpected=$(cd "$root" && find . -type f ! -path './usr/bin/*' ! -path './usr/share/applications/*' \
  ! -path './usr/share/icons/hicolor/*' ! -path './usr/share/doc/ostrel-desktop/*' \
  ! -path './usr/share/man/man1/*' | sort)
[[ -z $unexpected ]] || fail "unexpected files in the package: $unexpected"

# The programs run from the unpacked root.
help=$("$root/usr/bin/ostrel" --help) || fail "ostrel --help exited with $?"
[[ $help == *"update-apply"* && $help == *"connect"* ]] || fail "ostrel --help lists: $help"
"$root/usr/bin/ostrel-gateway" --help > /dev/null || fail "ostrel-gateway --help exited with $?"
[[ $(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/ostrel-desktop" --version) == "ostrel-desktop $version" ]] \
  || fail "ostrel-desktop --version does not say $version"

# Debian's own checker finds no error (warnings are printed for the log).
if command -v lintian > /dev/null; then
  lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
  cat "$work/lintian.log"
else
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
