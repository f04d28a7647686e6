#!/usr/bin/env bash
# Installs the Debian packages that a purpose needs and that are missing:
#   install-deps.sh run    what building and running the recorder needs
#   install-deps.sh package  that, plus what building a Debian package needs
#   install-deps.sh test   all of it, plus the test servers and tools
#   install-deps.sh bench  that, plus GStreamer for the recording benchmark's peer
set -eu

build_pkgs="cmake g++ make pkg-config libgtk-3-dev libayatana-appindicator3-dev libx11-dev libx11-xcb-dev libxrandr-dev libxext-dev libxfixes-dev libxcomposite-dev libxdamage-dev libxi-dev
 libasound2-dev libpulse-dev libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
 libswresample-dev libavdevice-dev libx264-dev"
run_pkgs="libasound2-plugins"
package_pkgs="dpkg-dev file"
test_pkgs="libgtest-dev libxtst-dev libxcursor-dev xvfb xauth xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
 x11-utils xdotool openbox pulseaudio pulseaudio-utils alsa-utils sox ffmpeg python3 python3-pyatspi python3-xlib
 at-spi2-core dbus dbus-x11 imagemagick desktop-file-utils appstream lintian groff-base librsvg2-common fonts-dejavu-core git
 trayer python3-gi
 mpv gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav python3-numpy
 libsoxr-dev libspeexdsp-dev"

bench_pkgs="gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
 gstreamer1.0-libav gstreamer1.0-pulseaudio"

case "${1:-}" in
    run) wanted="$build_pkgs $run_pkgs" ;;
    package) wanted="$build_pkgs $run_pkgs $package_pkgs" ;;
    test) wanted="$build_pkgs $run_pkgs $package_pkgs $test_pkgs" ;;
    bench) wanted="$build_pkgs $run_pkgs $package_pkgs $test_pkgs $bench_pkgs" ;;
    *) echo "usage: $0 run|package|test|bench" >&2; exit 2 ;;
esac

missing=""
for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
    sudo=""
elif command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
else
    echo "These Debian packages are missing:$missing" >&2
    echo "Install them as root (apt-get install$missing), or run this again as a user who may use sudo." >&2
    exit 1
fi
echo "Installing missing packages:$missing"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
