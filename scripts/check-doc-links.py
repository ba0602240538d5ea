#!/usr/bin/env python3
"""Checks the relative links of the project's Markdown files.

    python3 scripts/check-doc-links.py [FILE.md ...]

Without arguments it checks README.md and every docs/*.md. A link (inline,
image or reference definition) to a file that does not exist, or to a heading
anchor (#...) that the linked Markdown file (or the file itself) does not
have, is reported as FILE:LINE: and the link, with the reason; the exit status
is then 1 (2 for a file named that cannot be read). HTML <a href> and <img src>
count as links too. Links with a scheme
(https:, mailto:, ...) are not followed. Anchors are made from headings as
GitHub makes them: the heading's text lower-cased, every character but
letters, digits, '-', '_' and spaces dropped, spaces turned into '-', and a
repeated anchor numbered (-1, -2, ...). Code blocks and code spans are skipped.
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))

INLINE_LINK = re.compile(r'!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)')
REFERENCE_DEF = re.compile(r'^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$')
HEADING = re.compile(r'^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$')
HTML_ANCHOR = re.compile(r'<a\s+(?:name|id)="([^"]+)"', re.I)
HTML_LINK = re.compile(r'<(?:a|img)\s[^>]*?(?:href|src)="([^"]*)"', re.I)
CODE_SPAN = re.compile(r'(`+)(.+?)\1')
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')


def prose_lines(text):
    """(line number, line) of the lines outside fenced and indented code blocks."""
    fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.split('\n'), 1):
        stripped = line.lstrip()
        if fence:
            if stripped.startswith(fence):
                fence = None
            previous_blank = False
            continue
        if stripped.startswith('```') or stripped.startswith('~~~'):
            fence = stripped[:3]
            continue
        if line.strip() == '':
            previous_blank = True
            continue
        indented = line.startswith('    ') or line.startswith('\t')
        if indented and (previous_blank or in_indented) and not in_list(line):
            in_indented = True
            previous_blank = False
            continue
        in_indented = False
        previous_blank = False
        yield number, line


def in_list(line):
    # A list item's continuation is indented too; only lines that begin a list
    # item themselves are told apart here, which is enough for these files.
    return re.match(r'^\s*([-*+]|\d+[.)])\s', line) is not None


def heading_text(raw):
    text = CODE_SPAN.sub(lambda m: m.group(2), raw)
    text = re.sub(r'!?\[([^\]]*)\]\([^)]*\)', r'\1', text)
    text = re.sub(r'<[^>]+>', '', text)
    return text.replace('*', '')


def github_anchor(text):
    text = heading_text(text).strip().lower()
    text = ''.join(c for c in text if c.isalnum() or c in '-_ ')
    return text.replace(' ', '-')


_anchors = {}


def anchors_of(path):
    if path not in _anchors:
        with open(path, encoding='utf-8') as f:
            text = f.read()
        found, seen = set(), {}
        for _, line in prose_lines(text):
            for name in HTML_ANCHOR.findall(line):
                found.add(name)
            m = HEADING.match(line)
            if not m:
                continue
            base = github_anchor(m.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f'{base}-{count}')
        _anchors[path] = found
    return _anchors[path]


def links_of(text):
    for number, line in prose_lines(text):
        m = REFERENCE_DEF.match(line)
        if m:
            yield number, m.group(1)
            continue
        prose = CODE_SPAN.sub(lambda s: ' ' * len(s.group(0)), line)
        for m in INLINE_LINK.finditer(prose):
            yield number, m.group(1)
        for m in HTML_LINK.finditer(prose):
            yield number, m.group(1)


def problems_of(path):
    with open(path, encoding='utf-8') as f:
        text = f.read()
    for number, target in links_of(text):
        if not target or SCHEME.match(target) or target.startswith('//'):
            continue
        file_part, _, anchor = target.partition('#')
        linked = path if file_part == '' else os.path.normpath(
            os.path.join(os.path.dirname(path), file_part))
        if not os.path.exists(linked):
            yield number, target, 'no such file'
            continue
        if anchor and linked.endswith('.md') and anchor not in anchors_of(linked):
            yield number, target, f'no heading with anchor #{anchor} in {os.path.relpath(linked, ROOT)}'


def main(argv):
    if len(argv) > 1:
        files = [os.path.abspath(a) for a in argv[1:]]
    else:
        docs = os.path.join(ROOT, 'docs')
        files = [os.path.join(ROOT, 'README.md')] + sorted(
            os.path.join(docs, n) for n in os.listdir(docs) if n.endswith('.md'))
    broken = 0
    for path in files:
        try:
            found = list(problems_of(path))
        except OSError as e:
            print(f'check-doc-links: cannot read {path}: {e.strerror}', file=sys.stderr)
            return 2
        for number, target, reason in found:
            print(f'{os.path.relpath(path, ROOT)}:{number}: ({target}): {reason}')
            broken += 1
    if broken:
        print(f'check-doc-links: {broken} broken link(s) in {len(files)} file(s)')
        return 1
    print(f'check-doc-links: every relative link of {len(files)} file(s) resolves')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
