#!/usr/bin/env python3
"""Checks the coroutine rules of src/ (docs/architecture.md, "Coroutine rules"): the patterns
GCC 12 miscompiles. Fails (exit 1) with one line per break, naming the file, the line and the
rule.

    python3 scripts/check_coroutine_rules.py [--src DIR]

The rules, as this script reads them (comments, string and character literals are blanked
first, so text in them never counts):

  operand   The operand of co_await is a named object: an identifier, optionally qualified
            (a::b), reached through . or -> or dereferenced with *. A call, a subscript, a
            braced or parenthesised expression there builds a temporary inside the co_await
            expression: store it in a local first.
  result    A co_await is a whole statement (`co_await t;`) or the whole initialiser of the
            variable it declares (`T x = co_await t;`). Anything else (assigned `x = co_await
            t;` or `x += co_await t;`, returned, passed on, tested, or part of a larger
            expression) is a break: the result would be a temporary of that expression, or an
            assignment into an object that outlives it.
  catch     No co_return between the braces of a catch handler.
  by-value  A function or lambda whose body holds co_await or co_return takes no parameter by
            reference (& or &&): a reference may dangle after the first suspension.
"""
import argparse
import os
import re
import sys

IDENT = r'[A-Za-z_]\w*'
# A named object: a, a::b, a.b, a->b, *a, *a.b, this->a.
NAMED = re.compile(r'\**\s*(?:::)?%s(?:\s*(?:::|\.|->)\s*%s)*' % (IDENT, IDENT))
KEYWORDS = {'if', 'while', 'for', 'switch', 'catch', 'return', 'co_return', 'co_await',
            'sizeof', 'alignof', 'decltype', 'noexcept', 'requires', 'static_assert'}


