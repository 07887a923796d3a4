#!/usr/bin/env python3
"""Writes a program's manual page from its own --help, so the two never tell different things.

    help_to_man.py --program PATH --version V --changelog FILE --output FILE [--section 1]

The help is read as the programs print it (cli::usageText, QCommandLineParser):

    用法：NAME SYNOPSIS                      (or "Usage: NAME SYNOPSIS")
    One paragraph that says what the program is; its first sentence is the page's NAME line.

    HEADING：                                (a line of its own ending in a colon)
      TERM   text                            items: the term, two spaces or more, its text;
             text continued                  deeper lines continue the item, a deeper line
      TERM                                   right after a term alone is its text
          text

    A paragraph of its own (not indented).

Headings become sections of the page, items tagged paragraphs, and the other paragraphs go to
DESCRIPTION after the first one. The program runs with the offscreen platform, so a window
program prints its help on a build machine without a display.
"""
import argparse
import email.utils
import os
import re
import subprocess
import sys
import tempfile

USAGE = re.compile(r'^(?:用法|Usage)\s*[:：]\s*(\S+)\s*(.*)$')
HEADING = re.compile(r'^(\S.*?)\s*[:：]$')
ITEM = re.compile(r'^( +)(\S.*?)(?: {2,}(\S.*))?$')
# A Chinese full stop, or a Latin one before a space (not the dot of "data/report.db").
SENTENCE_END = re.compile(r'[。！？]|[.!?](?=\s|$)')


# No line starts with a closing mark and none ends with an opening one.
CLOSING = set('，。、；：！？）》」』】”’')
OPENING = set('（《「『【“‘')


def is_wide(ch):
    """Characters that a line of Chinese text may be broken between."""
    code = ord(ch)
    return (0x2E80 <= code <= 0x9FFF or 0xF900 <= code <= 0xFAFF or 0xFE30 <= code <= 0xFE4F
            or 0xFF00 <= code <= 0xFFEF or 0x3000 <= code <= 0x303F)


def join_lines(lines):
    """One paragraph from wrapped lines: the line ends were spaces, except between two Chinese
    characters."""
    text = ''
    for line in lines:
        line = line.strip()
        if text and line and not (is_wide(text[-1]) and is_wide(line[0])):
            text += ' '
        text += line
    return text


def roff(text, breakable=True):
    """text as roff: escapes, and break points between wide characters, where groff would
    otherwise find none in a line of Chinese."""
    out = []
    for i, ch in enumerate(text):
        if ch == '\\':
            out.append('\\e')
        elif ch == '-':
            out.append('\\-')
        else:
            out.append(ch)
        if (breakable and i + 1 < len(text) and is_wide(ch) and is_wide(text[i + 1])
                and ch not in OPENING and text[i + 1] not in CLOSING):
            out.append('\\:')
    line = ''.join(out)
    if line.startswith(('.', "'")):
        line = '\\&' + line
    return line


def term_roff(term):
    """An item's term: options and the command's name in bold, the values they take as they
    are."""
    words = term.split(' ')
    out = []
    for index, word in enumerate(words):
        bare = word.rstrip(',')
        if bare.startswith('-') or (index == 0 and re.fullmatch(r'[a-z][a-z-]*', bare)):
            out.append('\\fB' + roff(bare, False) + '\\fR' + roff(word[len(bare):], False))
        else:
            out.append(roff(word, False))
    return ' '.join(out)


def parse(help_text):
    lines = help_text.replace('\r\n', '\n').split('\n')
    first = 0
    while first < len(lines) and not lines[first].strip():
        first += 1
    m = USAGE.match(lines[first].strip()) if first < len(lines) else None
    if not m:
        raise ValueError('the help does not start with a usage line: %r' % lines[first:first + 1])
    # Qt's usage line names the program as it was started (a path).
    page = {'name': os.path.basename(m.group(1)), 'synopsis': m.group(2), 'paragraphs': [], 'sections': []}
    blocks, block = [], []
    for line in lines[first + 1:]:
        if line.strip():
            block.append(line.rstrip())
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    for block in blocks:
        heading = HEADING.match(block[0])
        if heading and len(block) > 1 and block[1].startswith(' '):
            page['sections'].append(parse_items(heading.group(1), block[1:]))
        elif block[0].startswith(' '):
            raise ValueError('indented lines without a heading: %r' % block[0])
        else:
            page['paragraphs'].append(join_lines(block))
    if not page['paragraphs']:
        raise ValueError('the help has no paragraph that says what the program is')
    return page


