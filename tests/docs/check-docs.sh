#!/usr/bin/env bash
# Every command the README and docs/ show, run or found covered, and what the
# text says it prints checked. The blocks (docs/contributing.md says the same):
#   ```console          "$ CMD" lines, run in a folder that sees the tree as
#                       the repository root does; the lines below each, up to
#                       the next "$ " or the fence, are its output exactly
#                       (standard output and error as one stream).
#   ```console excerpt  the same, but the lines shown need only appear, in order.
#   ```sh               one command a line (text after " #" is a comment);
#                       make and sudo commands must be in the tables below,
#                       ctest commands must select tests, others must exit 0.
#   ```text file=PATH   PATH's content, exactly.
#   ```text excerpt-of=TEST  an excerpt of a boot's output that the test TEST
#                       compares with its run (tests/docs/excerpt.sh): TEST
#                       must be listed and its script must call excerpt.sh
#                       with the page and TEST.
#   ```text, ```c       a file's or an output's text: not run (a c block must
#                       be in the table: a test builds it).
# "# exit N" after a command: it must exit N, not 0. A fence with no word
# fails: each block says what it is.
#
#   tests/docs/check-docs.sh SOURCE_ROOT HOST_BUILD_DIR WORK_DIR [PAGE...]
# PAGEs default to README.md and docs/*.md; a relative PAGE is under SOURCE_ROOT.
set -euo pipefail
root=$(cd "$1" && pwd)
build=$2
work=$3
shift 3
if [ "$#" -eq 0 ]; then
  set -- README.md "$root"/docs/*.md
  set -- "${@#"$root"/}"
fi

# Commands that boot QEMU, or code a test builds: the test that runs each
# (first match wins; "-" for none). scripts.run boots every `make run` line
# of the pages on a stand-in for QEMU, save those it leaves to a real boot:
# OS=, PLAN=, FLASH= and ACCEL=.
covered=(
  'make run *PLAN=boot*|firmware.ovmf-plan-at-boot'
  'make run *FLASH=1*QEMU_ARGS=*|firmware.flash-matrix'
  'make run *FLASH=1*OS=linux*|firmware.flash-linux'
  'make run *FLASH=1*|firmware.flash'
  'make flash|firmware.flash'
  'make peim|image.peim-IA32'
  'make run *OS=linux*|firmware.linux'
  'make run *ACCEL=*|-'
  'make run *OS=*|-'
  'make run*|scripts.run'
  'make esp|firmware.esp'
  'make install *|install.tree'
  'make package|install.tree'
  'c:docs/planning.md|planner.readme_producer_builds'
)
# What builds and runs everything, this test included.
everything=('make test')
# For your own machine only: writes a USB stick.
hardware=('sudo dd if=build/esp.img of=/dev/sdX bs=1M conv=fsync')

failures=0
checked=0
# One fault found: counted, and the check goes on to the next block.
fault() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
tests=$work/tests.txt
ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' >"$tests"
[ -s "$tests" ] || { echo "FAIL: ctest lists no test in $build"; exit 1; }

# A folder where relative paths reach the tree and new files stay out of it.
fresh_view() {
  local view=$work/view entry
  rm -rf "$view"
  mkdir "$view"
  for entry in "$root"/* "$root"/.clang-format; do
    [ -e "$entry" ] && ln -s "$entry" "$view/$(basename "$entry")"
  done
  echo "$view"
}

# What a block's commands wrote into the view's top level, that is into the
# checkout's root for a reader who runs them there: they must write into
# build/ or a scratch folder.
check_root_untouched() {
  local where=$1 view=$2 written
  [ -n "$view" ] || return 0
  written=$(find "$view" -mindepth 1 -maxdepth 1 ! -type l -printf '%f ' | sed 's/ $//')
  [ -z "$written" ] || fault "$where: the block wrote $written into the checkout's root; write into build/ or a scratch folder"
}

# "CMD # exit N" -> N, else 0.
wanted_status() {
  if [[ "$1" =~ \#\ exit\ ([0-9]+)$ ]]; then echo "${BASH_REMATCH[1]}"; else echo 0; fi
}

covering_test() {
  local key=$1 entry
  for entry in "${covered[@]}"; do
    # shellcheck disable=SC2053
    if [[ "$key" == ${entry%%|*} ]]; then
      echo "${entry#*|}"
      return 0
    fi
  done
  return 1
}

check_covered() {
  local where=$1 key=$2 test
  if ! test=$(covering_test "$key") || [ "$test" = - ]; then
    fault "$where: '$key' is run by no test: add it to tests/docs/check-docs.sh's table with the test that runs it"
    return
  fi
  grep -qxF "$test" "$tests" || fault "$where: '$key' is said to be run by $test, which ctest does not list"
  if [ "$test" = scripts.run ]; then
    grep -qF "\"\$root\"/docs/*.md" "$root/tests/harness/scripts/scripts-test.sh" ||
      fault "$where: scripts.run does not read docs/ for '$key'"
  fi
  checked=$((checked + 1))
}

# The console block's last command against the output lines gathered for it.
finish_console() {
  [ -n "$command" ] || return 0
  local want status=0 view=$1
  want=$(wanted_status "$command")
  (cd "$view" && bash -o pipefail -c "$command") >"$work/actual.txt" 2>&1 || status=$?
  if [ "$status" -ne "$want" ]; then
    fault "$command_where: '$command' exited $status, not $want:"
    sed 's/^/  | /' "$work/actual.txt"
  elif [ "$excerpt" = 1 ]; then
    local missing
    missing=$(awk 'NR == FNR { want[++n] = $0; next } i < n && $0 == want[i + 1] { i++ }
                   END { if (i < n) print want[i + 1] }' "$work/expected.txt" "$work/actual.txt")
    if [ ! -s "$work/expected.txt" ]; then
      fault "$command_where: an excerpt of '$command' that shows no line"
    elif [ -n "$missing" ]; then
      fault "$command_where: '$command' did not print, in order, the line '$missing'; it printed:"
      sed 's/^/  | /' "$work/actual.txt"
    fi
  elif ! diff -u "$work/expected.txt" "$work/actual.txt" >"$work/diff.txt"; then
    fault "$command_where: '$command' printed otherwise than shown (- shown, + printed):"
    sed 's/^/  | /' "$work/diff.txt"
  fi
  checked=$((checked + 1))
  command=
}

run_sh_line() {
  local where=$1 line=$2 cmd want status=0 view=$3 entry
  cmd=${line%% #*}
  cmd=${cmd%"${cmd##*[![:space:]]}"}
  [ -n "$cmd" ] || return 0
  for entry in "${everything[@]}" "${hardware[@]}"; do
    if [ "$cmd" = "$entry" ]; then
      checked=$((checked + 1))
      return 0
    fi
  done
  case "$cmd" in
    make\ * | make | sudo\ *) check_covered "$where" "$cmd" ;;
    ctest\ *)
      # Only what it would run: it must select at least one test.
      (cd "$root" && bash -c "$cmd -N") >"$work/actual.txt" 2>&1 || status=$?
      if [ "$status" -ne 0 ] || ! grep -qE '^Total Tests: [1-9]' "$work/actual.txt"; then
        fault "$where: '$cmd' selects no test (make test builds every preset's tests first):"
        sed 's/^/  | /' "$work/actual.txt"
      fi
      checked=$((checked + 1))
      ;;
    *)
      want=$(wanted_status "$line")
      (cd "$view" && bash -o pipefail -c "$cmd") >"$work/actual.txt" 2>&1 || status=$?
      [ "$status" -eq "$want" ] || { fault "$where: '$cmd' exited $status, not $want"; sed 's/^/  | /' "$work/actual.txt"; }
      checked=$((checked + 1))
      ;;
  esac
}

for page in "$@"; do
  case "$page" in /*) path=$page ;; *) path=$root/$page ;; esac
  [ -f "$path" ] || { fault "$page: no such page"; continue; }
  kind= excerpt=0 command= file= number=0 view=
  while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    where="$page:$number"
    if [ -z "$kind" ]; then
      [[ "$line" == '```'* ]] || continue
      info=${line#\`\`\`}
      read -r kind rest <<<"$info" || true
      excerpt=0 file= command=
      [ -n "$kind" ] || { fault "$where: a code block that does not say what it is (console, sh, text, c)"; kind=none; continue; }
      case "$kind" in
        console)
          [ "$rest" = excerpt ] && excerpt=1
          view=$(fresh_view)
          ;;
        sh) view=$(fresh_view) ;;
        text)
          [[ "$rest" == file=* ]] && file=${rest#file=} && : >"$work/expected.txt"
          if [[ "$rest" == excerpt-of=* ]]; then
            test=${rest#excerpt-of=}
            if ! grep -qxF "$test" "$tests"; then
              fault "$where: an excerpt of $test's run, a test ctest does not list"
            elif ! grep -rqF "excerpt.sh\" $page $test " "$root/tests" "$root/harness"; then
              fault "$where: an excerpt of $test's run that no test compares (tests/docs/excerpt.sh $page $test)"
            fi
            checked=$((checked + 1))
          fi
          ;;
        c) check_covered "$where" "c:$page" ;;
        *) fault "$where: a block of '$kind', which no rule checks (console, sh, text, c)" ;;
      esac
      continue
    fi
    if [ "$line" = '```' ]; then
      case "$kind" in
        console)
          finish_console "$view"
          check_root_untouched "$where" "$view"
          ;;
        sh) check_root_untouched "$where" "$view" ;;
        text)
          if [ -n "$file" ]; then
            if ! diff -u "$work/expected.txt" "$root/$file" >"$work/diff.txt"; then
              fault "$page: the block ending at line $number is not $file (- shown, + the file):"
              sed 's/^/  | /' "$work/diff.txt"
            fi
            checked=$((checked + 1))
          fi
          ;;
      esac
      kind=
      continue
    fi
    case "$kind" in
      console)
        if [[ "$line" == '$ '* ]]; then
          finish_console "$view"
          command=${line#\$ }
          command_where=$where
          : >"$work/expected.txt"
        elif [ -n "$command" ]; then
          printf '%s\n' "$line" >>"$work/expected.txt"
        else
          fault "$where: output before any command in a console block"
        fi
        ;;
      sh) run_sh_line "$where" "$line" "$view" ;;
      text) [ -z "$file" ] || printf '%s\n' "$line" >>"$work/expected.txt" ;;
    esac
  done <"$path"
  [ -z "$kind" ] || fault "$page: a code block never closed"
done

if [ "$failures" -ne 0 ]; then
  echo "docs: $failures of the commands and blocks in $* failed ($checked checked)"
  exit 1
fi
[ "$checked" -gt 0 ] || { echo "FAIL: no command found in $*"; exit 1; }
echo "docs: $checked commands and blocks in $# pages run or found covered, each as the text says"
