#!/usr/bin/env python3
"""Writes the batch files of a unity build (cmake/QuaroTargets.cmake).

Each batch is one translation unit that includes its sources, so a name one
file has for itself shows in the files after it, and through templates
instantiated at the unit's end in those before it too. Two files share no
batch when a name one of them has - with internal linkage (in an anonymous
namespace, or static), from the headers beside it, or a macro - is a word
the other uses without having it from the same file: together they would
not compile, shadow it, or worse, a call in one could pick the other's
overload. A file that includes platform headers full of bare macros (X11,
GTK) ends its batch, so no file after it sees them. Files are placed in
order (those that end a batch after the others), each into the first batch
that has room and no such name, or else a new one, so batches keep to a
folder where they can.

    unity_batches.py <sources list> <batch size> count
    unity_batches.py <sources list> <batch size> <batch count> <batch file prefix>

The first prints how many batches the sources need (CMake makes that many);
the second writes them. The sources list holds one path per line. Batch
files are rewritten only when what they include changes, so an edit that
keeps a file's names recompiles its own batch alone."""

import os
import re
import sys

TOKEN = re.compile(r'\bnamespace\b\s*((?:\w+\s*::\s*)*\w+)?\s*\{'
                   r'|\bextern\s*""\s*\{'
                   r'|[{};]')

WORD = re.compile(r'\b[A-Za-z_]\w*')
MEMBER_ACCESS = re.compile(r'(\.|->|\w\s*::)\s*$')

MACRO_HEAVY_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*<(X11|gtk|gdk|webkit2|glib)[/.-]', re.M)


def strip(text):
    """The text without comments and literals; preprocessor lines become ';'."""
    text = re.sub(r'//[^\n]*', ' ', text)
    text = re.sub(r'/\*.*?\*/', ' ', text, flags=re.S)
    text = re.sub(r'R"(\w*)\(.*?\)\1"', '""', text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)
    text = re.sub(r'\\\n', ' ', text)
    return re.sub(r'^[ \t]*#[^\n]*', ';', text, flags=re.M)


def strip_templates(head):
    """The head with its template parameter lists taken out."""
    while True:
        m = re.search(r'\btemplate\s*<', head)
        if not m:
            return head
        depth, i = 1, m.end()
        while i < len(head) and depth:
            depth += {'<': 1, '>': -1}.get(head[i], 0)
            i += 1
        head = head[:m.start()] + ' ' + head[i:]


def declared_name(head, body_follows, with_function_declarations):
    """The name a namespace-scope statement brings in, or None: definitions,
    and function declarations when asked; never a qualified member's."""
    head = ' '.join(strip_templates(head).split())
    if not head or head.startswith(('using namespace', 'static_assert', 'friend ', 'extern template')):
        return None
    m = re.match(r'^(?:typedef\b.*\b(\w+)|using\s+(\w+)\s*=)', head)
    if m:
        return m.group(1) or m.group(2)
    m = re.match(r'^(?:\w+\s+)*(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(\w+)(?:\s+final)?\s*(?::(?!:)[^=(]*)?$', head)
    if m:
        return m.group(1) if body_follows else None
    parts = re.split(r'=(?!=)', head, maxsplit=1)
    has_init = len(parts) > 1
    declarator = parts[0]
    is_function = '(' in declarator
    if is_function:
        declarator = declarator.split('(')[0]
    if is_function and not (body_follows or has_init or with_function_declarations):
        return None
    ids = re.findall(r'(?:\b\w+\s*::\s*)*(?:operator\s*[^\w\s(]+|~?\b\w+)\s*(?:\[[^\]]*\])*\s*$', declarator)
    if not ids:
        return None
    name = re.sub(r'\s|\[.*', '', ids[-1])
    if '::' in name or name in ('const', 'constexpr', 'noexcept', 'override', 'final', 'return'):
        return None
    if re.fullmatch(r'[A-Z0-9_]+', name):
        return None  # a macro's use, such as a test's
    return name


class Names:
    """What one file brings into a batch."""

    def __init__(self, path, is_header):
        raw = open(path, errors='replace').read()
        self.found = set(re.findall(r'^[ \t]*#[ \t]*define[ \t]+(\w+)', raw, flags=re.M))
        self.macro_heavy = MACRO_HEAVY_INCLUDE.search(raw) is not None
        text = strip(raw)
        # Words after '.', '->' or 'Name::' are members others' names cannot reach.
        self.tokens = {m.group(0) for m in WORD.finditer(text)
                       if not MEMBER_ACCESS.search(text, max(0, m.start() - 80), m.start())}
        stack = []  # per open brace: ('ns', name), ('anon', None), ('extern', None) or ('block', None)
        start = 0
        for m in TOKEN.finditer(text):
            token = m.group(0)
            if all(kind != 'block' for kind, _ in stack) and token in ('{', ';'):
                head = text[start:m.start()]
                internal = (any(kind == 'anon' for kind, _ in stack)
                            or re.match(r'^\s*(?:template\s*<.*?>\s*)?static\b', head, flags=re.S) is not None)
                if internal or is_header:
                    name = declared_name(head, token == '{', is_header)
                    if name:
                        self.found.add(name)
            if token.startswith('namespace'):
                name = m.group(1)
                stack.append(('ns', re.sub(r'\s', '', name)) if name else ('anon', None))
            elif token.startswith('extern'):
                stack.append(('extern', None))
            elif token == '{':
                stack.append(('block', None))
            elif token == '}':
                if stack:
                    stack.pop()
            start = m.end()
        self.local_headers = []
        folder = os.path.dirname(path)
        for include in re.findall(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+\.h)"', raw, flags=re.M):
            header = os.path.normpath(os.path.join(folder, include))
            if os.path.dirname(header) == folder and os.path.isfile(header):
                self.local_headers.append(header)