def parse_items(title, lines):
    items = []
    indent = None
    for line in lines:
        m = ITEM.match(line)
        depth = len(m.group(1)) if m else 0
        if indent is None:
            indent = depth
        if depth == indent:
            items.append({'term': m.group(2), 'text': [m.group(3)] if m.group(3) else []})
        elif depth > indent and items:
            items[-1]['text'].append(line)
        else:
            raise ValueError('an item of "%s" is indented less than the first: %r' % (title, line))
    return {'title': title, 'items': items}


def whatis(paragraph):
    """The first sentence, without its full stop."""
    m = SENTENCE_END.search(paragraph)
    return (paragraph[:m.start()] if m else paragraph).strip()


def man_page(page, section, version, date):
    name = page['name']
    out = ['.\\" Made from "%s --help" by packaging/linux/help_to_man.py; not edited by hand.' % name,
           '.TH %s %s %s "Lexoria %s" "User Commands"' % (roff(name.upper(), False), section, date,
                                                            version),
           # Ragged right, no hyphens: neither fits a page of Chinese with options in it.
           '.ad l',
           '.nh',
           '.SH NAME',
           '%s \\- %s' % (roff(name, False), roff(whatis(page['paragraphs'][0]), False)),
           '.SH SYNOPSIS',
           '.B %s' % roff(name, False)]
    if page['synopsis']:
        out.append(roff(page['synopsis']))
    out.append('.SH DESCRIPTION')
    for index, paragraph in enumerate(page['paragraphs']):
        if index:
            out.append('.PP')
        out.append(roff(paragraph))
    for section_ in page['sections']:
        out.append('.SH "%s"' % roff(section_['title'].upper(), False))
        for item in section_['items']:
            out.append('.TP')
            out.append(term_roff(item['term']))
            text = join_lines(item['text'])
            if text:
                out.append(roff(text))
    return '\n'.join(out) + '\n'


def changelog_date(path):
    """The date of the Debian changelog's last entry (its first trailer line), YYYY-MM-DD."""
    with open(path, encoding='utf-8') as f:
        for line in f:
            if line.startswith(' -- '):
                stamp = line.split('  ', 1)[1].strip()
                return email.utils.parsedate_to_datetime(stamp).strftime('%Y-%m-%d')
    raise ValueError('no trailer line (" -- name <mail>  date") in ' + path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--program', required=True)
    parser.add_argument('--version', required=True)
    parser.add_argument('--changelog', required=True)
    parser.add_argument('--section', default='1')
    parser.add_argument('--output', required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as home:
        # Nothing of the build machine's user: a home and runtime folder of its own.
        env = dict(os.environ, QT_QPA_PLATFORM='offscreen', HOME=home, XDG_RUNTIME_DIR=home,
                   XDG_CONFIG_HOME=os.path.join(home, '.config'), LC_ALL='C.UTF-8')
        env.pop('DISPLAY', None)
        env.pop('WAYLAND_DISPLAY', None)
        run = subprocess.run([os.path.abspath(args.program), '--help'], env=env, cwd=home, capture_output=True,
                             timeout=60)
    if run.returncode != 0:
        sys.stderr.write(run.stderr.decode('utf-8', 'replace'))
        sys.exit('%s --help ended with status %d' % (args.program, run.returncode))
    try:
        page = parse(run.stdout.decode('utf-8'))
    except ValueError as e:
        sys.exit('%s --help: %s' % (args.program, e))
    with open(args.output, 'w', encoding='utf-8') as f:
        f.write(man_page(page, args.section, args.version, changelog_date(args.changelog)))


if __name__ == '__main__':
    main()
