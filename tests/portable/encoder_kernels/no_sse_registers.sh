#!/usr/bin/env bash
# no_sse_registers.sh OBJECTS...: fails when the code of any object names an SSE register or
# uses a 3DNow! instruction. The objects of the plain (MMX) and integer SSE kernel levels run on
# processors without SSE registers, and (but for the MMX extensions) without 3DNow!.
# Arguments may be CMake lists (objects separated by ';'). OBJDUMP names the disassembler.
set -euo pipefail
objdump=${OBJDUMP:-objdump}
objects=()
for argument in "$@"; do
  IFS=';' read -r -a part <<< "$argument"
  objects+=("${part[@]}")
done
if [ ${#objects[@]} -eq 0 ]; then
  echo "no objects to read" >&2
  exit 1
fi
failed=0
for object in "${objects[@]}"; do
  listing=$("$objdump" -d --no-show-raw-insn "$object")
  instructions=$(grep -c $'^ *[0-9a-f]*:\t' <<< "$listing" || true)
  registers=$(grep -c '%xmm' <<< "$listing" || true)
  amd=$(grep -cE $'\t(femms|pf[a-z0-9]+|pi2f[dw]|pswapd|pavgusb|pmulhrw|prefetchw?)( |$)' <<< "$listing" || true)
  if [ "$instructions" -eq 0 ]; then
    echo "FAIL $(basename "$object"): no code read" >&2
    failed=1
  elif [ "$registers" -ne 0 ]; then
    echo "FAIL $(basename "$object"): $registers instructions name an SSE register:" >&2
    grep -m 5 '%xmm' <<< "$listing" >&2
    failed=1
  elif [ "$amd" -ne 0 ]; then
    echo "FAIL $(basename "$object"): $amd 3DNow! instructions:" >&2
    grep -m 5 -E $'\t(femms|pf[a-z0-9]+|pi2f[dw]|pswapd|pavgusb|pmulhrw|prefetchw?)( |$)' <<< "$listing" >&2
    failed=1
  else
    echo "ok   $(basename "$object"): $instructions instructions, no SSE register, no 3DNow!"
  fi
done
exit $failed
