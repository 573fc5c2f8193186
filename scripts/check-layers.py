#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer.

The layers, lowest first; a file may include headers of its own layer and of lower ones. Layers
that share a rank (archive and net) sit side by side and never include each other:
  platform < store < archive | net < install < slots < toolkit < store/ui < install/ui < slots/ui
  < shell < main.cpp
Prints each offending include as "file:line: includes higher-layer header" and exits 1.
"""
import pathlib
import re
import sys

LAYERS = ["platform", "store", ("archive", "net"), "install", "slots", "toolkit", "store/ui", "install/ui", "slots/ui", "shell", "main.cpp"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(relative: str) -> tuple[int, str] | None:
    """The rank and name of the deepest layer that `relative` (a path under src/) lies in."""
    best = None
    for rank, names in enumerate(LAYERS):
        for layer in names if isinstance(names, tuple) else (names,):
            if relative == layer or relative.startswith(layer + "/"):
                if best is None or len(layer) > len(best[1]):
                    best = (rank, layer)
    return best


def layer_names(rank: int) -> str:
    names = LAYERS[rank]
    return " | ".join(names) if isinstance(names, tuple) else names


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "src")
    failures = []
    for file in sorted(src.rglob("*")):
        if file.suffix not in (".h", ".cpp"):
            continue
        relative = file.relative_to(src).as_posix()
        own = layer_of(relative)
        if own is None:
            failures.append(f"{relative}: lies in no layer; add its folder to scripts/check-layers.py")
            continue
        for number, line in enumerate(file.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = layer_of(match.group(1))
            if target is None:
                failures.append(f"{relative}:{number}: includes \"{match.group(1)}\", which lies in no layer")
            elif target[0] > own[0]:
                failures.append(f"{relative}:{number}: {own[1]} includes \"{match.group(1)}\" of the higher "
                                f"layer {target[1]}")
            elif target[0] == own[0] and target[1] != own[1]:
                failures.append(f"{relative}:{number}: {own[1]} includes \"{match.group(1)}\" of {target[1]}, "
                                f"which sits beside it")
    for failure in failures:
        print(failure)
    if failures:
        print("layer order, lowest first: " + " < ".join(layer_names(rank) for rank in range(len(LAYERS))))
        return 1
    print(f"check-layers: no include of a higher layer in {src}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
