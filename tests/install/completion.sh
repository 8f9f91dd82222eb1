#!/bin/bash
# The completion as bash runs it on a line typed so far, in a directory with
# two sub-directories and a file: options and their values, files after
# --output, directories for DIR, nothing for free values.
#   completion.sh COMPLETION_FILE
set -u
bash_completion=/usr/share/bash-completion/bash_completion
[ -f "$bash_completion" ] || { echo "FAILED: $bash_completion is missing (package bash-completion)"; exit 1; }
# shellcheck source=/dev/null
source "$bash_completion"
# shellcheck source=/dev/null
source "$1"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir photos projects
: > plan.txt

# The candidates for LINE, the cursor at its end, one per line, sorted.
candidates() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    # Words split as bash splits them (COMP_WORDBREAKS), so "--format=j"
    # arrives as "--format" "=" "j".
    read -r -a COMP_WORDS <<< "${line//=/ = }"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _dupfind dupfind "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

failures=0
check() {
    local line=$1 expected=$2 actual
    actual=$(candidates "$line")
    if [ "$actual" != "$expected" ]; then
        printf 'FAILED: "%s" completes to:\n%s\nexpected:\n%s\n' "$line" "$actual" "$expected"
        failures=$((failures + 1))
    fi
}

newline=$'\n'
check "dupfind --format " "csv${newline}fdupes${newline}html${newline}json${newline}text"
check "dupfind --format=f" "fdupes"
check "dupfind --nu" "--null"
check "dupfind --format=j" "json"
check "dupfind --match " "content${newline}name"
check "dupfind --match c" "content"
check "dupfind --ou" "--output="
check "dupfind --no" "--no-subdirs"
check "dupfind -q --ver" "--verify${newline}--version"
check "dupfind --h" "--hardlinks${newline}--hash-files=${newline}--help${newline}--help-all${newline}--hidden"
check "dupfind --hash-files " "first${newline}whole"
check "dupfind --li" "--link${newline}--link-any-owner${newline}--list-files"
check "dupfind --on" "--one-file-system"
check "dupfind --ca" "--cache${newline}--cache-file="
check "dupfind --cache-file pl" "plan.txt"
check "dupfind " "photos${newline}projects"
check "dupfind photos p" "photos${newline}projects"
check "dupfind --output p" "photos${newline}plan.txt${newline}projects"
check "dupfind -o pl" "plan.txt"
check "dupfind --filter " ""
check "dupfind --min-size " ""
check "dupfind --threads " ""
check "dupfind --read-depth " ""
check "dupfind --rea" "--read-depth="
check "dupfind --keep " "first${newline}newest${newline}oldest${newline}shortest-path"
check "dupfind --link --move-to p" "photos${newline}projects"
check "dupfind --from pl" "plan.txt"
check "dupfind --dr" "--dry-run"
check "dupfind --un" "--unique"
check "dupfind --di" "--dirs${newline}--dirs="
check "dupfind --dirs=c" "contents"
check "dupfind --dirs p" "photos${newline}projects"
check "dupfind --reference p" "photos${newline}projects"
[ "$failures" -eq 0 ]
