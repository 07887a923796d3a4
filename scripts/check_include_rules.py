#!/usr/bin/env python3
"""Checks the folder rules of src/: which folder may include which, no folder-level include
cycle, and no Qt Widgets header under core/. Fails (exit 1) naming the file, the line and the
rule broken. A folder is a file's directory below src/ (core/storage, views, ...); src/main.cpp
is in the folder ".".

    python3 scripts/check_include_rules.py [--graph] [--src DIR] [--qt-include-dir DIR ...]

--graph prints the folder graph as the code has it. --qt-include-dir takes Qt's include
folders (CMake passes those of Qt6::Widgets); the one named QtWidgets gives the full list of
its headers, otherwise a short built-in list is used.
"""
import argparse
import os
import re
import sys

# Who may include what beside its own folder. An entry is a folder (that folder only, not the
# folders below it), a file (core/errors.h), or "X/**" (anything under X). Kept in step with
# "What may include what" in docs/architecture.md.
RULES = {
    'models': ['core/errors.h'],
    # core/errors.h, core/result.h: the error hierarchy and the refusal shape the core's jobs
    # give; they need nothing of ours.
    'core': [],
    'core/platform': ['models', 'core/errors.h',
        'core/result.h'],
    'core/utils': ['core/platform', 'models', 'core/errors.h',
        'core/result.h'],
    'core/files': ['core/platform', 'core/utils', 'models', 'core/errors.h',
        'core/result.h'],
    'core/storage': ['core/utils', 'core/platform', 'core/files', 'models', 'core/errors.h',
        'core/result.h'],
    # The one proxy decision, asked by the service calls and the transfers alike.
    'core/proxy': ['core/storage', 'core/utils', 'core/platform', 'core/errors.h',
        'core/result.h'],
    # The transfers sit below core/download, which drives them: nothing of core/download here.
    'core/download/transfer': ['core/proxy', 'core/utils', 'core/platform', 'core/errors.h',
        'core/result.h'],
    'core/api': ['core/proxy', 'core/storage', 'core/utils', 'core/platform', 'models', 'core/errors.h',
        'core/result.h'],
    'core/signin': ['core/api', 'core/storage', 'core/files', 'core/utils', 'core/platform',
                    'models', 'core/errors.h',
        'core/result.h'],
    'core/projects': ['core/api', 'core/storage', 'core/files', 'core/utils', 'core/platform',
                      'models', 'core/errors.h',
        'core/result.h'],
    'core/export': ['core/storage', 'core/files', 'core/utils', 'core/platform', 'models',
                    'core/errors.h',
        'core/result.h'],
    # Printing a class reads the records and names its file by the report naming rules.
    'core/merge': ['core/storage', 'core/files', 'core/utils', 'core/platform', 'models',
                   'core/errors.h',
        'core/result.h'],
    'core/download': ['core/download/transfer', 'core/proxy', 'core/api', 'core/storage', 'core/files',
                      'core/utils', 'core/platform', 'models', 'core/errors.h',
        'core/result.h'],
    # The archive for the school's IT: the log, the version, the system, settings without secrets.
    'core/diagnostics': ['core/proxy', 'core/storage', 'core/utils', 'core/platform', 'core/errors.h',
        'core/result.h'],
    'core/startup': ['core/api', 'core/proxy', 'core/download', 'core/storage', 'core/utils', 'core/platform',
                     'models', 'core/errors.h',
        'core/result.h'],
    'cli': ['core/**', 'models'],
    'widgets': ['core/**', 'models'],
    'views': ['widgets', 'core/**', 'models'],
    'app': ['views', 'widgets', 'core/**', 'models'],
    # src/main.cpp, the window program's start-up.
    '.': ['app', 'views', 'widgets', 'core/**', 'models'],
}

# Includes the table forbids but the code needs: (including file, included file, reason), paths
# relative to src/. An entry no include uses any more fails the check, so the list stays true.
EXCEPTIONS = [
]

# Headers private to the folder that holds them, whatever the table allows: the stored key names
# are spelt in the preference store only; everything else reads preferences by what they are.
PRIVATE = ['core/storage/preference_keys.h']

# Folders whose files may not include a Qt Widgets header: the core runs without a window.
NO_WIDGETS = ['core/**', 'models']

# Used when Qt's QtWidgets include folder is not given.
WIDGETS_FALLBACK = {
    'QApplication', 'QWidget', 'QDialog', 'QMainWindow', 'QMessageBox', 'QFileDialog', 'QLabel',
    'QPushButton', 'QLineEdit', 'QComboBox', 'QCheckBox', 'QProgressBar', 'QBoxLayout',
    'QVBoxLayout', 'QHBoxLayout', 'QGridLayout', 'QStackedWidget', 'QScrollArea', 'QFrame',
    'QToolButton', 'QMenu', 'QSystemTrayIcon', 'QStyle', 'QListView', 'QTableView', 'QTreeView',
    'QGraphicsEffect', 'QSizePolicy',
}

QUOTED = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
ANGLED = re.compile(r'^\s*#\s*include\s+<([^>]+)>')


def folder_of(path):
    return os.path.dirname(path) or '.'


