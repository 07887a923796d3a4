#!/usr/bin/env python3
"""Fails when a test skipped something that tests/expected_skips.txt does not list as expected
on this platform: a skip for a missing tool, daemon or right (no keyring, no nginx, no
LibreOffice, not root, ...) would otherwise let the suite pass without running what it skips.

    python3 scripts/check_skips.py --platform linux --junit build/ctest-junit.xml
    python3 scripts/check_skips.py --platform windows --qt-logs build-windows/windows-test-logs

--junit reads what `ctest --output-junit FILE --test-output-size-passed N` wrote: a test CTest
skipped (its SKIP_RETURN_CODE) and every Qt Test "SKIP" line in the tests' output.
--qt-logs reads a folder of Qt Test text reports, one per test program, named <test>.log (as
scripts/test-windows.sh writes them). Prints one line per skip and a summary; exit 1 when a
skip is not listed for the platform, naming it, or when the input holds no test at all.
"""
import argparse
import fnmatch
import os
import re
import sys
import xml.etree.ElementTree as ET

EXPECTED = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'expected_skips.txt')
# "SKIP   : TestClass::function(data row) message"; Qt Test writes "()" without a data row.
QT_SKIP = re.compile(r'^SKIP\s*:\s*\w+::(\w+)\((.*?)\) (.*)$')
WHOLE_TEST = '(whole test)'


def read_expected(path, platform):
    """[(test glob, function glob, message glob, line)] of the platform."""
    entries = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            parts = [p.strip() for p in line.split('|')]
            if len(parts) != 4 or not all(parts):
                raise ValueError('%s:%d: expected "platform | test | function | message"' % (path, number))
            if parts[0] == platform:
                entries.append((parts[1], parts[2], parts[3], number))
    return entries


def qt_skips(test, text):
    found = []
    for line in text.splitlines():
        m = QT_SKIP.match(line.strip())
        if m:
            found.append((test, '%s(%s)' % (m.group(1), m.group(2)), m.group(3).strip()))
    return found


def from_junit(path):
    """(tests seen, [(test, function, message)])."""
    root = ET.parse(path).getroot()
    cases = root.iter('testcase')
    tests, skips = 0, []
    for case in cases:
        tests += 1
        name = case.get('name')
        out = ''.join((e.text or '') for e in case.iter('system-out'))
        skipped = case.find('skipped')
        if skipped is not None:
            lines = [l for l in out.strip().splitlines() if l.strip()]
            skips.append((name, WHOLE_TEST, lines[-1].strip() if lines else skipped.get('message', '')))
        skips += qt_skips(name, out)
    return tests, skips


def from_qt_logs(folder):
    tests, skips = 0, []
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.log'):
            continue
        tests += 1
        with open(os.path.join(folder, name), encoding='utf-8', errors='replace') as f:
            skips += qt_skips(name[:-4], f.read())
    return tests, skips


def check(platform, skips, tests, expected_path=EXPECTED, out=sys.stdout):
    if tests == 0:
        print('ci: skips: FAILED: no test results to read', file=out)
        return 1
    entries = read_expected(expected_path, platform)
    used = set()
    unexpected = []
    for test, function, message in skips:
        entry = next((e for e in entries if fnmatch.fnmatchcase(test, e[0]) and
                      fnmatch.fnmatchcase(function, e[1]) and fnmatch.fnmatchcase(message, e[2])), None)
        if entry:
            used.add(entry[3])
            print('skip expected on %s: %s %s: %s' % (platform, test, function, message), file=out)
        else:
            unexpected.append((test, function, message))
    for test, function, message in unexpected:
        print('UNEXPECTED SKIP on %s: %s %s: %s' % (platform, test, function, message), file=out)
    for test, function, message, number in entries:
        if number not in used:
            print('note: listed for %s and not skipped this time (line %d): %s %s' % (
                platform, number, test, function), file=out)
    summary = 'ci: skips on %s: %d test programs, %d skipped as expected, %d unexpected' % (
        platform, tests, len(skips) - len(unexpected), len(unexpected))
    if unexpected:
        print(summary + ': FAILED (install what they need, or list them in tests/expected_skips.txt '
              'with the reason)', file=out)
        return 1
    print(summary, file=out)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--platform', required=True, choices=('linux', 'windows'))
    parser.add_argument('--junit', help="ctest's --output-junit file")
    parser.add_argument('--qt-logs', help='a folder of Qt Test text reports, <test>.log')
    parser.add_argument('--expected', default=EXPECTED)
    args = parser.parse_args()
    if bool(args.junit) == bool(args.qt_logs):
        parser.error('give --junit or --qt-logs')
    tests, skips = from_junit(args.junit) if args.junit else from_qt_logs(args.qt_logs)
    return check(args.platform, skips, tests, os.path.normpath(args.expected))


if __name__ == '__main__':
    sys.exit(main())
