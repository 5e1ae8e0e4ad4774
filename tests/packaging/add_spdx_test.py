#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""scripts/add-spdx on a small repository: each kind of file gets the line in its own comment
syntax and place, files that cannot hold one and untracked files stay as they are, a second run
changes nothing, and --check fails before and passes after.

Usage: add_spdx_test.py SCRIPT"""

import pathlib
import subprocess
import sys
import tempfile

# path, content before, content expected after (None: unchanged)
CASES = [
    ("src/a.cpp", "int main() {}\n", "// SPDX-License-Identifier: MIT\nint main() {}\n"),
    ("src/a.h", "#pragma once\n", "// SPDX-License-Identifier: MIT\n#pragma once\n"),
    ("tool.py", "#!/usr/bin/python3\nprint(1)\n",
     "#!/usr/bin/python3\n# SPDX-License-Identifier: MIT\nprint(1)\n"),
    ("scripts/run", "#!/usr/bin/env bash\necho\n",
     "#!/usr/bin/env bash\n# SPDX-License-Identifier: MIT\necho\n"),
    ("CMakeLists.txt", "project(x)\n", "# SPDX-License-Identifier: MIT\nproject(x)\n"),
    ("form.ui", '<?xml version="1.0"?>\n<ui/>\n',
     '<?xml version="1.0"?>\n<!-- SPDX-License-Identifier: MIT -->\n<ui/>\n'),
    ("docs/man/x.1.in", ".TH X 1\n", '.\\" SPDX-License-Identifier: MIT\n.TH X 1\n'),
    ("done.cpp", "// Says why.\n// SPDX-License-Identifier: MIT\nint x;\n", None),
    ("README.md", "# Title\n", None),
    ("CMakePresets.json", "{}\n", None),
    ("debian/changelog", "x (1) unstable; urgency=medium\n", None),
    ("data/corpus", "\x00\x01binary", None),
]
UNTRACKED = ("new.cpp", "int y;\n")


def run(script, folder, *arguments):
    return subprocess.run([sys.executable, script, *arguments], cwd=folder, capture_output=True,
                          text=True)


def main(script):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        for path, before, _ in CASES + [UNTRACKED + (None,)]:
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(before)
        subprocess.run(["git", "init", "-q"], cwd=root, check=True)
        subprocess.run(["git", "add", *[path for path, _, _ in CASES]], cwd=root, check=True)

        before = run(script, root, "--check")
        lacking = {path for path, _, after in CASES if after is not None}
        named = {line.split()[1] for line in before.stderr.splitlines() if "has no line" in line}
        if before.returncode != 1 or named != lacking:
            failures.append(f"--check before: exit {before.returncode}, named {sorted(named)}")

        if run(script, root).returncode != 0:
            failures.append("the first run failed")
        for path, original, after in CASES + [UNTRACKED + (None,)]:
            if (root / path).read_text() != (after if after is not None else original):
                failures.append(f"{path} after the first run: {(root / path).read_text()!r}")

        first = {path: (root / path).read_bytes() for path, _, _ in CASES}
        second = run(script, root)
        if second.returncode != 0 or second.stdout or any(
                (root / path).read_bytes() != content for path, content in first.items()):
            failures.append("the second run changed something")
        after = run(script, root, "--check")
        if after.returncode != 0:
            failures.append(f"--check after: exit {after.returncode}: {after.stderr}")
    for failure in failures:
        print(f"FAIL {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(str(pathlib.Path(sys.argv[1]).resolve())))
