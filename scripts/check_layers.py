#!/usr/bin/env python3
"""Fails when an #include runs against the layer order of src/ (docs/architecture.md).

The folders of src/ are layers, lowest first:

    core io geometry spec material grid paint measure conformal averaging assembly output
    pipeline module

A file may include headers of its own layer and of the layers below it, never of a layer above.
The unit tests follow the same rule: a test in tests/cpp/<layer>/ includes only headers of that
layer and below, and a shared fixture at the top of tests/cpp/ counts as the highest layer it
includes (directly or through another fixture). A folder of src/ or tests/cpp/ that is not a
layer, and an include that climbs out of the include root ("../"), are errors too.

Before it checks the tree, the script proves itself on a small made-up tree that holds one
include against the order: unless that violation is reported, the check fails.

    scripts/check_layers.py              # the self-test, then the tree; exit status 1 on a violation
    scripts/check_layers.py --root DIR   # check another checkout
"""

import argparse
import re
import sys
import tempfile
from pathlib import Path

LAYERS = ["core", "io", "geometry", "spec", "material", "grid", "paint", "measure", "conformal", "averaging",
          "assembly", "output", "pipeline", "module"]
RANK = {name: rank for rank, name in enumerate(LAYERS)}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}


def quoted_includes(path):
    """(line number, included path) of every quoted include of a file."""
    text = path.read_text(encoding="utf-8", errors="replace")
    return [(text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)]


def sources(folder):
    return sorted(p for p in folder.rglob("*") if p.is_file() and p.suffix in SOURCE_SUFFIXES)


def included_layer(include):
    """The layer an include names ("geometry/box.h" -> "geometry"), or None for a file without a folder."""
    head, _, rest = include.partition("/")
    return head if rest else None


def check(root):
    """Every violation in the tree under root, as printable lines."""
    problems = []
    src = root / "src"
    tests = root / "tests" / "cpp"

    def check_include(path, line, include, limit, limit_name):
        where = f"{path.relative_to(root)}:{line}"
        if ".." in Path(include).parts:
            problems.append(f'{where}: #include "{include}" climbs out of the include root')
            return
        layer = included_layer(include)
        if layer is None:
            return
        if layer not in RANK:
            problems.append(f'{where}: #include "{include}" names "{layer}", which is no layer')
        elif RANK[layer] > limit:
            problems.append(f'{where}: #include "{include}" reaches up from {limit_name} to {layer} '
                            f"(the order is {' < '.join(LAYERS)})")

    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in RANK:
            problems.append(f"src/{folder.name}/: a folder of src/ that is no layer; add it to scripts/check_layers.py "
                            "and docs/architecture.md")
            continue
        for path in sources(folder):
            for line, include in quoted_includes(path):
                check_include(path, line, include, RANK[folder.name], folder.name)
    for path in sorted(p for p in src.iterdir() if p.is_file() and p.suffix in SOURCE_SUFFIXES):
        problems.append(f"{path.relative_to(root)}: a source file outside the layer folders")

    if tests.is_dir():
        # Shared fixtures at the top of tests/cpp count as the highest layer they reach.
        fixtures = {p.name: p for p in tests.iterdir() if p.is_file() and p.suffix in SOURCE_SUFFIXES}
        fixture_rank = {}

        def rank_of_fixture(name, seen=()):
            if name in fixture_rank:
                return fixture_rank[name]
            rank = -1
            for _, include in quoted_includes(fixtures[name]):
                layer = included_layer(include)
                if layer in RANK:
                    rank = max(rank, RANK[layer])
                elif layer is None and include in fixtures and include not in seen:
                    rank = max(rank, rank_of_fixture(include, seen + (name,)))
            fixture_rank[name] = rank
            return rank

        for folder in sorted(p for p in tests.iterdir() if p.is_dir()):
            if folder.name not in RANK:
                problems.append(f"tests/cpp/{folder.name}/: a test folder that is no layer")
                continue
            limit = RANK[folder.name]
            for path in sources(folder):
                for line, include in quoted_includes(path):
                    if included_layer(include) is None and include in fixtures:
                        if rank_of_fixture(include) > limit:
                            problems.append(f'{path.relative_to(root)}:{line}: the fixture "{include}" reaches '
                                            f"{LAYERS[rank_of_fixture(include)]}, above {folder.name}")
                        continue
                    check_include(path, line, include, limit, folder.name)
    return problems


def self_test():
    """The check reports an include against the order in a made-up tree, and passes the same tree without it."""
    with tempfile.TemporaryDirectory() as temporary:
        root = Path(temporary)
        (root / "src" / "core").mkdir(parents=True)
        (root / "src" / "geometry").mkdir(parents=True)
        (root / "src" / "geometry" / "shape.h").write_text('#pragma once\n#include "core/vec3.h"\n')
        (root / "src" / "core" / "vec3.h").write_text("#pragma once\n")
        if check(root):
            return "the check reports an include that runs down the order"
        (root / "src" / "core" / "vec3.h").write_text('#pragma once\n#include "geometry/shape.h"\n')
        found = check(root)
        if len(found) != 1 or "reaches up from core to geometry" not in found[0]:
            return f"the check misses an include of geometry/ from core/: {found}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, default=Path(__file__).resolve().parents[1],
                        help="the checkout to check (default: this one)")
    options = parser.parse_args()
    failure = self_test()
    if failure:
        print(f"check_layers: self-test failed: {failure}", file=sys.stderr)
        return 1
    problems = check(options.root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"check_layers: {len(problems)} include(s) against the layer order", file=sys.stderr)
        return 1
    count = len(sources(options.root / "src")) + len(sources(options.root / "tests" / "cpp"))
    print(f"check_layers: {count} files, every include runs down the layer order ({' < '.join(LAYERS)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
