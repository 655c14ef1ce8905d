#!/usr/bin/env bash
# The two builds of the differential program print the same lines.
# Usage: same-output.sh PROGRAM_X86_64 PROGRAM_IA32
set -euo pipefail
wide=$("$1")
narrow=$("$2")
if [ "$wide" != "$narrow" ]; then
  echo "FAIL: the IA-32 build plans differently; first difference:"
  diff <(echo "$wide") <(echo "$narrow") | head -5
  exit 1
fi
echo "PASS: $(echo "$wide" | wc -l) maps give the same records on IA-32 and x86-64"
