#!/usr/bin/env bash
# Runs the main job on an already built tree (scripts/demo.sh builds first):
#   1. seeds the embedded machine (Qmachine init and install, or plain links where Qmachine is
#      not built) with the console, its devices and interpreter, and the shipped settings;
#   2. starts RipDesk in C:\QUINTREL, headless unless a display is there;
#   3. drops a real PostScript file and a real PDF file (made by groff and ps2pdf from a man
#      page, or shipped by Debian packages) into the TIFF and the PDF hot folders;
#   4. waits for the output, prints the TIFF and PDF paths and closes the console cleanly.
# Each step says what it did; a step whose pieces are not built yet is reported and skipped.
# Exit status: 0 when everything that exists worked, 1 when a step that could run failed.
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$build/bin
root=${QUINTREL_ROOT:-${XDG_STATE_HOME:-$HOME/.local/state}/quintrel}
export QUINTREL_ROOT=$root
timeout_s=${QUINTREL_DEMO_TIMEOUT:-180}

say() { echo "demo: $*"; }
host_of() { # Windows path on drive C: -> host path under the machine root
    local p=${1#[Cc]:}
    p=${p//\\//}
    echo "$root/drives/c${p}"
}
console_dir=$(host_of 'C:\QUINTREL')

# ---- 1. the machine -------------------------------------------------------------------------
mkdir -p "$root"
manifest=$(mktemp)
trap 'rm -f "$manifest"' EXIT
cat "$top"/data/manifest.d/*.manifest > "$manifest" 2>/dev/null || true
# Pieces every console needs, unless a component's manifest already places them.
for pair in 'C:\QUINTREL\RIPDESK.EXE RipDesk' 'C:\QUINTREL\jawsnt.dll jawsnt.so'; do
    win=${pair%% *}
    grep -qiF "$win " "$manifest" || echo "$pair" >> "$manifest"
done

link_directly() { # the manifest's lines: "<Windows path> <build/bin name | @source path>"
    while read -r win target; do
        case "$win" in ''|'#'*) continue ;; esac
        dest=$(host_of "$win")
        dest=${dest%/}
        case "$target" in
            @*) # shipped data is copied: the console and the devices write into their folders
                src=$top/${target#@}
                [ -e "$src" ] || continue
                [ -e "$dest" ] && continue
                mkdir -p "$(dirname "$dest")"
                cp -R "$src" "$dest" ;;
            *) src=$bin/$target
                [ -e "$src" ] || continue
                mkdir -p "$(dirname "$dest")"
                ln -sfn "$src" "$dest" ;;
        esac
    done < "$manifest"
}

seeded="direct links"
if [ -x "$bin/Qmachine" ]; then
    if [ -e "$root/machine.ini" ] || "$bin/Qmachine" --root "$root" init --preset winxp >/dev/null; then
        if "$bin/Qmachine" --root "$root" install --bin "$bin" --source "$top" "$manifest" \
            > /dev/null 2> "$root.install.err"; then
            seeded="Qmachine init and install"
        else
            # A partial build: Qmachine stops at the first piece that is not built.
            seeded="Qmachine init, then direct links: $(tail -n 1 "$root.install.err")"
        fi
        rm -f "$root.install.err"
    fi
fi
link_directly
mkdir -p "$console_dir"
if [ ! -e "$console_dir/RipDesk.INI" ]; then
    cp "$top/data/ripdesk/RipDesk.INI" "$console_dir/RipDesk.INI"
fi
tiff_hot=$(host_of 'C:\QUINTREL\HOT\TIFF')
pdf_hot=$(host_of 'C:\QUINTREL\HOT\PDF')
mkdir -p "$tiff_hot" "$pdf_hot"
say "machine $root seeded ($seeded); console folder C:\\QUINTREL"

missing=()
for piece in RipDesk jawsnt.so Rastoon.so Vellix.so; do
    [ -e "$bin/$piece" ] || missing+=("$piece")
done

# ---- the job files: real files that this project did not write ------------------------------
work=$(mktemp -d)
trap 'rm -f "$manifest"; rm -rf "$work"' EXIT
ps_file=$work/true-manual.ps
pdf_file=$work/true-manual.pdf
man_page=$(ls /usr/share/man/man1/true.1* 2>/dev/null | head -1 || true)
if [ -n "$man_page" ] && command -v groff >/dev/null; then
    zcat -f "$man_page" | groff -Tps -man > "$ps_file" 2>/dev/null
    ps_origin="groff -Tps -man of $man_page"
else
    zcat /usr/share/doc/groff-base/meintro.ps.gz > "$ps_file"
    ps_origin="/usr/share/doc/groff-base/meintro.ps.gz (groff-base)"
fi
if command -v ps2pdf >/dev/null && ps2pdf "$ps_file" "$pdf_file" 2>/dev/null; then
    pdf_origin="ps2pdf of the same page"
else
    shipped=$(find /usr/share/doc -name '*.pdf' -print -quit 2>/dev/null)
    [ -n "$shipped" ] || { say "no PDF could be made (ps2pdf) or found"; exit 1; }
    cp "$shipped" "$pdf_file"
    pdf_origin="$shipped (shipped by a Debian package)"
fi
say "PostScript job: $ps_origin"
say "PDF job: $pdf_origin"

if [ ${#missing[@]} -gt 0 ] && [[ " ${missing[*]} " == *" RipDesk "* ]]; then
    say "not built yet: ${missing[*]}; the machine is seeded, no console to start"
    exit 0
fi
[ ${#missing[@]} -eq 0 ] || say "not built yet: ${missing[*]}; the console runs without them"

# ---- 2. the console -------------------------------------------------------------------------
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export QUINTREL_UI=headless QP_UI=headless
    ui=headless
else
    ui=qt
fi
stamp=$work/stamp
touch "$stamp"
sleep 1 # output files must be newer than the stamp by the file system's clock
log=$work/ripdesk.log
(cd "$console_dir" && exec "$bin/RipDesk" 'QNCHDIR:C:\QUINTREL') > "$log" 2>&1 &
pid=$!
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
    say "RipDesk ended at start-up:"
    sed 's/^/  | /' "$log"
    exit 1
fi
say "RipDesk started ($ui, pid $pid)"

close_console() {
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        say "RipDesk did not close within 10 s"
        kill -KILL "$pid" 2>/dev/null || true
        return 1
    fi
    wait "$pid" 2>/dev/null || true
}

# ---- 3. drop the files: written beside the folder, then renamed in whole ---------------------
for pair in "$ps_file:$tiff_hot" "$pdf_file:$tiff_hot" "$ps_file:$pdf_hot" "$pdf_file:$pdf_hot"; do
    src=${pair%%:*}
    dir=${pair##*:}
    name=$(basename "$src")
    cp "$src" "$dir/.$name.part"
    mv "$dir/.$name.part" "$dir/$name"
done
say "dropped $(basename "$ps_file") and $(basename "$pdf_file") into C:\\QUINTREL\\HOT\\TIFF\\ and C:\\QUINTREL\\HOT\\PDF\\"

# ---- 4. the output --------------------------------------------------------------------------
outputs() {
    find "$root" -newer "$stamp" -type f \( -iname '*.tif' -o -iname '*.tiff' -o -iname '*.pdf' \) \
        -not -path "$tiff_hot/*" -not -path "$pdf_hot/*" 2>/dev/null | sort
}
deadline=$((SECONDS + timeout_s))
tiffs="" pdfs=""
while [ $SECONDS -lt $deadline ]; do
    found=$(outputs)
    tiffs=$(grep -iE '\.tiff?$' <<< "$found" || true)
    pdfs=$(grep -iE '\.pdf$' <<< "$found" || true)
    [ "$(wc -l <<< "$tiffs")" -ge 2 ] && [ "$(wc -l <<< "$pdfs")" -ge 2 ] && [ -n "$tiffs" ] && [ -n "$pdfs" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
done
sleep 1 # let the last file be closed
taken=$(ls "$tiff_hot" "$pdf_hot" 2>/dev/null | grep -c 'QNDOC' || true)
status=0
close_console || status=1
say "console closed; $taken of 4 dropped files were taken as jobs"
describe() { # path, and what the file holds when the tools to look are there
    local f=$1 what=""
    case "$f" in
        *.[Tt][Ii][Ff]*) command -v tiffinfo >/dev/null &&
            what=$(tiffinfo "$f" 2>/dev/null | grep -m1 'Image Width' | sed 's/^ *//') ;;
        *) command -v pdfinfo >/dev/null &&
            what=$(pdfinfo "$f" 2>/dev/null | grep -m1 '^Pages' | tr -s ' ') ;;
    esac
    echo "  $f${what:+  ($what)}"
}
if [ -n "$tiffs" ]; then
    say "TIFF output:"
    while read -r f; do describe "$f"; done <<< "$tiffs"
fi
if [ -n "$pdfs" ]; then
    say "PDF output:"
    while read -r f; do describe "$f"; done <<< "$pdfs"
fi
if [ -z "$tiffs" ] || [ -z "$pdfs" ]; then
    say "no complete output within ${timeout_s} s; the console said:"
    tail -n 40 "$log" | sed 's/^/  | /'
    status=1
fi
exit $status
