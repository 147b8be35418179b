#!/usr/bin/env python3
"""Checks the sources for the co_await forms GCC 12 (Debian 12's compiler) miscompiles; see "Coroutines and GCC 12"
in docs/architecture.md. Prints each finding as file:line and fails when there is one.

  - a co_await expression that builds, inside itself, a lambda owning captures ([x], [=], [x = ...]; a lambda
    capturing only references or `this` is fine), a braced JSON initialiser holding strings, or
    `cond ? std::nullopt : ...`: build the value in a named local first;
  - a co_await whose result is only tested in a loop condition (`while (co_await rx.recv())`): declare the result
    (`while (auto item = co_await rx.recv())`);
  - in src/, a lambda with captures that is itself a coroutine: its captures live in the lambda object, which is often gone
    (a temporary, a copy) while the coroutine still runs. Allowed only as the function `co_spawn` (or
    `runtime::spawn`, which hands it on) is given, which Asio keeps until the coroutine ends; elsewhere pass the values as parameters of a coroutine function (they are
    copied into its frame) and let the capturing lambda call it.

Usage: scripts/check-coroutines.py [files or folders...]   (default: src/ and tests/)"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

LOOP_TEST = re.compile(r"\b(while|for)\s*\((?:[^;()]*;[^;()]*;)?\s*[!(\s]*co_await\b")
LAMBDA = re.compile(r"(?:^|[(,={]|return)\s*\[([^\[\]]*)\]\s*(?:\(|\{|mutable\b|->)")
JSON_BRACES = re.compile(r"(?:\b(?:Json|OrderedJson|json)\s*\{|\{\s*\{)\s*[^{}]*\"")
NULLOPT_CHOICE = re.compile(r"\?\s*std::nullopt\s*:|:\s*std::nullopt\b")


def strip_comments_and_strings(text):
    """Blanks comments and the insides of character literals, keeping string quotes (the JSON check looks for them)
    and every newline (line numbers stay right)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("".join(ch if ch == "\n" else " " for ch in text[i:j]))
            i = j
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            end = text.find(")" + m.group(1) + '"', i) if m else -1
            if not m or end < 0:
                out.append(c)
                i += 1
                continue
            end += len(m.group(1)) + 2
            out.append('"' + "".join(ch if ch == "\n" else "x" for ch in text[i + 1:end - 1]) + '"')
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            body = "".join("x" if ch != "\n" else "\n" for ch in text[i + 1:j])
            out.append(c + body + c if c == '"' else "' '")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def awaited_expression(text, start):
    """The text of the co_await expression at `start`: up to the end of its statement or its enclosing bracket."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == ";" and depth == 0:
            break
        elif c == "," and depth == 0:
            break
        i += 1
    return text[start:i]


def owning_capture(captures):
    items = [c.strip() for c in captures.split(",") if c.strip()]
    return any(not (c.startswith("&") or c == "this") for c in items)


def body_after(text, i):
    """The span of the brace-enclosed body of the lambda whose introducer ends at `i`, or None."""
    depth = 0
    while i < len(text):
        c = text[i]
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif c == "{" and depth == 0:
            break
        elif c == ";" and depth == 0:
            return None
        i += 1
    start, depth = i, 0
    while i < len(text):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return start, i
        i += 1
    return None


def spawned_function(text, start):
    """True when the lambda starting at `start` is the second argument of co_spawn or runtime::spawn (the function
    it runs, which co_spawn keeps until the coroutine ends)."""
    depth, commas, i = 0, 0, start - 1
    while i >= 0:
        c = text[i]
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth == 0:
                return c == "(" and commas == 1 and re.search(r"\b(?:co_)?spawn\s*$", text[:i]) is not None
            depth -= 1
        elif c == "," and depth == 0:
            commas += 1
        elif c == ";" and depth == 0:
            return False
        i -= 1
    return False


def capturing_lambda_coroutines(text):
    """The positions of lambdas with captures whose own body (nested lambdas left out) awaits, yields or co_returns,
    other than the functions handed to co_spawn."""
    lambdas = []
    for m in LAMBDA.finditer(text):
        opening = m.start(1) - 1
        body = body_after(text, m.end() - 1 if text[m.end() - 1] in "({" else m.end())
        if body:
            lambdas.append((opening, m.group(1), body))
    out = []
    for opening, captures, (start, end) in lambdas:
        if not captures.strip():
            continue
        own = list(text[start:end])
        for _, _, (s2, e2) in lambdas:
            if start < s2 and e2 <= end:
                own[s2 - start:e2 - start] = " " * (e2 - s2)
        if re.search(r"\bco_(await|return|yield)\b", "".join(own)) and not spawned_function(text, opening):
            out.append(opening)
    return out


def check_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = strip_comments_and_strings(f.read())
    findings = []

    def line_of(pos):
        return text.count("\n", 0, pos) + 1

    for m in LOOP_TEST.finditer(text):
        findings.append((line_of(m.start()), "co_await tested only in a loop condition: declare the result"))
    for m in re.finditer(r"\bco_await\b", text):
        expr = awaited_expression(text, m.end())
        for lam in LAMBDA.finditer(expr):
            if owning_capture(lam.group(1)):
                findings.append((line_of(m.start()), "lambda owning captures built inside co_await: name it first"))
                break
        if JSON_BRACES.search(expr):
            findings.append((line_of(m.start()), "braced JSON with strings built inside co_await: name it first"))
        if NULLOPT_CHOICE.search(expr):
            findings.append((line_of(m.start()), "optional chosen with ?: inside co_await: name it first"))
    in_src = os.path.relpath(path, ROOT).startswith("src" + os.sep)
    for pos in capturing_lambda_coroutines(text) if in_src else []:
        findings.append((line_of(pos), "lambda coroutine with captures outside co_spawn: pass them as parameters"))
    return findings


def sources(args):
    roots = args or [os.path.join(ROOT, "src"), os.path.join(ROOT, "tests")]
    for root in roots:
        if os.path.isfile(root):
            yield root
            continue
        for dirpath, dirnames, files in os.walk(root):
            dirnames[:] = [d for d in dirnames if d not in ("node_modules", "fixtures")]
            for name in sorted(files):
                if name.endswith((".cpp", ".hpp")):
                    yield os.path.join(dirpath, name)


def main():
    count = 0
    for path in sources(sys.argv[1:]):
        for line, message in check_file(path):
            print(f"{os.path.relpath(path, ROOT)}:{line}: {message}")
            count += 1
    if count:
        print(f"{count} coroutine form(s) to rewrite; see docs/architecture.md, \"Coroutines and GCC 12\"",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
