#!/usr/bin/env bash
# check_imports.sh OBJDUMP PROGRAM.exe: every DLL the program imports is a KnownDLL (the system
# maps those from System32 whatever folder the program runs from) or an API set. Any other import
# would be looked up in the program's folder first; such DLLs are loaded on demand from System32.
set -euo pipefail
objdump=$1 program=$2
# HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs on Windows 10 and 11, and the
# core DLLs the loader maps before anything else (ntdll, kernel32, kernelbase).
known="advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32
kernelbase msctf msvcrt normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore
shell32 shlwapi user32 wldap32 ws2_32"
imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || { echo "check_imports: no import table read from $program" >&2; exit 1; }
bad=0
for dll in $imports; do
  name=${dll%.dll}
  case "$name" in api-ms-win-*|ext-ms-win-*) continue ;; esac
  if ! grep -qw -- "$name" <<<"$known"; then
    echo "check_imports: $program imports $dll, which is not a KnownDLL" >&2
    bad=1
  fi
done
echo "imports: $(echo $imports)"
exit $bad
