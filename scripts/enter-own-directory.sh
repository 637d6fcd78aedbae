# Sourced by make-pipes and run. enter_own_directory DIR: makes DIR the
# working directory only when DIR itself, not what a link points to, is a
# directory owned by us; returns 1 otherwise.
#
# One look-up decides, without following links, and the directory entered is
# checked to be that same one. Separate tests for "a link?", "a directory?"
# and "ours?" can each see another thing under the name, when another user
# keeps exchanging a directory of theirs with a link to one of ours.
enter_own_directory() {
    local found entered
    found="$(stat -c '%F:%u:%d:%i' -- "$1" 2>/dev/null)" || return 1
    [[ "$found" == "directory:$(id -u):"* ]] || return 1
    cd -- "$1" 2>/dev/null || return 1
    entered="$(stat -c '%F:%u:%d:%i' .)" || return 1
    [[ "$entered" == "$found" ]]
}
