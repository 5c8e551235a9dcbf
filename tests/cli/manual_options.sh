#!/usr/bin/env bash
# Every long option that `zaravu --help` lists is described in the manual
# page and in the README's command line section, so that neither falls
# behind the program.
# Usage: manual_options.sh ZARAVU MANUAL_PAGE README
set -euo pipefail
zaravu=$1 manual=$2 readme=$3

options=$(QT_QPA_PLATFORM=offscreen "$zaravu" --help | grep -oE '^ +(-[a-z], )?--[a-z][a-z-]*' |
  grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || { echo "no option found in --help" >&2; exit 1; }

# The manual page writes each hyphen as "\-"; the README's section runs from
# its "## Command line" heading to the next heading of that level.
page=$(sed 's/\\-/-/g' "$manual")
section=$(awk '/^## /{on = ($0 == "## Command line")} on' "$readme")
[ -n "$section" ] || { echo "no Command line section in $readme" >&2; exit 1; }

status=0
for option in $options; do
  pattern="${option}([^a-z-]|\$)"
  grep -qE -- "$pattern" <<<"$page" || { echo "the manual page lacks $option"; status=1; }
  grep -qE -- "$pattern" <<<"$section" || { echo "the README's Command line lacks $option"; status=1; }
done
[ $status -eq 0 ] && echo "$(wc -w <<<"$options") options, all in both"
exit $status
