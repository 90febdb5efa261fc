#!/usr/bin/env bash
# Holds the source folders to their layers. CMakeLists.txt states what each folder library
# links (qmx_folder_lib NAME DIR DEPS...); a file may include headers only from its own
# folder and from the folders its library links, directly or through others. The links
# themselves must point down the layers and form no cycle:
#   core <- ui/kit <- procedures <- page folders <- ui/shell <- remote <- app
#   check-layers.sh [SOURCE_DIR]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
[ -f CMakeLists.txt ] || { echo "check-layers: no CMakeLists.txt in $root" >&2; exit 2; }

# Rank of each folder: a library may link only folders of a lower rank, or of its own rank
# when that band allows it (the page folders use each other in the order CMake states).
declare -A rank=(
  [core]=0 [ui/kit]=1 [procedures]=2
  [ui/home]=3 [ui/job]=3 [ui/procedures]=3 [ui/settings]=3 [ui/system]=3
  [ui/shell]=4 [remote]=5 [app]=6)
declare -A sideways=([3]=1)

declare -A dirOf=() depsOf=()
libs=()
# Every qmx_folder_lib(...) call, comments dropped and lines joined.
while read -r name dir rest; do
  dirOf[$name]=$dir
  depsOf[$name]=$rest
  libs+=("$name")
done < <(sed 's/#.*//' CMakeLists.txt | tr '\n' ' ' | grep -o 'qmx_folder_lib([^)]*)' |
  sed 's/^qmx_folder_lib(//; s/)$//; s/\${[^}]*}//g')

[ ${#libs[@]} -gt 0 ] || { echo "check-layers: no qmx_folder_lib in CMakeLists.txt" >&2; exit 2; }

errors=0
fail() { echo "check-layers: $*" >&2; errors=$((errors + 1)); }

declare -A libOfDir=()
for lib in "${libs[@]}"; do
  dir=${dirOf[$lib]}
  libOfDir[$dir]=$lib
  [ -n "${rank[$dir]:-}" ] || fail "$dir ($lib) has no layer; give it one in scripts/check-layers.sh"
done

# The folder libraries each library links directly (outside libraries are left out).
declare -A direct=()
for lib in "${libs[@]}"; do
  for dep in ${depsOf[$lib]}; do
    if [ -n "${dirOf[$dep]:-}" ]; then
      direct[$lib]+=" $dep"
      from=${rank[${dirOf[$lib]}]:-}
      to=${rank[${dirOf[$dep]}]:-}
      [ -n "$from" ] && [ -n "$to" ] || continue
      if [ "$to" -gt "$from" ] || { [ "$to" -eq "$from" ] && [ -z "${sideways[$from]:-}" ]; }; then
        fail "${dirOf[$lib]} links ${dirOf[$dep]}, a layer above or beside it"
      fi
    fi
  done
done

# Everything a library reaches; a library that reaches itself sits on a cycle.
declare -A reach=()
for lib in "${libs[@]}"; do
  declare -A seen=()
  todo=(${direct[$lib]:-})
  while [ ${#todo[@]} -gt 0 ]; do
    dep=${todo[0]}
    todo=("${todo[@]:1}")
    [ -z "${seen[$dep]:-}" ] || continue
    seen[$dep]=1
    todo+=(${direct[$dep]:-})
  done
  [ -z "${seen[$lib]:-}" ] || fail "${dirOf[$lib]} links itself through a cycle"
  reach[$lib]=" ${!seen[*]} "
  unset seen
done

# Every include of every folder, checked in one pass: the folder library a path belongs
# to is the one with the longest folder that holds it.
table=$(for lib in "${libs[@]}"; do echo "$lib ${dirOf[$lib]} ${reach[$lib]}"; done)
dirs=()
for lib in "${libs[@]}"; do [ -d "${dirOf[$lib]}" ] && dirs+=("${dirOf[$lib]}"); done
faults=$( (grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "${dirs[@]}" || true) |
  awk -v table="$table" '
    BEGIN {
      n = split(table, rows, "\n")
      for (i = 1; i <= n; i++) {
        k = split(rows[i], f, " ")
        dirOf[f[1]] = f[2]; libOf[f[2]] = f[1]
        for (j = 3; j <= k; j++) reach[f[1], f[j]] = 1
      }
    }
    function owner(path,   d, best, len) {
      best = ""; len = 0
      for (d in libOf)
        if (index(path, d "/") == 1 && length(d) > len) { best = libOf[d]; len = length(d) }
      return best
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
      inc = substr(rest, length(line) + 2)
      sub(/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]/, "", inc); sub(/[">].*/, "", inc)
      from = owner(file); to = owner(inc)
      if (from == "" || to == "" || from == to || reach[from, to]) next
      printf "%s:%s includes %s, but %s does not link %s (%s)\n", file, line, inc, from, to, dirOf[to]
    }') || exit 2
if [ -n "$faults" ]; then
  while IFS= read -r f; do fail "$f"; done <<<"$faults"
fi

if [ "$errors" -gt 0 ]; then
  echo "check-layers: $errors fault(s)" >&2
  exit 1
fi
echo "check-layers: ${#libs[@]} folder libraries, every include follows the layers"
