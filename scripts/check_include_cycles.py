#!/usr/bin/env python3
"""Lists the folder-level include graph of src/ and fails when folders include each other in a
cycle (a -> b -> ... -> a). A folder is a file's directory below src/ (core/storage, views, ...).

    python3 scripts/check_include_cycles.py [--graph]
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'src')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    return os.path.dirname(path) or '.'


def graph():
    edges = {}
    for base, _, names in os.walk(ROOT):
        for name in names:
            if not name.endswith(('.h', '.cpp')):
                continue
            full = os.path.join(base, name)
            source = folder_of(os.path.relpath(full, ROOT))
            with open(full, encoding='utf-8') as f:
                for target in INCLUDE.findall(f.read()):
                    if not os.path.exists(os.path.join(ROOT, target)):
                        continue  # generated or third-party
                    dest = folder_of(target)
                    if dest != source:
                        edges.setdefault(source, {}).setdefault(dest, []).append(
                            os.path.relpath(full, ROOT) + ' -> ' + target)
    return edges


def cycles(edges):
    """Strongly connected components with more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in edges.get(node, {}):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                component.append(top)
                if top == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    nodes = set(edges) | {d for targets in edges.values() for d in targets}
    for node in sorted(nodes):
        if node not in index:
            visit(node)
    return found


def main():
    edges = graph()
    if '--graph' in sys.argv:
        for source in sorted(edges):
            print(source, '->', ', '.join(sorted(edges[source])))
    found = cycles(edges)
    for component in found:
        print('include cycle between folders:', ' <-> '.join(component))
        for source in component:
            for dest in component:
                for line in edges.get(source, {}).get(dest, [])[:3]:
                    print('   ', line)
    if not found:
        print('no folder-level include cycle in src/')
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
