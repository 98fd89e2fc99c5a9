#!/usr/bin/env bash
# What the Windows release holds, unpacked as a user does: the program, its libraries and
# guide, the notices of every part that others wrote, nothing the program never loads, and
# binaries without their debugging information; the program's manifest, version and icon
# read back from tamberlo.exe with the toolchain's windres; and the zip's size.
#   release_contents.sh RELEASE_ZIP ARTIFACT_DIR VERSION
set -euo pipefail

ZIP=$(realpath "$1")
VERSION=$3
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The zip was 4.7 MB when it shipped unstripped binaries and Tcl's time zone data; with
# them it would be over this again.
MAX_ZIP_BYTES=4000000
HOST=x86_64-w64-mingw32

WORK=$(mktemp -d /tmp/tamberlo-release.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "release: $*" >&2
  exit 1
}

# shellcheck source=../support/release.sh
source "$ROOT/tests/support/release.sh"

[[ $(basename "$ZIP") == "tamberlo-$VERSION-windows.zip" ]] || fail "the zip is named $(basename "$ZIP")"
size=$(stat -c %s "$ZIP")
echo "release: $(basename "$ZIP") is $size bytes"
# The command line came later, and is held to a bound of its own: the rest of the zip stays
# within the first one. It carries ICU and the engines as tamberlo.exe does, without Tk.
MAX_CLI_BYTES=1400000
cli_bytes=$(python3 -c 'import sys, zipfile
print(sum(i.compress_size for i in zipfile.ZipFile(sys.argv[1]).infolist()
          if i.filename.endswith("/tamberlo-cli.exe")))' "$ZIP")
((cli_bytes > 0)) || fail "the zip holds no tamberlo-cli.exe"
((cli_bytes <= MAX_CLI_BYTES)) || fail "tamberlo-cli.exe takes $cli_bytes bytes, over $MAX_CLI_BYTES"
((size - cli_bytes <= MAX_ZIP_BYTES)) ||
  fail "the zip is $((size - cli_bytes)) bytes without tamberlo-cli.exe, over $MAX_ZIP_BYTES"

R=$(unpack_release "$ZIP" "$WORK")

# ---- files ---------------------------------------------------------------------------------

for f in tamberlo.exe tamberlo-cli.exe tcl86.dll tk86.dll guide.html README.txt lib/tcl8.6/init.tcl \
  lib/tcl8.6/encoding/cp1252.enc lib/tcl8.6/encoding/cp932.enc lib/tk8.6/tk.tcl \
  lib/tk8.6/ttk/ttk.tcl lib/tk8.6/msgs/de.msg; do
  [[ -s $R/$f ]] || fail "$f is missing"
done
# The guide's pictures, each one it shows, as PNG files in guide/ beside it.
pictures=$(sed -n 's/.*src="guide\/\([^"]*\)".*/\1/p' "$R/guide.html")
[[ $(wc -w <<<"$pictures") -ge 7 ]] || fail "the guide shows fewer than seven pictures: $pictures"
for p in $pictures; do
  [[ $(head -c 8 "$R/guide/$p" 2>/dev/null | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "guide/$p, which the guide shows, is missing or no PNG picture"
done
compgen -G "$R/lib/tcl8/8.5/msgcat-*.tm" >/dev/null || fail "Tcl's msgcat module, which Tk loads, is missing"
for f in lib/tcl8.6/tzdata lib/tcl8.6/msgs lib/tcl8.6/http1.0 lib/tcl8.6/opt0.4 lib/tk8.6/images \
  lib/tk8.6/demos lib/tk8.6/tkAppInit.c lib/tk8.6/xmfbox.tcl lib/tk8.6/tkfbox.tcl \
  lib/tk8.6/mkpsenc.tcl lib/tk8.6/console.tcl lib/tk8.6/safetk.tcl lib/tk8.6/ttk/aquaTheme.tcl \
  lib/tcl8.6/encoding/macRoman.enc lib/tcl8.6/encoding/koi8-r.enc lib/tcl8.6/encoding/ebcdic.enc \
  lib/tcl8.6/encoding/iso2022-jp.enc lib/tcl8.6/encoding/shiftjis.enc; do
  [[ ! -e $R/$f ]] || fail "$f is shipped, though nothing loads it"
done
stray=$(cd "$R" && find . -type f \( -name '*.a' -o -name '*.c' -o -name '*.h' -o -name '*.debug' \
  -o -name '*.sh' -o -name 'tcltest*' -o -name 'http*' -o -name 'platform*' \) | sort)
[[ -z $stray ]] || fail "files nothing loads are shipped: $stray"

# ---- notices ---------------------------------------------------------------------------------

# Each licence file with words of the licence it must carry.
while IFS='|' read -r file words; do
  [[ -s $R/licenses/$file ]] || fail "the notice licenses/$file is missing"
  grep -qF -- "$words" "$R/licenses/$file" || fail "licenses/$file lacks '$words'"
  grep -qF -- "licenses\\$file" "$R/README.txt" || fail "README.txt does not list licenses\\$file"
done <<'EOF'
Tcl.txt|This software is copyrighted by the Regents of the University of
Tk.txt|This software is copyrighted by the Regents of the University of
zlib.txt|Jean-loup Gailly and Mark Adler
ICU.txt|Unicode, Inc.
nlohmann-json.txt|Niels Lohmann
GCC-runtime.txt|GCC RUNTIME LIBRARY EXCEPTION
mingw-w64.txt|mingw-w64-libraries/winpthreads
EOF
# Written for Windows: lines end in CR LF.
grep -q $'\r$' "$R/README.txt" || fail "README.txt has Unix line ends"
grep -qF "Tamberlo $VERSION" "$R/README.txt" || fail "README.txt does not name version $VERSION"

# ---- binaries --------------------------------------------------------------------------------

for f in tamberlo.exe tamberlo-cli.exe tcl86.dll tk86.dll; do
  sections=$($HOST-objdump -h "$R/$f")
  ! grep -q ' \.debug_' <<<"$sections" || fail "$f carries debugging information"
  grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "$f does not name its debug file"
  $HOST-objdump -t "$R/$f" | grep -q 'no symbols' || fail "$f carries its symbol table"
  # A link time in the header would make every build of the same sources a different release.
  stamp=$($HOST-objdump -p "$R/$f" | awk -F '\t+' '/^Time\/Date\t/ && !n++ {print $2}')
  [[ $stamp == *" 1970" ]] || fail "$f carries its link time ($stamp)"
done

# The window is a windowed program; the command line a console one that links no toolkit.
headers=$($HOST-objdump -p "$R/tamberlo.exe")
grep -q '^Subsystem.*(Windows GUI)' <<<"$headers" || fail "tamberlo.exe is not a windowed program"
headers=$($HOST-objdump -p "$R/tamberlo-cli.exe")
grep -q '^Subsystem.*(Windows CUI)' <<<"$headers" || fail "tamberlo-cli.exe is not a console program"
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr -d '\r' | sort -u | paste -sd' ')
[[ -n $imports ]] || fail "tamberlo-cli.exe lists no imported DLLs"
! grep -qiE '(^| )(tcl|tk)[0-9]*\.dll' <<<"$imports" || fail "tamberlo-cli.exe imports the toolkit: $imports"
echo "release: tamberlo-cli.exe imports $imports"

# The window loads Tcl and Tk itself, from its own folder: importing them, it would end before
# it could say that one is missing.
headers=$($HOST-objdump -p "$R/tamberlo.exe")
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr -d '\r' | sort -u | paste -sd' ')
[[ -n $imports ]] || fail "tamberlo.exe lists no imported DLLs"
! grep -qiE '(^| )(tcl|tk)[0-9]*t?\.dll' <<<"$imports" || fail "tamberlo.exe imports the toolkit: $imports"

# ---- resources of tamberlo.exe ---------------------------------------------------------------

$HOST-windres -i "$R/tamberlo.exe" -O rc -o "$WORK/resources.rc" || fail "windres cannot read tamberlo.exe"
rc=$WORK/resources.rc
IFS=. read -r major minor patch _ <<<"$VERSION"
numbers="$major, $minor, ${patch:-0}, 0"
grep -qx " FILEVERSION $numbers" "$rc" || fail "FILEVERSION is not $numbers"
grep -qx " PRODUCTVERSION $numbers" "$rc" || fail "PRODUCTVERSION is not $numbers"
for value in "FileVersion\", \"$VERSION\"" "ProductVersion\", \"$VERSION\"" \
  "ProductName\", \"Tamberlo\"" "OriginalFilename\", \"tamberlo.exe\""; do
  grep -qF "VALUE \"$value" "$rc" || fail "the version resource lacks $value"
done

# The manifest, as windres prints it: one quoted string a line, quotes doubled.
manifest=$(sed -n '/RT_MANIFEST/,/^END/p' "$rc" | sed -n 's/^  "\(.*\)\\n"$/\1/p' | sed 's/""/"/g')
[[ -n $manifest ]] || fail "tamberlo.exe has no manifest"
printf '%s\n' "$manifest" >"$WORK/manifest.xml"
# Wine starts a program whatever its manifest holds; Windows refuses one that is not XML.
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$WORK/manifest.xml" ||
  fail "the manifest is not well-formed XML"
for piece in 'level="asInvoker"' '<dpiAware>true</dpiAware>' \
  'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' \
  'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  "version=\"$major.$minor.${patch:-0}.0\""; do
  grep -qF -- "$piece" "$WORK/manifest.xml" || fail "the manifest lacks $piece"
done

# The icon group lists each picture's width as a byte in octal; 0 stands for 256.
widths=$(sed -n '/RT_GROUP_ICON/,/^END/p' "$rc" | sed -n 's/^ *"\\\([0-7]\{3\}\)\\.*Element no.*/\1/p' |
  while read -r octal; do w=$((8#$octal)); echo $((w == 0 ? 256 : w)); done | sort -n | paste -sd' ')
for w in 16 32 48 256; do
  [[ " $widths " == *" $w "* ]] || fail "the icon has no ${w}-pixel picture (it has: $widths)"
done
echo "release: contents, notices, stripped binaries, manifest, version $VERSION and icon ($widths) passed"
