# The shared start of the package tests, sourced by each with `test_name` set:
# the repository root, a build folder made absolute, and how a check reports.

root=$(cd "$(dirname "$0")/.." && pwd)

# A build folder given relative to the repository, as make passes it, made absolute.
build_folder() {
    case $1 in
    /*) echo "$1" ;;
    *) echo "$root/$1" ;;
    esac
}

fail() {
    echo "$test_name: FAILED: $*" >&2
    exit 1
}
note() { echo "$test_name: $*"; }