def includes_macro_heavy(path, cache, seen):
    """Whether a file includes platform headers full of macros, through the
    project's own headers too (found beside the includer or above it)."""
    key = ('macro heavy', path)
    if key in cache:
        return cache[key]
    seen.add(path)
    raw = open(path, errors='replace').read()
    result = MACRO_HEAVY_INCLUDE.search(raw) is not None
    for include in re.findall(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', raw, flags=re.M):
        if result:
            break
        folder = os.path.dirname(path)
        while True:
            candidate = os.path.normpath(os.path.join(folder, include))
            if os.path.isfile(candidate):
                if candidate not in seen:
                    result = includes_macro_heavy(candidate, cache, seen)
                break
            parent = os.path.dirname(folder)
            if parent == folder:
                break
            folder = parent
    cache[key] = result
    return result


class Source:
    """A source's names, each with the file that has it; the words it uses;
    whether it ends its batch."""

    def __init__(self, path, cache):
        def names(file, is_header):
            if file not in cache:
                cache[file] = Names(file, is_header)
            return cache[file]

        own = names(path, False)
        self.path = path
        self.defined = {name: path for name in own.found}
        self.tokens = set(own.tokens)
        for header in own.local_headers:
            theirs = names(header, True)
            self.tokens |= theirs.tokens
            for name in theirs.found:
                self.defined.setdefault(name, header)
        self.macro_heavy = includes_macro_heavy(path, cache, set())


class Batch:
    def __init__(self):
        self.paths = []
        self.defined = {}
        self.tokens = set()
        self.ended = False

    def clashes(self, source):
        """Whether a name one side has, the other uses without having it from
        the same file: one unit would show it to code written without it."""
        return (any(name in self.tokens and self.defined.get(name) != where
                    for name, where in source.defined.items())
                or any(name in source.tokens and source.defined.get(name) != where
                       for name, where in self.defined.items()))

    def add(self, source):
        self.paths.append(source.path)
        for name, where in source.defined.items():
            self.defined.setdefault(name, where)
        self.tokens |= source.tokens
        self.ended = source.macro_heavy


def assign(sources, size, count):
    """The batches of sources; with count None as many batches as the names
    need, else that many (None when they cannot hold them). Files that end
    their batch are placed after the others, each last in its batch."""
    cache = {}
    batches = []
    parsed = [Source(path, cache) for path in sources]
    for source in [s for s in parsed if not s.macro_heavy] + [s for s in parsed if s.macro_heavy]:
        fits = [b for b in batches if not b.ended and not b.clashes(source)]
        # A file that ends a batch may close a full one.
        room = size + 1 if source.macro_heavy else size
        roomy = [b for b in fits if len(b.paths) < room]
        if roomy:
            chosen = roomy[0]
        elif count is None or len(batches) < count:
            chosen = Batch()
            batches.append(chosen)
        elif fits:
            chosen = min(fits, key=lambda b: len(b.paths))
        else:
            return None
        chosen.add(source)
    if count is not None:
        batches += [Batch() for _ in range(count - len(batches))]
    return [b.paths for b in batches]


def main():
    sources_list, size, count = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sources = [line.strip() for line in open(sources_list) if line.strip()]
    if count == 'count':
        print(len(assign(sources, size, None)), end='')
        return
    prefix = sys.argv[4]
    batches = assign(sources, size, int(count))
    if batches is None:
        # The names changed since CMake last ran: the next build runs it again.
        os.utime(sources_list)
        sys.exit(f'unity_batches.py: the sources of {prefix} need more batches than CMake made; build again')
    for i, members in enumerate(batches):
        batch = f'{prefix}_{i}.cpp'
        folder = os.path.dirname(batch)
        text = ''.join(f'#include "{os.path.relpath(member, folder)}"\n' for member in members)
        try:
            if open(batch).read() == text:
                continue
        except OSError:
            pass
        os.makedirs(folder, exist_ok=True)
        with open(batch, 'w') as out:
            out.write(text)


if __name__ == '__main__':
    main()
