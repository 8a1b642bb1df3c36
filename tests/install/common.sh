# Shared by the installation checks: failure reporting, the file list an
# installation must hold, the site fixture on a free loopback port, and a
# capture compared with the build tree's own.
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
pass() { echo "ok: $*"; }
finish() {
    if [ "$fails" -gt 0 ]; then echo "$fails check(s) failed" >&2; exit 1; fi
    echo "all checks passed"
}

# Every file an installation under the prefix /usr holds, sorted.
expected_files() {
    local id=$1
    {
        printf '%s\n' usr/bin/kw52 usr/bin/kw52-snap usr/bin/kw52-snap-engine \
            usr/share/applications/kw52.desktop \
            "usr/share/metainfo/$id.metainfo.xml" \
            usr/share/icons/hicolor/scalable/apps/kw52.svg \
            usr/share/man/man1/kw52-snap.1.gz \
            usr/share/bash-completion/completions/kw52-snap \
            usr/share/doc/kw52/changelog.gz usr/share/doc/kw52/copyright \
            usr/lib/kw52/web-extensions/libkw52-page-headers.so \
            usr/lib/systemd/system/kw52-snap.service usr/lib/systemd/system/kw52-snap-worker@.service
        for size in 16 24 32 48 64 128 256; do
            echo "usr/share/icons/hicolor/${size}x${size}/apps/kw52.png"
        done
    } | LC_ALL=C sort
}

# Compares the sorted file list under $1 with the expected one.
check_file_list() {
    local root=$1 id=$2 what=$3
    local listed
    listed=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
    if [ "$listed" = "$(expected_files "$id")" ]; then
        pass "$what holds exactly the expected files"
    else
        fail "$what: file list differs (- expected, + found):"
        diff <(expected_files "$id") <(echo "$listed") >&2 || true
    fi
}

# Starts the site fixture on a free port; sets site and site_pid.
start_site() {
    local log=$1
    "$build/kw52-site" --port 0 >"$log" &
    site_pid=$!
    site=""
    for _ in $(seq 100); do
        site=$(sed -n 's/^listening on //p' "$log")
        [ -n "$site" ] && return 0
        sleep 0.05
    done
    fail "the site fixture did not start"
    return 1
}

# The width and height in a PNG file's header.
png_size() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%d %d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

# Captures the site's article with the kw52-snap at $1, without a display or
# a login session, and compares the picture with the build tree's capture of
# the same page. The header needs the engine's web-process module, found
# where the installation put it.
check_capture() {
    local snap=$1 folder=$2 what=$3
    mkdir -p "$folder/home"
    if ! (cd "$folder" && env -u DISPLAY -u XDG_RUNTIME_DIR HOME="$folder/home" "$snap" -q --header 'X-Kw52-Check: 1' \
        -o installed.png "$site/article"); then
        fail "$what: kw52-snap did not capture the article"
        return
    fi
    if [ ! -s "$folder/reference.png" ]; then
        (cd "$folder" && env -u DISPLAY HOME="$folder/home" "$build/kw52-snap" -q -o reference.png "$site/article") ||
            { fail "the build tree's kw52-snap did not capture the article"; return; }
    fi
    read -r width height < <(png_size "$folder/installed.png")
    if [ "$(head -c 8 "$folder/installed.png" | od -An -tx1 | tr -d ' ')" != 89504e470d0a1a0a ]; then
        fail "$what: the capture is not a PNG file"
    elif [ "$width" -ne 1008 ] || [ "$height" -lt 2000 ]; then
        fail "$what: the capture is $width x $height, not 1008 wide and a whole article tall"
    elif ! cmp -s "$folder/installed.png" "$folder/reference.png"; then
        fail "$what: the capture differs from the build tree's capture of the same page"
    else
        pass "$what captured the article whole ($width x $height), same as the build tree's"
    fi
    # A capture run keeps nothing: not in the work folder, not elsewhere at home.
    local left
    left=$(cd "$folder/home" && find . -type f | sed 's|^\./||')
    [ -z "$left" ] || fail "$what: files were left in the home folder: $left"
}
