#!/usr/bin/env python3
"""Fails when a .h or .cpp under src/ is named in no source list of src/CMakeLists.txt, or a
list names a file that is not there. The lists are written by hand, so a new file is built only
once someone adds it; this says which one was forgotten.

    python3 scripts/check_source_lists.py [--src DIR]
"""
import argparse
import os
import re
import sys

NAMED = re.compile(r'(?<![\w/.${}-])([\w./-]+\.(?:h|cpp))\b')


def check(src, out=sys.stdout):
    lists = os.path.join(src, 'CMakeLists.txt')
    with open(lists, encoding='utf-8') as f:
        named = set()
        for number, line in enumerate(f, 1):
            code = line.split('#', 1)[0]
            for name in NAMED.findall(code):
                named.add(name)
    on_disk = set()
    for base, _, names in os.walk(src):
        for name in names:
            if name.endswith(('.h', '.cpp')):
                on_disk.add(os.path.relpath(os.path.join(base, name), src).replace(os.sep, '/'))
    errors = ['src/%s is in no source list of src/CMakeLists.txt' % p
              for p in sorted(on_disk - named)]
    errors += ['src/CMakeLists.txt names %s, which is not in src/' % p
               for p in sorted(named - on_disk)]
    for error in errors:
        print(error, file=out)
    if errors:
        print('FAILED: the source lists of src/CMakeLists.txt and the files of src/ differ',
              file=out)
        return 1
    print('every one of the %d files under src/ is in a source list' % len(on_disk), file=out)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--src', default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', 'src'))
    return check(os.path.normpath(parser.parse_args().src))


if __name__ == '__main__':
    sys.exit(main())
