#!/usr/bin/env python3
"""Prints the include graph between the modules of src/ (one line per module: what it includes) and checks the wall
between them, failing with one line per fault:

  - an include written with `..` (in src/, tests/, bench/ or tools/): it reaches a file beside the including one
    past the include roots, so no layer list sees it; a module is reached by its own name ("git/status.hpp");
  - a cycle in the include graph;
  - a cycle in the layers' declared lists (the pelko_layer() calls of CMakeLists.txt);
  - an include of a module, or of a third-party library, that the including module's layer does not name (a header
    including it: the layer must name it PUBLIC); the front ends (desktop/, main.cpp, headless/) may include the
    façade "app/core.hpp" and what their executables link.

`--dot` prints the graph for Graphviz instead, `--cmake` the dependency lists of CMakeLists.txt's pelko_layer() calls
as the includes ask for them. The checks read the sources and CMakeLists.txt only, so they run before any build.

A module is a folder directly under src/ (src/main.cpp counts as the module "main"). An include of "x/..." from a
file in module y is the edge y -> x."""
import os
import re
import sys

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
ROOT = os.path.join(TOP, "src")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/', re.M)
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]*)[>"]', re.M)
SOURCES = (".hpp", ".cpp", ".h", ".c")
# Third-party headers by the start of their path, and the name a layer gives the library in CMakeLists.txt.
LIBRARIES = [("boost/", "boost"), ("openssl/", "openssl"), ("curl/", "curl"), ("nlohmann/", "json"),
             ("spdlog/", "spdlog"), ("fmt/", "fmt"), ("re2/", "re2"), ("brotli/", "brotli"),
             ("libsecret/", "secret"), ("gio/", "gio"), ("glib", "gio"), ("unicode/", "icu"), ("utf8", "utf8"),
             ("simdjson", "simdjson"), ("toml++/", "toml"), ("gtk/", "gtk"), ("gdk/", "gtk"), ("webkit2/", "gtk"),
             ("libayatana-appindicator/", "appindicator")]
# The front ends' executables and the modules whose files they compile.
FRONT_ENDS = {"pelko": ("desktop", "main"), "pelko-headless": ("headless",)}
FACADE = "app/core.hpp"


def library_of(header):
    for prefix, name in LIBRARIES:
        if header.startswith(prefix):
            return name
    return None


def source_files(root):
    for dirpath, dirnames, files in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in ("node_modules", "fixtures"))
        for name in sorted(files):
            if name.endswith(SOURCES):
                yield os.path.join(dirpath, name)


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def dotted_includes():
    """Every include written with a `..` segment, as "file:line: ..." lines."""
    out = []
    for folder in ("src", "tests", "bench", "tools"):
        for path in source_files(os.path.join(TOP, folder)):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for m in ANY_INCLUDE.finditer(text):
                if ".." in re.split(r"[/\\]", m.group(2)):
                    out.append(f"{os.path.relpath(path, TOP)}:{line_of(text, m.start())}: include written with "
                               f"'..' ({m.group(2)}): name the module's own path instead")
    return out


def library_uses():
    """{module: {library: True when a header includes it}} over src/."""
    out = {}
    for path in source_files(ROOT):
        rel = os.path.relpath(path, ROOT)
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in ANY_INCLUDE.finditer(text):
            name = library_of(m.group(2)) if m.group(1) == "<" else None
            if name:
                uses = out.setdefault(module_of(rel), {})
                uses[name] = uses.get(name, False) or rel.endswith((".hpp", ".h"))
    return out


def cmake_arguments(text, command):
    """The argument lists of every call of `command` in a CMake text (comments dropped)."""
    text = re.sub(r"#[^\n]*", "", text)
    return [m.group(1).split() for m in re.finditer(r"\b" + re.escape(command) + r"\(([^()]*)\)", text)]


def declared_layers():
    """The pelko_layer() lists of CMakeLists.txt in their order: [(module, {name: "PUBLIC"|"PRIVATE"})], and the
    front ends' linked names: {executable: set of names}."""
    with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    layers = []
    for args in cmake_arguments(text, "pelko_layer"):
        deps, kind = {}, None
        for a in args[1:]:
            if a in ("PUBLIC", "PRIVATE", "SOURCES"):
                kind = a
            elif kind in ("PUBLIC", "PRIVATE"):
                deps[a] = "PUBLIC" if kind == "PUBLIC" or deps.get(a) == "PUBLIC" else "PRIVATE"
        layers.append((args[0], deps))
    fronts = {}
    for args in cmake_arguments(text, "target_link_libraries"):
        if args and args[0] in FRONT_ENDS:
            names = fronts.setdefault(args[0], set())
            for a in args[1:]:
                if a.startswith("pelko_ext_"):
                    names.add(a[len("pelko_ext_"):])
                elif a.startswith("pelko_"):
                    names.add(a[len("pelko_"):])
                elif a == "PkgConfig::GTK":
                    names.update(("gtk", "gio"))  # GTK brings GLib and GIO
                elif a == "PkgConfig::APPINDICATOR":
                    names.add("appindicator")
    return layers, fronts


def wall_faults(graph):
    """The declared lists checked against themselves (no cycle) and against every include of src/."""
    layers, fronts = declared_layers()
    faults = []
    declared = {name: deps for name, deps in layers}
    modules = set(graph)
    declared_graph = {name: {d: [] for d in deps if d in declared} for name, deps in layers}
    for component in strongly_connected(declared_graph):
        members = set(component)
        edges = [f"{v} -> {w}" for v in component for w in sorted(declared_graph[v]) if w in members]
        faults.append(f"CMakeLists.txt: declared cycle among layers {', '.join(component)} ({'; '.join(edges)})")
    owner = {}
    for exe, mods in FRONT_ENDS.items():
        for m in mods:
            owner[m] = exe
    for path in source_files(ROOT):
        rel = os.path.relpath(path, ROOT)
        module = module_of(rel)
        header = rel.endswith((".hpp", ".h"))
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in ANY_INCLUDE.finditer(text):
            target = m.group(2)
            where = f"src/{rel}:{line_of(text, m.start())}"
            if m.group(1) == '"':
                first = target.split("/")[0]
                if "/" not in target or first == module or first not in modules:
                    continue
                name = first
            else:
                name = library_of(target)
                if name is None:
                    continue
            if module in owner:
                allowed = fronts.get(owner[module], set()) | set(FRONT_ENDS[owner[module]])
                if m.group(1) == '"' and target == FACADE:
                    continue
                if name not in allowed or name == "app":
                    faults.append(f"{where}: {module} includes {target}, which its executable ({owner[module]}) "
                                  f"does not link")
                continue
            deps = declared.get(module)
            if deps is None:
                faults.append(f"{where}: module {module} has no pelko_layer() in CMakeLists.txt")
            elif name not in deps:
                faults.append(f"{where}: {module} includes {target}, but pelko_layer({module}) does not name {name}")
            elif header and deps[name] != "PUBLIC":
                faults.append(f"{where}: a header of {module} includes {target}: pelko_layer({module}) must name "
                              f"{name} PUBLIC")
    return faults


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
        libraries = library_uses()
        for v in sorted(graph, key=lambda m: (height[m], m)):
            public = sorted(w for w, files in graph[v].items() if any(f.endswith(".hpp") for f in files))
            private = sorted(w for w in graph[v] if w not in public)
            uses = libraries.get(v, {})
            public += sorted(lib for lib, header in uses.items() if header)
            private += sorted(lib for lib, header in uses.items() if not header)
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
    faults = dotted_includes() + wall_faults(graph)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if cycles or faults else 0


if __name__ == "__main__":
    sys.exit(main())
