#!/usr/bin/env bash
# Bash completion for telvaris-convert, asked as bash asks it when Tab is pressed.
#   completion_test.sh path/to/telvaris-convert.bash-completion (as the build writes it)
set -uo pipefail
completion=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch page.html

passed=0 failed=0
expect() {  # expect "LINE TYPED SO FAR" "WORDS OFFERED, SORTED"
    local got
    got=$(bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        COMP_LINE=$2
        read -ra COMP_WORDS <<< "$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_POINT=${#COMP_LINE}
        _telvaris_convert
        printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "
    ' _ "$completion" "$1")
    if [ "$got" = "$2" ]; then
        passed=$((passed + 1))
    else
        echo "FAIL: '$1' offers '$got', not '$2'" >&2
        failed=$((failed + 1))
    fi
}

# What the program takes is offered, written out here as a user expects it, so that a completion
# that drifts from the program fails.
expect "telvaris-convert det" "detect"
expect "telvaris-convert " "convert decode detect encode"
expect "telvaris-convert --" "--help --quiet --version"
expect "telvaris-convert -q d" "decode detect"
expect "telvaris-convert convert -f au" "auto"
expect "telvaris-convert convert -f " "academy auto dinamic dinamic-utf8 normal normal-utf8 unicode"
expect "telvaris-convert convert -f dinamic-" "dinamic-utf8"
expect "telvaris-convert convert --from DIN" ""  # values are offered as the program names them
expect "telvaris-convert convert --to " "academy dinamic normal normal-utf8 unicode"
expect "telvaris-convert decode --" "--dry-run --help --include --jobs --keep-charset --only-matching --recursive --replace"
expect "telvaris-convert convert --f" "--font --from"
expect "telvaris-convert convert --l" "--legacy-font"
expect "telvaris-convert convert --font " ""
expect "telvaris-convert detect --" "--help --json"
expect "telvaris-convert detect --j" "--json"
expect "telvaris-convert detect pa" "page.html"
expect "telvaris-convert decode pa" "page.html"
expect "telvaris-convert decode --include pa" ""  # a mask, not a file name
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
