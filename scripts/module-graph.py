#!/usr/bin/env python3
"""Prints the include graph between the modules of src/ (one line per module: what it includes) and fails when
the graph has a cycle, naming the modules in it. `--dot` prints the graph for Graphviz instead, `--cmake` the
dependency lists of CMakeLists.txt's pelko_layer() calls as the includes ask for them.

A module is a folder directly under src/ (src/main.cpp counts as the module "main"). An include of "x/..." from a
file in module y is the edge y -> x."""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/', re.M)


def module_of(rel):
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else os.path.splitext(parts[0])[0]


def read_graph():
    modules = set(d for d in os.listdir(ROOT) if os.path.isdir(os.path.join(ROOT, d)))
    graph = {m: {} for m in modules}
    for dirpath, _, files in os.walk(ROOT):
        for name in files:
            if not name.endswith((".hpp", ".cpp", ".h")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, ROOT)
            source = module_of(rel)
            graph.setdefault(source, {})
            with open(path, encoding="utf-8", errors="replace") as f:
                for target in INCLUDE.findall(f.read()):
                    if target != source and target in modules:
                        graph[source].setdefault(target, []).append(rel)
    return graph


def strongly_connected(graph):
    """Tarjan's algorithm; returns the components with more than one module."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, {})):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                out.append(sorted(component))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def levels(graph):
    """Each module's height: 0 for one that includes no other module, else one more than its highest include."""
    memo = {}

    def height(v, seen=()):
        if v in memo:
            return memo[v]
        if v in seen:
            return 0
        h = 0
        for w in graph.get(v, {}):
            h = max(h, height(w, seen + (v,)) + 1)
        memo[v] = h
        return h

    return {v: height(v) for v in graph}


def main():
    graph = read_graph()
    if "--cmake" in sys.argv:
        # The layer lists of CMakeLists.txt as the includes ask for them: PUBLIC when a header includes the module.
        height = levels(graph)
        for v in sorted(graph, key=lambda m: (height[m], m)):
            public = sorted(w for w, files in graph[v].items() if any(f.endswith(".hpp") for f in files))
            private = sorted(w for w in graph[v] if w not in public)
            line = f"pelko_layer({v}"
            if public:
                line += " PUBLIC " + " ".join(public)
            if private:
                line += " PRIVATE " + " ".join(private)
            print(line + ")")
    elif "--dot" in sys.argv:
        print("digraph modules {")
        for v in sorted(graph):
            for w in sorted(graph[v]):
                print(f'  "{v}" -> "{w}";')
        print("}")
    else:
        height = levels(graph)
        for v in sorted(graph, key=lambda m: (height[m], m)):
            print(f"{height[v]:2}  {v:<10} -> {', '.join(sorted(graph[v])) or '-'}")
    cycles = strongly_connected(graph)
    for component in cycles:
        print(f"\ncycle among: {', '.join(component)}", file=sys.stderr)
        members = set(component)
        for v in component:
            for w in sorted(graph[v]):
                if w in members:
                    print(f"  {v} -> {w}: {', '.join(sorted(set(graph[v][w]))[:4])}", file=sys.stderr)
    return 1 if cycles else 0


if __name__ == "__main__":
    sys.exit(main())
