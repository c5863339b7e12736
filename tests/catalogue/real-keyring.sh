#!/bin/sh
# Runs the Secret Service test against a real GNOME Keyring: a private D-Bus session, a
# temporary home and a keyring unlocked with a password on standard input (an empty
# password would want a graphical prompter). Exit 77 (skipped) when the tools are missing.
set -eu
binary=$1
command -v dbus-run-session >/dev/null 2>&1 || exit 77
command -v gnome-keyring-daemon >/dev/null 2>&1 || exit 77
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
dbus-run-session -- sh -c '
    printf "%s" "tonquader-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    TQ_REAL_KEYRING=1 "$0" --gtest_filter="SecretServiceStore.*" 2>&1' "$binary"
