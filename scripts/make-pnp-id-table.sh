#!/bin/sh
# Writes the table of display manufacturer IDs (library/KezPnpIdTable.inc) from the PNP ID
# registry that the hwdata package installs: one "ID<TAB>Company name" line each.
#
#   scripts/make-pnp-id-table.sh [pnp.ids [output]]
#
# The entries come out sorted by ID in byte order (the lookup is a binary search with strcmp),
# a repeated ID keeps its first name, and quotes and backslashes in names are escaped.
set -eu

input=${1:-/usr/share/hwdata/pnp.ids}
output=${2:-$(dirname "$0")/../library/KezPnpIdTable.inc}

if [ ! -r "$input" ]; then
  echo "make-pnp-id-table: can't read $input (install the hwdata package)" >&2
  exit 1
fi

tmp=$(mktemp "${output}.XXXXXX")
trap 'rm -f "$tmp"' EXIT

{
  printf '%s\n' \
    '// The PNP ID registry of three-letter manufacturer IDs, sorted by ID (byte order), one' \
    '// { "ID", "Company name" } entry a line. Generated from the hwdata package'"'"'s pnp.ids' \
    '// (data usable under the GNU GPL or the XFree86 licence); regenerate rather than edit.'
  LC_ALL=C awk -F '\t' '
    { sub(/\r$/, "") }
    /^#/ || NF < 2 || length($1) != 3 { next }
    seen[$1]++ { next }
    {
      name = substr($0, length($1) + 2)
      escaped = ""
      for (i = 1; i <= length(name); ++i) {
        c = substr(name, i, 1)
        if (c == "\\" || c == "\"") escaped = escaped "\\"
        escaped = escaped c
      }
      printf "{\"%s\", \"%s\"},\n", $1, escaped
    }' "$input" | LC_ALL=C sort -s -t '"' -k 2,2
} > "$tmp"

if [ "$(grep -c '^{"' "$tmp")" -eq 0 ]; then
  echo "make-pnp-id-table: no entries in $input" >&2
  exit 1
fi
mv "$tmp" "$output"
trap - EXIT
