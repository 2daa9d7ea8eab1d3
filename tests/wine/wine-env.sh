# shellcheck shell=bash
# Sourced by the other scripts here: points Wine at a throwaway prefix and
# provides the helpers they share. Never used with the user's own prefix.
#
# In:  EMPCTL_WINEPREFIX        the prefix folder (required)
#      EMPCTL_WINE_TIMEOUT      seconds allowed for one setup or registry
#                               command (default 120)
#      EMPCTL_WINE_PERSIST      seconds a session outlives its last program
#                               (default 30), so back-to-back runs share the
#                               already loaded driver
#      EMPCTL_WINE_NO_32BIT     1: the prefix setup records that this host
#                               runs no 32-bit code without probing, so a
#                               host that does can try the other path
#
# Wine's loader is chosen here, never by /usr/bin/wine, which starts the
# 32-bit loader whenever it is installed: some hosts run no 32-bit code at
# all. The prefix and its services, and every 64-bit program, run under the
# 64-bit loader; a 32-bit program under the 32-bit one, only where the prefix
# setup found that this host runs 32-bit code. Elsewhere a script about to
# run one ends as a skipped test.

if [ -z "${EMPCTL_WINEPREFIX:-}" ]; then
    echo "wine-env.sh: EMPCTL_WINEPREFIX is not set" >&2
    exit 2
fi

# Wine wants an absolute path; the comparison below needs a canonical one.
WINEPREFIX="$(realpath -m -- "$EMPCTL_WINEPREFIX")"
case "$WINEPREFIX" in
    / | "$(realpath -m -- "${HOME:-/nonexistent}")" | "$(realpath -m -- "${HOME:-/nonexistent}/.wine")")
        echo "wine-env.sh: refusing to use $WINEPREFIX as a throwaway prefix" >&2
        exit 2
        ;;
esac
export WINEPREFIX
# Quiet, but for the channels that tell of an unhandled exception
# (wine-crash-patterns.txt).
export WINEDEBUG=-all,err+seh,err+virtual
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

EMPCTL_WINE_TIMEOUT="${EMPCTL_WINE_TIMEOUT:-120}"
EMPCTL_WINE_PERSIST="${EMPCTL_WINE_PERSIST:-30}"
EMPCTL_PREFIX_MARKER="$WINEPREFIX/.empctl-throwaway-prefix"
EMPCTL_WINE64_LOADER=/usr/lib/wine/wine64
EMPCTL_WINE32_LOADER=/usr/lib/wine/wine
# Lines "runs-32bit-code=yes|no" and "reason=...", written by the setup.
EMPCTL_HOST_RECORD="$WINEPREFIX/.empctl-host-32bit-code"
# shellcheck disable=SC2034 # used by the scripts that source this file
EMPCTL_DRIVER_SERVICE="ipmidev"

# Only a prefix that the setup script created carries the marker.
RequireThrowawayPrefix() {
    if [ ! -f "$EMPCTL_PREFIX_MARKER" ]; then
        echo "$(basename -- "$0"): $WINEPREFIX is not a prefix made by wine-prefix-setup.sh" >&2
        exit 2
    fi
}

# Ends the calling script as a skipped test (see EMPCTL_WINE_SKIPPABLE in
# CMakeLists.txt): the reason is the last line of its output.
SkipTest() {
    echo "$(basename -- "$0"): skipped: $*" >&2
    exit 77
}

# Finds out whether this host runs 32-bit code by starting the 32-bit loader,
# and records the answer in the prefix. Started by bash itself, an i386
# program that the kernel refuses fails with "Exec format error"; other
# exec wrappers would hand it to /bin/sh instead.
RecordHost32BitCode() {
    local Answer Reason Output Status=0
    if [ "${EMPCTL_WINE_NO_32BIT:-}" = 1 ]; then
        Answer=no Reason="forced by EMPCTL_WINE_NO_32BIT=1"
    elif [ ! -x "$EMPCTL_WINE32_LOADER" ]; then
        Answer=no Reason="no 32-bit Wine loader at $EMPCTL_WINE32_LOADER"
    else
        Output="$("$EMPCTL_WINE32_LOADER" --version 2>&1 </dev/null)" || Status=$?
        # The last line, without the shell's "SCRIPT: line N: LOADER: ".
        Output="$(grep . <<<"$Output" | tail -n 1)" || true
        Output="${Output##*"$EMPCTL_WINE32_LOADER": }"
        if [ "$Status" -eq 0 ]; then
            Answer=yes Reason="$EMPCTL_WINE32_LOADER --version: ${Output:-no output}"
        else
            Answer=no Reason="$EMPCTL_WINE32_LOADER --version failed: ${Output:-status $Status}"
        fi
    fi
    printf 'runs-32bit-code=%s\nreason=%s\n' "$Answer" "$Reason" >"$EMPCTL_HOST_RECORD"
    echo "this host runs 32-bit code: $Answer ($Reason)"
}

