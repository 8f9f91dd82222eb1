#!/bin/sh
# Checks the headers of dupfinder.exe with objdump:
#   check-executable.sh OBJDUMP EXE
set -u
objdump="$1"
exe="$2"
headers="$("$objdump" -p "$exe")" || { echo "cannot read $exe"; exit 1; }
failures=0
passes=0

check() {  # check DESCRIPTION PATTERN: PATTERN (grep -E) must occur
    if printf '%s\n' "$headers" | grep -Eq -- "$2"; then
        passes=$((passes + 1))
    else
        echo "FAILED: $1 (no line matches: $2)"
        failures=$((failures + 1))
    fi
}

check "a 32-bit Windows image" "file format pei-i386"
check "a PE32 optional header" "^Magic[[:space:]]+010b"
check "the GUI subsystem" "^Subsystem[[:space:]]+00000002"
check "large address aware" "^[[:space:]]+large address aware"
check "a relocatable base" "DYNAMIC_BASE"
check "a relocation table" "Base Relocation Directory \[\.reloc\]"
check "GETSYSFILEVER at ordinal 1" "^[[:space:]]+\[ +0\] \+base\[ +1\]"
check "INITCOMCTL32 at ordinal 2" "^[[:space:]]+\[ +1\] \+base\[ +2\]"
check "the name GETSYSFILEVER for ordinal 1" "^[[:space:]]+\[ +0\] GETSYSFILEVER$"
check "the name INITCOMCTL32 for ordinal 2" "^[[:space:]]+\[ +1\] INITCOMCTL32$"
check "InitCommonControls imported, which keeps the common controls loaded" "[[:space:]]InitCommonControls$"
check "two exports" "Export Address Table[[:space:]]+00000002"

# No decorated or extra export names.
names="$(printf '%s\n' "$headers" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^[[:space:]]+\[')"
if [ "$(printf '%s\n' "$names" | wc -l)" -ne 2 ] || printf '%s\n' "$names" | grep -q '[@_]'; then
    echo "FAILED: exactly two undecorated export names, found:"
    printf '%s\n' "$names"
    failures=$((failures + 1))
else
    passes=$((passes + 1))
fi

# Statically linked: only libraries that come with the system.
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|COMDLG32|VERSION|OLEAUT32|ADVAPI32|SHELL32|msvcrt)\.(dll|DLL)$'
for dll in $(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    if printf '%s\n' "$dll" | grep -Eq "$allowed"; then
        passes=$((passes + 1))
    else
        echo "FAILED: imports $dll, which is not a system library"
        failures=$((failures + 1))
    fi
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
