#!/usr/bin/env bash
# Builds the Debian package with cpack and checks it: its control fields and
# run-time dependencies (from dpkg-shlibdeps, plus what the programs start or
# load; no packages for building), its contents, its changelog and licence,
# that apt resolves its dependencies here and on a minimal Debian system, and
# a dpkg install into a throw-away root whose kw52-snap then captures the
# site fixture.
#   check_deb.sh SOURCE_DIR BUILD_DIR APPSTREAM_ID
set -uo pipefail
source=$1 build=$2 id=$3
. "$source/tests/install/common.sh"
work=$(mktemp -d /tmp/kw52-deb-XXXXXX)
site_pid=""
cleanup() {
    [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
version=$(sed -n 's/^project(kw52 VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")

if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    fail "cpack -G DEB failed"
    finish
fi
deb=$(ls "$work"/out/kw52_*.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { fail "cpack wrote no kw52_*.deb"; finish; }
pass "cpack built $(basename "$deb")"

field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = kw52 ] || fail "Package is \"$(field Package)\""
[ "$(field Version)" = "$version" ] || fail "Version is \"$(field Version)\", not $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is \"$(field Architecture)\""
[ -n "$(field Maintainer)" ] || fail "Maintainer is empty"
# A one-line synopsis, then a paragraph of lines indented by one space (more
# would show them verbatim).
description=$(field Description)
if [ "$(wc -l <<<"$description")" -lt 2 ] || grep -q '  ' <<<"$(head -1 <<<"$description")" ||
    tail -n +2 <<<"$description" | grep -qv '^ [^ ]'; then
    fail "the Description is not a synopsis and a plain paragraph: $description"
fi

# Dependencies: one package name per alternative, checked against the list.
depends=$(field Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | grep -v '^$' | sort -u)
for want in libwebkit2gtk-4.1-0 libgtkmm-3.0-1v5 libpng16-16 libisal2 libjpeg62-turbo libcgif0 libimagequant0 libc6 libstdc++6 \
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good glib-networking xvfb bubblewrap xdg-dbus-proxy fonts-noto-cjk; do
    grep -qx "$want" <<<"$names" || fail "Depends lacks $want"
done
dev=$(grep -E -- '-dev$|^(build-essential|cmake|pkg-config|g\+\+|gcc)$' <<<"$names")
[ -z "$dev" ] && pass "Depends names every run-time package and nothing for building" || fail "Depends names build packages: $dev"

# Contents: the installation's files, owned by root, nothing else.
contents=$work/contents
mkdir -p "$contents"
dpkg-deb --extract "$deb" "$contents"
check_file_list "$contents" "$id" "the package"
owners=$(dpkg-deb --contents "$deb" | awk '$2 != "root/root" { print $6 }')
[ -z "$owners" ] || fail "files not owned by root: $owners"
for program in kw52 kw52-snap kw52-snap-engine; do
    ! readelf --section-headers "$contents/usr/bin/$program" | grep -qE '\.(debug_info|symtab)' ||
        fail "usr/bin/$program is not stripped"
done

# Changelog and licence where Debian keeps them.
doc=$contents/usr/share/doc/kw52
if changelog=$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - 2>&1); then
    [ "$(sed -n 's/^Version: //p' <<<"$changelog")" = "$version" ] && pass "the changelog's version is $version" ||
        fail "the changelog's version is not $version"
else
    fail "dpkg-parsechangelog cannot read the changelog: $changelog"
fi
grep -q '^License: GPL-3.0+' "$doc/copyright" && grep -q '/usr/share/common-licenses/GPL-3' "$doc/copyright" ||
    fail "the copyright file does not name GPL-3.0-or-later"

# apt resolves the package's dependencies on this machine.
if out=$(apt-get install --simulate --no-install-recommends "$deb" 2>&1); then
    pass "apt-get install --simulate resolves the dependencies"
else
    fail "apt-get install --simulate: $(tail -5 <<<"$out")"
fi

# And on a clean Debian: apt plans the install against a package database
# that holds only a minimal system (the required and essential packages, apt,
# and what they depend on), taken from this machine's database. That needs
# the package lists (apt-get update); without them this part is skipped.
if [ "$(apt-cache policy libwebkit2gtk-4.1-0 | sed -n 's/^ *Candidate: //p')" = "(none)" ] ||
    [ -z "$(apt-cache policy libwebkit2gtk-4.1-0)" ]; then
    echo "skipped: the install on a minimal system (no package lists; run apt-get update)"
else
    minimal=$(dpkg-query -W -f='${Package} ${Priority} ${Essential}\n' | awk '$2 == "required" || $3 == "yes" { print $1 }')
    closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
        --no-replaces --no-enhances $minimal apt 2>/dev/null | grep -v '^[ <]' | sort -u)
    dpkg-query --status $closure >"$work/minimal-status" 2>/dev/null
    if plan=$(apt-get install --simulate --no-install-recommends -o Dir::State::status="$work/minimal-status" "$deb" 2>&1); then
        installs=$(sed -n 's/^Inst \([^ ]*\) .*/\1/p' <<<"$plan")
        missing=""
        for want in libwebkit2gtk-4.1-0 libgtkmm-3.0-1v5 gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
            glib-networking xvfb bubblewrap xdg-dbus-proxy fonts-noto-cjk; do
            grep -qx "$want" <<<"$installs" || missing="$missing $want"
        done
        dev=$(grep -E -- '-dev$|^(build-essential|cmake|pkg-config|gcc|g\+\+)(-[0-9]+)?$' <<<"$installs" | tr '\n' ' ')
        if [ -n "$missing" ]; then
            fail "on a minimal system apt would not install:$missing"
        elif [ -n "$dev" ]; then
            fail "on a minimal system apt would install build packages: $dev"
        else
            pass "on a minimal system apt plans $(wc -l <<<"$installs") packages: the engine, GStreamer, Xvfb, the sandbox, no build packages"
        fi
    else
        fail "apt cannot plan the install on a minimal system: $(grep -E '^ |^E:' <<<"$plan" | head -8)"
    fi
fi

# dpkg installs the package into a throw-away root (the libraries it needs
# come from this machine, so their packages are not in that root's
# database), the installed kw52-snap captures a page, and removal leaves
# nothing behind.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
if out=$(dpkg --root="$root" --force-depends --force-script-chrootless -i "$deb" 2>&1); then
    status=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status} ${Version}' kw52)
    [ "$status" = "install ok installed $version" ] && pass "dpkg installed the package into a throw-away root" ||
        fail "after dpkg -i the package's status is \"$status\""
    start_site "$work/site.log" && check_capture "$root/usr/bin/kw52-snap" "$work/capture" "kw52-snap from the package"
    if out=$(dpkg --root="$root" --force-script-chrootless --purge kw52 2>&1); then
        left=$(cd "$root" && find . -type f ! -path './var/lib/dpkg/*' ! -path './var/log/*')
        [ -z "$left" ] && pass "dpkg --purge removed every file" || fail "left after dpkg --purge: $left"
    else
        fail "dpkg --purge: $out"
    fi
else
    fail "dpkg -i into a throw-away root: $out"
fi
finish
