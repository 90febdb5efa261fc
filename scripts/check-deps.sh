#!/usr/bin/env bash
# Fails when a configured build found one of its dependencies through a file whose Debian
# package is neither in install-deps.sh's list nor pulled in by one in it: such a build works
# only on a machine where someone installed that package by hand.
#   check-deps.sh BUILD_DIR [--exclude PACKAGE]...
# --exclude drops a package from the list (to show that the check notices it missing).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: check-deps.sh BUILD_DIR [--exclude PACKAGE]...}
shift
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "check-deps: no $cache (configure first)" >&2; exit 2; }

declare -A excluded=()
while [ $# -gt 0 ]; do
  case "$1" in
    --exclude) excluded[$2]=1; shift 2 ;;
    *) echo "check-deps: unknown argument $1" >&2; exit 2 ;;
  esac
done

listed=()
while read -r p; do
  [ -n "${excluded[$p]:-}" ] || listed+=("$p")
done < <(./scripts/install-deps.sh --list)

# Everything the list installs, with what it depends on (pre-depends, depends), recursively.
declare -A allowed=()
while read -r p; do
  p=${p#*: }
  p=${p%%:*}
  p=${p//[<>]/}
  [ -n "$p" ] && allowed[$p]=1
done < <(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances "${listed[@]}" 2>/dev/null)

# The files CMake found things through: cached file paths, the config file in each
# package-config folder, non-generic include folders, and the .pc files of pkg-config modules.
found=()
while IFS= read -r line; do
  key=${line%%:*}
  value=${line#*=}
  case "$key" in CMAKE_*|_*) continue ;; esac
  [[ "$value" == /* ]] || continue
  case "$line" in
    *:FILEPATH=*) [ -f "$value" ] && found+=("$value") ;;
    *_DIR:PATH=*)
      for f in "$value"/*[Cc]onfig.cmake; do [ -f "$f" ] && found+=("$f"); done ;;
    *:PATH=*)
      case "$value" in /usr/include|/usr/local/include|/usr/include/x86_64-linux-gnu) ;; *)
        [ -d "$value" ] && found+=("$value") ;;
      esac ;;
  esac
done < "$cache"
for module in $(grep -ohE 'pkg_check_modules\([A-Z_]+ REQUIRED( IMPORTED_TARGET)? [a-z0-9_.+-]+' CMakeLists.txt \
    | awk '{print $NF}'); do
  pc=$(pkg-config --path "$module" 2>/dev/null || true)
  [ -n "$pc" ] && found+=("$pc")
done

# Which package installed each path: dpkg knows a file only under the name its package used
# (merged /usr), and the link a build finds may belong to another package than its target,
# so the path's own spellings are asked first and the resolved target only when they are unknown.
lookup() {  # prints "path<TAB>package" for each of the given paths that a package installed
  printf '%s\n' "$@" > "$tmp"
  grep -HxF -f "$tmp" /var/lib/dpkg/info/*.list 2>/dev/null \
    | sed -E 's|^/var/lib/dpkg/info/([^:]+)(:[^.]+)?\.list:(.*)$|\3\t\1|' || true
}
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
spellings() { echo "$1"; echo "${1/#\/usr\/lib\//\/lib\/}"; echo "${1/#\/lib\//\/usr\/lib\/}"; }
declare -A owner=()
resolve() {  # resolve MODE files...: MODE "self" asks the paths, "target" their link targets
  local mode=$1; shift
  declare -A alias_of=()
  local q=() f a
  for f in "$@"; do
    local base=$f
    [ "$mode" = target ] && base=$(readlink -f "$f")
    for a in $(spellings "$base"); do alias_of[$a]="${alias_of[$a]:-} $f"; q+=("$a"); done
  done
  [ ${#q[@]} -gt 0 ] || return 0
  while IFS=$'\t' read -r path pkg; do
    for f in ${alias_of[$path]:-}; do owner[$f]="${owner[$f]:-} $pkg"; done
  done < <(lookup "${q[@]}")
}
files=($(printf '%s\n' "${found[@]}" | sort -u))
resolve self "${files[@]}"
unknown=()
for f in "${files[@]}"; do [ -n "${owner[$f]:-}" ] || unknown+=("$f"); done
resolve target "${unknown[@]}"

status=0
for f in "${files[@]}"; do
  pkgs=$(echo ${owner[$f]:-} | tr ' ' '\n' | sort -u)
  # Not from a package (the build tree, a local install): nothing to check.
  [ -n "$pkgs" ] || continue
  ok=""
  for p in $pkgs; do [ -n "${allowed[$p]:-}" ] && ok=1; done
  if [ -z "$ok" ]; then
    echo "check-deps: $f comes from $(echo $pkgs | tr ' ' ','), which install-deps.sh does not install"
    status=1
  fi
done
[ $status -eq 0 ] && echo "check-deps: every dependency the build found is installed by install-deps.sh"
exit $status
