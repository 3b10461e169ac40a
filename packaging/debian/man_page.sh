#!/bin/sh
# man_page.sh TOOL VERSION OUT.1.gz: a man page made of the tool's own --help.
set -eu
tool=$1 version=$2 out=$3
name=$(basename "$tool")
help=$("$tool" --help)
# The first line of prose after the usage lines, cut at its first full stop.
summary=$(printf '%s\n' "$help" | grep -v -e '^usage:' -e '^ ' -e '^$' | head -n1 | sed 's/[.:]$//')
{
    printf '.TH %s 1 "" "KVO %s" "KVO"\n' "$(printf '%s' "$name" | tr a-z A-Z)" "$version"
    printf '.SH NAME\n%s \\- %s\n' "$name" "$summary"
    printf '.SH DESCRIPTION\n.nf\n'
    # roff reads a leading dot or quote as a request, and a backslash as an escape.
    printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    printf '.fi\n.SH SEE ALSO\n/opt/kvo/Kvo_help.html\n'
} | gzip -9n > "$out"
