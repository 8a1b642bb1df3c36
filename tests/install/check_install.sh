#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR (prefix /usr) and checks it as
# a desktop would see it: the file list, the desktop entry and metainfo
# validators, the icon cache, the manual page, bash completion, the window
# class and icon of the installed program (and that it writes only in its
# work folder), and a capture of the site fixture by the installed kw52-snap.
#   check_install.sh SOURCE_DIR BUILD_DIR APPSTREAM_ID
set -uo pipefail
source=$1 build=$2 id=$3
. "$source/tests/install/common.sh"
work=$(mktemp -d /tmp/kw52-install-XXXXXX)
site_pid="" program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
share=$root/usr/share

if ! DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install failed"
    finish
fi
check_file_list "$root" "$id" "the installation"
for program in kw52 kw52-snap kw52-snap-engine; do
    [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program is not executable"
done

# The systemd units pass systemd-analyze verify (where systemd is there),
# with ExecStart pointing at the installed program (systemd looks for a bare
# name in /usr/bin, where it is not installed on this machine).
if command -v systemd-analyze >/dev/null; then
    mkdir -p "$work/units"
    for unit in kw52-snap.service kw52-snap-worker@.service; do
        sed "s|^ExecStart=kw52-snap |ExecStart=$root/usr/bin/kw52-snap |" "$root/usr/lib/systemd/system/$unit" \
            >"$work/units/${unit/@/@check}"
        grep -q "^ExecStart=$root/usr/bin/kw52-snap " "$work/units/${unit/@/@check}" || fail "$unit: no ExecStart=kw52-snap"
        if out=$(cd "$work/units" && systemd-analyze verify --man=no "./${unit/@/@check}" 2>&1) && [ -z "$out" ]; then
            pass "systemd-analyze verify $unit"
        else
            fail "systemd-analyze verify $unit: $out"
        fi
    done
else
    echo "skipped: systemd-analyze verify (no systemd here)"
fi

# The desktop entry and the metainfo pass their validators.
if out=$(desktop-file-validate "$share/applications/kw52.desktop" 2>&1) && ! grep -qE 'error|warning' <<<"$out"; then
    pass "desktop-file-validate"
else
    fail "desktop-file-validate: $out"
fi
if out=$(appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" 2>&1); then
    pass "appstreamcli validate --no-net"
else
    fail "appstreamcli validate --no-net: $out"
fi
entry() { sed -n "s/^$1=//p" "$share/applications/kw52.desktop"; }
[ "$(entry Exec)" = "kw52 %u" ] || fail "the desktop entry's Exec is \"$(entry Exec)\""
[ "$(entry Icon)" = kw52 ] || fail "the desktop entry's Icon is \"$(entry Icon)\""
version=$(sed -n 's/^project(kw52 VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$share/metainfo/$id.metainfo.xml" ||
    fail "the metainfo has no release $version with a date"
for binary in kw52 kw52-snap; do
    grep -q "<binary>$binary</binary>" "$share/metainfo/$id.metainfo.xml" || fail "the metainfo does not provide $binary"
done

# Every icon has its size, and the theme's cache finds the icon at each.
for size in 16 24 32 48 64 128 256; do
    png=$share/icons/hicolor/${size}x${size}/apps/kw52.png
    [ "$(png_size "$png")" = "$size $size" ] || fail "the ${size}-px icon is $(png_size "$png")"
done
cp /usr/share/icons/hicolor/index.theme "$share/icons/hicolor/"
if gtk-update-icon-cache --force --quiet "$share/icons/hicolor" &&
    gtk-update-icon-cache --validate --quiet "$share/icons/hicolor"; then
    cache=$share/icons/hicolor/icon-theme.cache
    if grep -qa 'kw52' "$cache"; then
        pass "gtk-update-icon-cache lists the icon"
    else
        fail "the icon cache has no kw52"
    fi
else
    fail "gtk-update-icon-cache failed on the installed theme"
fi

# The options that `kw52-snap --help` lists, one a line, sorted.
help_options() {
    "$root/usr/bin/kw52-snap" --help | grep -oE -- '(^| )--?[a-z][a-z-]*' | tr -d ' ' | LC_ALL=C sort -u
}

# The manual page renders and names every option of --help.
if man_text=$(MANWIDTH=100 man -l "$share/man/man1/kw52-snap.1.gz" 2>&1) && grep -q '^NAME' <<<"$man_text"; then
    missing=""
    for option in $(help_options); do
        grep -qE -- "(^|[ ,])$option\b" <<<"$man_text" || missing="$missing $option"
    done
    [ -z "$missing" ] && pass "the manual page renders with every option" || fail "the manual page lacks:$missing"
else
    fail "man cannot render the manual page: $man_text"
fi

# Bash completion, loaded by bash-completion from the installed folder.
completions() {
    XDG_DATA_DIRS=$share bash --norc --noprofile -c '
        . /usr/share/bash-completion/bash_completion
        _completion_loader kw52-snap
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        complete -p kw52-snap >/dev/null || exit 1
        _kw52_snap kw52-snap "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort' bash "$@" 2>/dev/null
}
while IFS='|' read -r words want; do
    read -ra argv <<<"$words"
    [ "${words: -1}" = " " ] && argv+=("")
    got=$(completions "${argv[@]}" | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$want" ] && pass "completion of \"$words\"" || fail "completion of \"$words\": \"$got\", not \"$want\""
done <<'CASES'
kw52-snap --qu|--quality --queue --quiet
kw52-snap --k|--keep-scrollbar
kw52-snap --scale |1 2
kw52-snap -o x.png https|https://
CASES
# Every option of --help is offered after a lone "-".
want=$(help_options | tr '\n' ' ' | sed 's/ $//')
got=$(completions kw52-snap - | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$want" ] && pass "completion offers every option of --help" || fail "completion of \"-\": \"$got\", not \"$want\""

# The installed programs run.
# (read whole first: grep -q would leave the rest of the text unread and
# the program stopped by SIGPIPE)
if help_text=$("$root/usr/bin/kw52-snap" --help) && grep -q '^Usage: kw52-snap' <<<"$help_text"; then
    pass "the installed kw52-snap --help"
else
    fail "the installed kw52-snap --help"
fi
[ "$("$root/usr/bin/kw52-snap" --version)" = "kw52-snap $version" ] || fail "kw52-snap --version is not $version"
start_site "$work/site.log" || finish
check_capture "$root/usr/bin/kw52-snap" "$work/capture" "the installed kw52-snap"

# The installed desktop program's window carries the class the desktop
# entry names, and the icon from the installed theme.
if [ -n "${DISPLAY:-}" ]; then
    mkdir -p "$work/home"
    # A desktop session has a runtime folder: the settings store keeps its
    # shared-memory file there, not at home.
    mkdir -p -m 700 "$work/runtime"
    HOME=$work/home XDG_RUNTIME_DIR=$work/runtime KW52_SITE=$site XDG_DATA_DIRS=$share:/usr/share \
      "$root/usr/bin/kw52" >"$work/kw52.log" 2>&1 &
    program_pid=$!
    # The launcher's caption names the site's host and port, which only this
    # run's site fixture has.
    caption="览拾\\($(sed 's|^http://||; s|\.|\\.|g' <<<"$site")\\)"
    windows=""
    for _ in $(seq 200); do
        windows=$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null)
        [ -n "$windows" ] && break
        sleep 0.1
    done
    if [ -z "$windows" ]; then
        fail "the installed kw52 showed no window"
    else
        want=$(entry StartupWMClass)
        for window in $windows; do
            class=$(xprop -id "$window" WM_CLASS | sed 's/^WM_CLASS(STRING) = //')
            [ "$class" = "\"$want\", \"$want\"" ] && pass "the window class is $class, as StartupWMClass" ||
                fail "the window class is $class; the desktop entry says StartupWMClass=$want"
            # GTK may set the icon property a moment after the window shows.
            has_icon=""
            for _ in $(seq 50); do
                xprop -id "$window" _NET_WM_ICON | grep -q '_NET_WM_ICON(CARDINAL) = ' && has_icon=1 && break
                sleep 0.1
            done
            if [ -n "$has_icon" ]; then
                pass "the window has an icon"
            else
                fail "the installed kw52's window $window has no icon: $(xwininfo -id "$window" | grep -E 'Map State|Width|Height' | tr -s ' \n' ' ')"
            fi
        done
    fi
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
    program_pid=""
    # The program keeps its files in the work folder, nowhere else at home.
    outside=$(cd "$work/home" && find . -type f ! -path './KW52/*' | sed 's|^\./||')
    [ -z "$outside" ] && pass "the installed kw52 wrote nothing at home outside KW52" ||
        fail "the installed kw52 wrote outside its work folder: $outside"
else
    echo "skipped: the installed kw52's window (no DISPLAY)"
fi
finish
