#!/usr/bin/env python3
"""Fails when a file under src/ includes a header of a higher layer.

The layers, lowest first; a file may include headers of its own layer and of lower ones:
  platform < store < install < slots < toolkit < store/ui < install/ui < slots/ui < shell < main.cpp
Prints each offending include as "file:line: includes higher-layer header" and exits 1.
"""
import pathlib
import re
import sys

LAYERS = ["platform", "store", "install", "slots", "toolkit", "store/ui", "install/ui", "slots/ui", "shell", "main.cpp"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def layer_of(relative: str) -> int | None:
    """The rank of the deepest layer that `relative` (a path under src/) lies in."""
    best = None
    for rank, layer in enumerate(LAYERS):
        if relative == layer or relative.startswith(layer + "/"):
            if best is None or len(layer) > len(LAYERS[best]):
                best = rank
    return best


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
            elif target > own:
                failures.append(f"{relative}:{number}: {LAYERS[own]} includes \"{match.group(1)}\" of the higher "
                                f"layer {LAYERS[target]}")
    for failure in failures:
        print(failure)
    if failures:
        print("layer order, lowest first: " + " < ".join(LAYERS))
        return 1
    print(f"check-layers: no include of a higher layer in {src}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
