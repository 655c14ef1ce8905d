#!/usr/bin/env bash
# Builds the C producer of docs/planning.md's "Planning at boot" as it says:
# the example compiled as freestanding C, the planner as freestanding C++17
# with the flags given there, which must be the build's (FLAGS, then
# CXX_FLAGS for C++ only), by GCC and by clang, for x86-64 and for IA-32
# (-m32 -fno-pic), warnings as errors. The two objects linked together must
# need no symbol from outside.
# Usage: producer-build.sh PAGE SOURCE_ROOT WORK_DIR "FLAGS" "CXX_FLAGS"
set -euo pipefail
readme=$1
root=$2
work=$3
read -r -a c_flags <<<"$4"
read -r -a cxx_only_flags <<<"$5"
mkdir -p "$work"
awk '/^## Planning at boot/ { section = 1 } section && /^```c$/ { code = 1; next }
     code && /^```$/ { exit } code { print }' "$readme" >"$work/producer.c"
if ! grep -q PlanVariableMtrrs "$work/producer.c"; then
  echo "FAIL: no C example calling PlanVariableMtrrs under \"Planning at boot\" in $readme"
  exit 1
fi
# The page's flags: the span that starts with -ffreestanding.
# shellcheck disable=SC2016 # backquotes, not an expansion
read -r -a page_flags <<<"$(tr '\n' ' ' <"$readme" | grep -o '`-ffreestanding [^`]*`' | head -1 | tr -d '`')"
if [ "$(printf '%s\n' "${page_flags[@]}" | sort)" != "$(printf '%s\n' "${c_flags[@]}" "${cxx_only_flags[@]}" | sort)" ]; then
  echo "FAIL: $readme gives the flags '${page_flags[*]}', the build '${c_flags[*]} ${cxx_only_flags[*]}'"
  exit 1
fi
planner_flags=(-std=c++17 -O2 -Wall -Wextra -Werror "${page_flags[@]}")
status=0
for compilers in "gcc g++ -fno-tree-loop-distribute-patterns" "clang clang++"; do
  read -r cc cxx extra <<<"$compilers"
  for target in "-m64 elf_x86_64" "-m32 -fno-pic elf_i386"; do
    emulation=${target##* }
    flags=${target% *}
    name="$cc $flags"
    out="$work/${cc}${flags// /}"
    # shellcheck disable=SC2086 # flags are words
    # One object a planner source, each named after it.
    objects=()
    built=1
    for source in "$root"/planner/*.cpp; do
      object="$out-$(basename "$source" .cpp).o"
      objects+=("$object")
      "$cxx" "${planner_flags[@]}" $extra $flags -I "$root" -c "$source" -o "$object" || built=0
    done
    if ! "$cc" -std=c99 -pedantic -Wall -Wextra -Werror "${c_flags[@]}" -O2 $flags -I "$root" \
      -c "$work/producer.c" -o "$out-producer.o" ||
      [ "$built" -eq 0 ] ||
      ! ld -m "$emulation" -r -o "$out.o" "$out-producer.o" "${objects[@]}"; then
      echo "FAIL: $name: the producer does not build"
      status=1
      continue
    fi
    undefined=$(nm -u "$out.o" | awk 'NF == 2 { print $2 }')
    if [ -n "$undefined" ]; then
      echo "FAIL: $name: the producer needs $(echo $undefined)"
      status=1
    else
      echo "PASS: $name: the producer builds and needs nothing from outside"
    fi
  done
done
exit $status
