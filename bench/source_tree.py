"""Writes the generated source tree of the search benchmarks (bench/workspace_tools.sh, bench/agent_grep.sh).

    python3 bench/source_tree.py <root> [top folders, 30 by default]

Each top folder holds 20 folders of 100 files of random words (about one file in 500 holds "zebra_needle"), a
.gitignore in every fourth folder, and a build/ folder that the root's .gitignore leaves out; the root's .ignore
leaves out the last top folder. The same arguments always give the same tree.
"""
import os
import random
import sys

root = sys.argv[1]
tops = int(sys.argv[2]) if len(sys.argv) > 2 else 30
rng = random.Random(7)
words = ["alpha", "beta", "gamma", "delta", "render", "buffer", "socket", "parse", "token", "widget", "layout", "frame"]
count = 0
for a in range(tops):
    for b in range(20):
        d = os.path.join(root, f"mod{a}", f"part{b}")
        os.makedirs(d, exist_ok=True)
        for c in range(100):
            ext = ["c", "h", "py", "md", "txt", "tmp", "log"][c % 7]
            lines = []
            for n in range(rng.randint(5, 60)):
                lines.append(" ".join(rng.choice(words) for _ in range(8)))
            if rng.random() < 0.002:
                lines.append("int zebra_needle = 42;")
            with open(os.path.join(d, f"file_{c}.{ext}"), "w") as f:
                f.write("\n".join(lines) + "\n")
            count += 1
        if b % 4 == 0:
            with open(os.path.join(d, ".gitignore"), "w") as f:
                f.write("*.log\n!file_6.log\n")
    os.makedirs(os.path.join(root, f"mod{a}", "build"), exist_ok=True)
    for c in range(20):
        with open(os.path.join(root, f"mod{a}", "build", f"out_{c}.o"), "w") as f:
            f.write("zebra_needle in build output\n")
with open(os.path.join(root, ".gitignore"), "w") as f:
    f.write("build/\n*.tmp\n")
with open(os.path.join(root, ".ignore"), "w") as f:
    f.write(f"mod{tops - 1}/\n")
print(f"generated {count} files under {root}", file=sys.stderr)