def blank(text):
    """text with comments and string/character literals replaced by spaces (newlines kept), so
    offsets and line numbers stay those of the file."""
    out = list(text)
    i, n = 0, len(text)

    def wipe(a, b):
        for k in range(a, b):
            if out[k] != '\n':
                out[k] = ' '

    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            wipe(i, j)
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            wipe(i, j)
            i = j
        elif c == 'R' and text.startswith('"', i + 1) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                i += 1
                continue
            end = text.find(')' + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            wipe(i + 1, j)
            i = j
        elif c in '"\'':
            # A digit separator (1'000) is not a character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum() \
                    and re.match(r"[0-9a-fA-F']", text[i + 1]) and re.search(r'\b\d[\w\']*$', text[max(0, i - 40):i]):
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            wipe(i + 1, min(j, n))
            i = j + 1
        else:
            i += 1
    return ''.join(out)


def matching(text, start, open_c, close_c):
    """Index of the bracket closing the one at start, or -1."""
    depth = 0
    for k in range(start, len(text)):
        if text[k] == open_c:
            depth += 1
        elif text[k] == close_c:
            depth -= 1
            if depth == 0:
                return k
    return -1


def opening(text, end, open_c, close_c):
    """Index of the bracket opening the one at end, or -1."""
    depth = 0
    for k in range(end, -1, -1):
        if text[k] == close_c:
            depth += 1
        elif text[k] == open_c:
            depth -= 1
            if depth == 0:
                return k
    return -1


def without_templates(text):
    """text with every balanced <...> removed (template arguments)."""
    prev = None
    while prev != text:
        prev = text
        text = re.sub(r'<[^<>]*>', '', text)
    return text


def is_declaration(lhs):
    """Whether the text left of '=' declares the variable (T x, const auto &x, auto [a, b])
    rather than naming an object that exists (x, a.b, p->x, *p, a[i])."""
    lhs = ' '.join(lhs.split())
    if re.fullmatch(r'(?:const\s+)?auto\s*&{0,2}\s*\[[\w\s,]*\]', lhs):
        return True
    m = re.fullmatch(r'(.*?)(%s)' % IDENT, lhs)
    if not m:
        return False
    rest = m.group(1).strip()
    if not rest or not re.search(r'[A-Za-z_]', rest):
        return False
    flat = without_templates(rest)
    if re.search(r'\.|->|\[|\(|=', flat) or not re.search(r'[\w>*&]$', rest):
        return False
    first = re.match(IDENT, flat)
    return not (first and first.group(0) in KEYWORDS)


def statement_before(code, pos):
    """The text of the statement that reaches pos, from its start (after ; { } or a control
    head such as `if (...)`, `else`, `case x:`)."""
    k = pos - 1
    while k >= 0:
        ch = code[k]
        if ch in ';{}':
            break
        if ch == ')':
            k = opening(code, k, '(', ')')
            if k < 0:
                break
        k -= 1
    text = code[k + 1:pos]
    # Control heads: what follows them is a statement of its own.
    while True:
        s = text.lstrip()
        m = re.match(r'(?:if\s*(?:constexpr\s*)?|while\s*|for\s*|switch\s*)\(', s)
        if m:
            close = matching(s, m.end() - 1, '(', ')')
            if close < 0:
                break
            text = s[close + 1:]
            continue
        m = re.match(r'(?:else|do)\b|(?:case\b[^;]*?|default\s*):(?!:)|%s\s*:(?!:)' % IDENT, s)
        if m:
            text = s[m.end():]
            continue
        break
    return text


def function_params(code, body_open):
    """For a '{' that opens a function or lambda body, the text of its parameter list;
    None when the brace opens something else (a block, a class, an initialiser)."""
    k = body_open - 1
    head = code[max(0, body_open - 400):body_open]
    # Trailing parts between ')' and '{': qualifiers, a trailing return type.
    m = re.search(r'\)\s*((?:const|mutable|noexcept|override|final|volatile|&|&&|\s)*'
                  r'(?:->\s*[\w:<>,\s*&]+)?)\s*$', head)
    if not m:
        return None
    close = body_open - (len(head) - m.start())
    open_ = opening(code, close, '(', ')')
    if open_ < 0:
        return None
    before = code[:open_].rstrip()
    if before.endswith(']'):
        return code[open_ + 1:close]           # a lambda
    name = re.search(r'(%s)\s*$' % IDENT, before)
    if not name or name.group(1) in KEYWORDS:
        return None
    # A constructor's member initialiser `: a(x) {` is not a function head.
    prefix = before[:name.start()].rstrip()
    if prefix.endswith((',', ':')) and not prefix.endswith('::'):
        return None
    return code[open_ + 1:close]


def reference_params(params):
    """The parameters of a parameter list taken by reference."""
    flat = without_templates(params)
    flat = re.sub(r'\([^()]*\)', '', flat)     # function types, default arguments
    found = []
    for param in flat.split(','):
        param = param.split('=')[0].strip()
        if '&' in param:
            found.append(' '.join(param.split()))
    return found


def enclosing_body(code, pos, bodies):
    """The '{' of the innermost function or lambda body around pos, or None."""
    depth = 0
    for k in range(pos - 1, -1, -1):
        ch = code[k]
        if ch == '}':
            depth += 1
        elif ch == '{':
            if depth == 0:
                if k not in bodies:
                    bodies[k] = function_params(code, k)
                if bodies[k] is not None:
                    return k
            else:
                depth -= 1
    return None


def check_file(rel, text):
    code = blank(text)
    errors = []

    def line(pos):
        return code.count('\n', 0, pos) + 1

    def where(pos):
        return 'src/%s:%d' % (rel, line(pos))

    lines = text.split('\n')

    def source_line(pos):
        return '`%s`' % lines[line(pos) - 1].strip()

    # catch: co_return between the braces of a handler.
    for m in re.finditer(r'\bcatch\s*\(', code):
        close = matching(code, m.end() - 1, '(', ')')
        brace = code.find('{', close)
        end = matching(code, brace, '{', '}') if brace >= 0 else -1
        if end < 0:
            continue
        for r in re.finditer(r'\bco_return\b', code[brace:end]):
            errors.append('%s: co_return inside a catch handler (the handler begins on line %d); '
                          'record what happened and return after the try block' % (
                              where(brace + r.start()), line(m.start())))

    bodies = {}
    coroutines = set()
    for m in re.finditer(r'\bco_(?:await|return|yield)\b', code):
        if re.search(r'\boperator\s*$', code[:m.start()]):
            continue
        body = enclosing_body(code, m.start(), bodies)
        if body is not None:
            coroutines.add(body)
        if m.group(0) != 'co_await':
            continue
        after = m.end()
        start = after + len(code[after:]) - len(code[after:].lstrip())
        operand = NAMED.match(code, start)
        tail = code[operand.end() if operand else after:].lstrip()
        if not operand or tail[:1] in ('(', '[', '{', '<') or tail.startswith('::'):
            errors.append('%s: co_await on a temporary (%s): store the awaitable in a named local '
                          'first' % (where(m.start()), source_line(m.start())))
            continue
        before = code[:m.start()].rstrip()
        plain_assign = before.endswith('=') and not re.search(r'[=!<>+\-*/%&|^]=$', before[-2:])
        if tail.startswith(';') and plain_assign and is_declaration(
                statement_before(code, len(before) - 1)):
            continue                            # T x = co_await t;
        if tail.startswith(';') and not before.endswith('=') and \
                not statement_before(code, m.start()).strip():
            continue                            # co_await t;
        if plain_assign or re.search(r'[+\-*/%&|^]=$', before):
            errors.append('%s: co_await result assigned to an existing object (%s): initialise a '
                          'new local from it' % (where(m.start()), source_line(m.start())))
        else:
            errors.append('%s: co_await result used inside a larger expression (%s): initialise a '
                          'local from it first' % (where(m.start()), source_line(m.start())))

    for body in sorted(coroutines):
        for param in reference_params(bodies[body]):
            errors.append('%s: coroutine parameter "%s" taken by reference; take it by value' % (
                where(body), param))
    return sorted(errors, key=lambda e: int(e.split(':')[1]))


def check(root, out=sys.stdout):
    errors = []
    files = 0
    for base, dirs, names in os.walk(root):
        dirs.sort()
        for name in sorted(names):
            if not name.endswith(('.h', '.cpp')):
                continue
            full = os.path.join(base, name)
            rel = os.path.relpath(full, root).replace(os.sep, '/')
            with open(full, encoding='utf-8') as f:
                errors += check_file(rel, f.read())
            files += 1
    for error in errors:
        print(error, file=out)
    if errors:
        print('FAILED: %d break(s) of the coroutine rules in src/ (see docs/architecture.md, '
              '"Coroutine rules")' % len(errors), file=out)
        return 1
    print('coroutine rules hold in src/: %d files; every co_await on a named object, its '
          'result discarded or initialising a local; no co_return in a catch handler; '
          'coroutine parameters by value' % files, file=out)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--src', default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), '..', 'src'))
    return check(os.path.normpath(parser.parse_args().src))


if __name__ == '__main__':
    sys.exit(main())
