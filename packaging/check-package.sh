#!/usr/bin/env bash
# Builds the Debian package tm517-tools in a build folder and checks it: the programs, the
# desktop entries with their icons, the man pages with the exit statuses, the copyright
# file and the operator guide are in it, it depends on the Qt 6 runtime and on libxlsxwriter
# (the statement's spreadsheets), and arcread from the unpacked package runs.
#   packaging/check-package.sh [BUILD_DIR]      (default: build)
set -euo pipefail

build=$(realpath "${1:-build}")
[ -f "$build/CMakeCache.txt" ] || { echo "check-package: $build is not a configured build folder" >&2; exit 2; }

cmake --build "$build"
rm -f "$build"/tm517-tools_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tm517-tools_*.deb)
echo "package: $deb"

failures=0
fail() { echo "check-package: $*" >&2; failures=$((failures + 1)); }

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
expected=(/usr/share/doc/tm517-tools/operator.md /usr/share/doc/tm517-tools/copyright)
for program in linkmon arcread arcgsm arcview tm517sim arccollect; do
  expected+=("/usr/bin/$program" "/usr/share/man/man1/$program.1.gz")
done
for program in linkmon arcread arcgsm arcview; do
  expected+=("/usr/share/applications/tm517-$program.desktop"
             "/usr/share/icons/hicolor/scalable/apps/tm517-$program.svg")
done
expected+=(/usr/lib/systemd/system/arccollect.service /usr/lib/systemd/system/arccollect.timer
           /usr/lib/systemd/system/arccollect-listen.service
           /usr/lib/systemd/system/arccollect-listen.socket
           /etc/default/arccollect)
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "missing from the package: $path"
done

control=$(mktemp -d)
dpkg-deb -e "$deb" "$control"
grep -qxF /etc/default/arccollect "$control/conffiles" || fail "/etc/default/arccollect is no conffile"
grep -q 'dialout' "$control/postinst" || fail "postinst does not put the collection's user in dialout"
grep -q 'systemctl enable' "$control/postinst" && fail "postinst enables a unit: the timer waits for the operator"
rm -rf "$control"

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6serialport6 libqt6charts6 libxlsxwriter4; do
  grep -q "\b$library\b" <<<"$depends" || fail "no dependency on $library"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/arcread" --help >"$root/help.txt" || fail "arcread --help from the package failed"
grep -q -- '--read-archive' "$root/help.txt" || fail "arcread --help does not list --read-archive"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  program=$(basename "$page" .1.gz)
  text=$(zcat "$page")
  grep -q '^\.S[SH] "Коды выхода:"' <<<"$text" || fail "man page without exit statuses: $program"
  sed -n '/^\.SH "СМОТРИТЕ ТАКЖЕ"/,$p' <<<"$text" | grep -q "^\.BR $program " &&
    fail "the SEE ALSO of $program names $program"
done
for entry in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry" || fail "invalid desktop entry: ${entry#"$root"}"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] ||
    fail "no icon $icon.svg for ${entry#"$root"}"
done

[ "$failures" -eq 0 ] || { echo "check-package: $failures failure(s)" >&2; exit 1; }
echo "check-package: ok"
