#!/usr/bin/env python3
"""Fails when a file under the given folders declares a thread_local of a type with a destructor.

mingw-w64 may free a thread_local's storage before it runs the object's destructor at thread
exit, which then reads freed memory: the Windows program crashes at random as its worker threads
end. A thread_local there is a plain pointer or a number. Prints each offending declaration as
"file:line: thread_local ..." and exits 1.
"""
import pathlib
import re
import sys

DECLARATION = re.compile(r"\bthread_local\s+(?:static\s+)?(?:const\s+)?(?P<type>[\w:]+(?:<[^;=]*>)?)\s*(?P<pointer>\*?)")
PLAIN = {"bool", "char", "int", "unsigned", "long", "short", "float", "double", "std::size_t", "size_t",
         "std::uint8_t", "std::uint16_t", "std::uint32_t", "std::uint64_t", "std::int32_t", "std::int64_t"}


def offences(root: pathlib.Path):
    for file in sorted(root.rglob("*")):
        if file.suffix not in (".cpp", ".h"):
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            code = line.split("//", 1)[0]
            for match in DECLARATION.finditer(code):
                if match.group("pointer") or match.group("type") in PLAIN:
                    continue
                yield f"{file}:{number}: {code.strip()}"


def main() -> int:
    found = [offence for folder in sys.argv[1:] for offence in offences(pathlib.Path(folder))]
    for offence in found:
        print(offence)
    if found:
        print("check-thread-locals: a thread_local above has a destructor; use a plain pointer or a number")
        return 1
    print("check-thread-locals: every thread_local is a plain pointer or a number")
    return 0


if __name__ == "__main__":
    sys.exit(main())