# Prints i386 or amd64: the machine field of a Windows program's PE header.
WindowsProgramMachine() {
    local Offset Signature Machine
    if [ "$(head -c 2 -- "$1")" != MZ ]; then
        return 1
    fi
    Offset="$(od -An -tu4 --endian=little -j 60 -N 4 -- "$1" | tr -d ' ')"
    if [ -z "$Offset" ]; then
        return 1
    fi
    Signature="$(od -An -tx1 -j "$Offset" -N 4 -- "$1" | tr -d ' ')"
    Machine="$(od -An -tx2 --endian=little -j $((Offset + 4)) -N 2 -- "$1" | tr -d ' ')"
    case "$Signature:$Machine" in
        50450000:014c) echo i386 ;;
        50450000:8664) echo amd64 ;;
        *) return 1 ;;
    esac
}

# Sets and exports WINELOADER to the loader for PROGRAM, a Windows program's
# file here or else the name of one of the prefix's own (64-bit) programs.
# Where PROGRAM cannot run, the calling script ends as a skipped test.
ChooseWineLoader() {
    local Program="$1" Machine Answer Reason
    if [ ! -f "$Program" ]; then
        export WINELOADER="$EMPCTL_WINE64_LOADER"
        return
    fi
    if ! Machine="$(WindowsProgramMachine "$Program")"; then
        echo "$(basename -- "$0"): $Program is not a 32-bit or 64-bit x86 Windows program" >&2
        exit 2
    fi
    if [ "$Machine" = amd64 ]; then
        export WINELOADER="$EMPCTL_WINE64_LOADER"
        return
    fi
    Answer="$(sed -n 's/^runs-32bit-code=//p' "$EMPCTL_HOST_RECORD" 2>/dev/null)" || true
    Reason="$(sed -n 's/^reason=//p' "$EMPCTL_HOST_RECORD" 2>/dev/null)" || true
    case "$Answer" in
        yes) export WINELOADER="$EMPCTL_WINE32_LOADER" ;;
        no)
            SkipTest "$(basename -- "$Program") is a 32-bit Windows program" \
                "and this host runs no 32-bit code ($Reason)"
            ;;
        *)
            echo "$(basename -- "$0"): $EMPCTL_HOST_RECORD does not say whether this host runs 32-bit code" >&2
            exit 2
            ;;
    esac
}

# Runs a command of the prefix (wineboot, sc, net) that needs no terminal,
# under the command time limit.
RunWineCommand() {
    WINELOADER="$EMPCTL_WINE64_LOADER" timeout --kill-after=10 "$EMPCTL_WINE_TIMEOUT" \
        "$EMPCTL_WINE64_LOADER" "$@"
}

# The first program of a session starts the service processes, and they
# inherit its stdout and stderr: a caller capturing that program would wait
# for the whole session to end. So every session is opened here, by a program
# whose streams go nowhere, and kept alive for a while after its last program.
# The lock stops a parallel caller from slipping in as the first program;
# the server and the services must not inherit it, or it is held as long as
# the session lives.
EnsureWineSession() {
    (
        if ! flock -w "$EMPCTL_WINE_TIMEOUT" 9; then
            echo "$(basename -- "$0"): timed out waiting for $WINEPREFIX/.empctl-session.lock" >&2
            exit 1
        fi
        local Started=0
        timeout 30 wineserver "-p$EMPCTL_WINE_PERSIST" </dev/null >/dev/null 2>&1 9>&- || Started=$?
        # 0: a new server was started; 2: one is already running.
        case "$Started" in
            0) RunWineCommand wineboot </dev/null >/dev/null 2>&1 9>&- ;;
            2) ;;
            *)
                echo "$(basename -- "$0"): could not start wineserver (status $Started)" >&2
                exit 1
                ;;
        esac
    ) 9>"$WINEPREFIX/.empctl-session.lock"
}

# Ends the session of this prefix only, and waits until it is gone.
EndWineSession() {
    timeout 30 wineserver -k </dev/null >/dev/null 2>&1 || true
    timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || true
}

# Prints the first line of FILE (what a Windows program printed) by which
# Wine says that the program ended with an unhandled exception; false when
# there is none.
FindWineCrash() {
    grep -E -m 1 -f <(grep -v '^#' -- "$(dirname -- "${BASH_SOURCE[0]}")/wine-crash-patterns.txt") \
        -- "$1"
}
