# shellcheck shell=bash
# Shared by scripts/test and scripts/soak, which source it from the top of the tree: their
# options, the configure and build of one folder under build/, its tests, the sanitizers'
# settings and the locale the settings test needs. Not a program of its own.

# -j N (or -jN) sets the parallel jobs of the builds and tests, also for scripts/windows
# (PLIXA_JOBS); the default is every core.
parse_options() {
    local name=$1
    shift
    jobs=${PLIXA_JOBS:-$(nproc)}
    while [ $# -gt 0 ]; do
        case $1 in
            -j) [ $# -ge 2 ] || { echo "$name: -j needs a number" >&2; exit 2; }
                jobs=$2; shift 2 ;;
            -j*) jobs=${1#-j}; shift ;;
            *) echo "usage: $name [-j N]" >&2; exit 2 ;;
        esac
    done
    case $jobs in
        '' | *[!0-9]* | 0) echo "$name: -j needs a number" >&2; exit 2 ;;
    esac
    export PLIXA_JOBS=$jobs
}

# Each step says when it ends and how long it took; step_table prints them all at the end.
step_titles=()
step_seconds=()
started_all=$SECONDS
step() {
    local title=$1
    shift
    local started=$SECONDS
    echo "=== $title"
    "$@"
    echo "=== $title: $((SECONDS - started)) s"
    step_titles+=("$title")
    step_seconds+=($((SECONDS - started)))
}

step_table() {
    local i
    echo "=== step times (wall clock, $jobs jobs)"
    for i in "${!step_titles[@]}"; do
        printf '%-16s %6d s\n' "${step_titles[$i]}" "${step_seconds[$i]}"
    done
    printf '%-16s %6d s\n' total $((SECONDS - started_all))
}

configure() {
    local name=$1
    shift
    cmake -S . -B "build/$name" -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >/dev/null
}

build() {
    local name=$1
    shift
    configure "$name" "$@"
    cmake --build "build/$name" -j "$jobs"
}

# ctest in build/NAME with the given selection (-LE soak, -L soak) and further ctest options.
run_tests() {
    local name=$1
    shift
    (cd "build/$name" && ctest --output-on-failure -j "$jobs" "$@")
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"

# The settings test needs a locale with a decimal comma (it tries de_DE.UTF-8 first); without
# one on the system, one is made in a temporary folder that LOCPATH names. C.UTF-8 goes there
# too, since LOCPATH replaces the system's folder.
make_locale() {
    if ! locale -a 2>/dev/null | grep -qixE '(de_DE|fr_FR|ru_RU|nl_NL)\.utf-?8|de_DE|fr_FR'; then
        LOCPATH=$(mktemp -d)
        trap 'rm -rf "$LOCPATH"' EXIT
        localedef -i de_DE -f UTF-8 "$LOCPATH/de_DE.UTF-8"
        localedef -i C -f UTF-8 "$LOCPATH/C.UTF-8" 2>/dev/null || true
        export LOCPATH
        echo "=== made the locale de_DE.UTF-8 in $LOCPATH"
    fi
}