def matches(entry, target):
    if entry.endswith('/**'):
        return target.startswith(entry[:-2])
    if entry.endswith(('.h', '.cpp')):
        return target == entry
    return folder_of(target) == entry


def widgets_headers(qt_dirs):
    """Header names of QtWidgets, less the forwarding headers QtGui or QtCore also have."""
    for d in qt_dirs:
        if os.path.basename(os.path.normpath(d)) == 'QtWidgets' and os.path.isdir(d):
            names = set(os.listdir(d))
            parent = os.path.dirname(os.path.normpath(d))
            for other in ('QtGui', 'QtCore'):
                if os.path.isdir(os.path.join(parent, other)):
                    names -= set(os.listdir(os.path.join(parent, other)))
            return names
    return WIDGETS_FALLBACK


def read_includes(root):
    """(source file, line, kind, text) for every #include of every .h/.cpp under root."""
    found = []
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp')):
                continue
            full = os.path.join(base, name)
            rel = os.path.relpath(full, root).replace(os.sep, '/')
            with open(full, encoding='utf-8') as f:
                for number, line in enumerate(f, 1):
                    m = QUOTED.match(line)
                    if m:
                        found.append((rel, number, '"', m.group(1)))
                        continue
                    m = ANGLED.match(line)
                    if m:
                        found.append((rel, number, '<', m.group(1)))
    return found


def resolve(root, source, target):
    """The included file relative to root, or None for a generated or third-party header."""
    for candidate in (os.path.join(folder_of(source), target), target):
        if os.path.isfile(os.path.join(root, candidate)):
            return os.path.normpath(candidate).replace(os.sep, '/')
    return None


def cycles(edges):
    """Strongly connected components with more than one folder (Tarjan)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(edges.get(node, {})):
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


def check(root, qt_dirs, show_graph=False, out=sys.stdout):
    errors = []
    edges = {}
    used_exceptions = set()
    forbidden_widgets = widgets_headers(qt_dirs)
    folders = set()

    def where(source, line):
        return 'src/%s:%d' % (source, line)

    for source, line, kind, text in read_includes(root):
        folder = folder_of(source)
        folders.add(folder)
        if kind == '<':
            name = os.path.basename(text)
            if any(matches(e, source) for e in NO_WIDGETS) and (
                    text.startswith('QtWidgets') or name in forbidden_widgets):
                errors.append('%s: includes <%s>, a Qt Widgets header; nothing under core/ or '
                              'models/ may include one (what the core needs from the UI goes '
                              'through UiBridge)' % (where(source, line), text))
            continue
        target = resolve(root, source, text)
        if target is None:
            continue
        dest = folder_of(target)
        if target in PRIVATE and dest != folder:
            errors.append('%s: includes "%s", which only %s may include (use core/storage/'
                          'preferences.h)' % (where(source, line), text, dest))
            continue
        if dest != folder:
            edges.setdefault(folder, {}).setdefault(dest, []).append(
                '%s -> %s' % (where(source, line), target))
        if dest == folder:
            continue
        if folder not in RULES:
            errors.append('%s: folder %s has no entry in the rules table of %s' % (
                where(source, line), folder, os.path.basename(__file__)))
            continue
        if any(matches(e, target) for e in RULES[folder]):
            continue
        exception = next((e for e in EXCEPTIONS if e[0] == source and e[1] == target), None)
        if exception:
            used_exceptions.add((exception[0], exception[1]))
            continue
        allowed = ', '.join(RULES[folder]) or 'nothing outside it'
        errors.append('%s: includes "%s": %s may include only %s (and its own folder)' % (
            where(source, line), text, folder, allowed))

    # A table naming folders that are gone no longer describes the tree.
    for folder, entries in sorted(RULES.items()):
        for entry in [folder] + entries:
            path = entry[:-3] if entry.endswith('/**') else entry
            if path != '.' and not os.path.exists(os.path.join(root, path)):
                errors.append('rules table: %s names %s, which is not in src/' % (folder, entry))
    for source, target, reason in EXCEPTIONS:
        if (source, target) not in used_exceptions:
            errors.append('exception no longer needed: src/%s -> %s (%s); remove it' % (
                source, target, reason))

    if show_graph:
        for source in sorted(edges):
            print(source, '->', ', '.join(sorted(edges[source])), file=out)
    for component in cycles(edges):
        errors.append('include cycle between folders: ' + ' <-> '.join(component))
        for source in component:
            for dest in component:
                for step in edges.get(source, {}).get(dest, [])[:3]:
                    errors.append('    ' + step)

    for error in errors:
        print(error, file=out)
    if errors:
        print('FAILED: %d break(s) of the folder rules in src/ (see docs/architecture.md, '
              '"What may include what")' % sum(not e.startswith('    ') for e in errors), file=out)
        return 1
    print('folder rules hold in src/: %d folders, no cycle, no Qt Widgets header in core/' %
          len(folders), file=out)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--graph', action='store_true', help='print the folder graph')
    parser.add_argument('--src', default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', 'src'))
    parser.add_argument('--qt-include-dir', action='append', default=[],
                        help='a Qt include folder (repeatable)')
    args = parser.parse_args()
    return check(os.path.normpath(args.src), args.qt_include_dir, args.graph)


if __name__ == '__main__':
    sys.exit(main())
