#!/usr/bin/python3
"""The desk's shape, read from the source tree.

Usage: vormcontrole.py <source folder>

Fails (exit 1) on each of these, naming file and line:

  web-transaction    a store transaction (Transactie, or Schrijf or Lees given a function of the
                     connection) opened in internal/web: a handler calls one store operation that
                     holds its own transaction
  web-sql            SQL text in internal/web
  sql-outside-store  SQL text outside internal/store (and lib/sqlite, the wrapper itself), except the
                     statements in SQL_EXCEPTIONS below
  area-include       a web area (internal/web/<area>/) that includes another area
  lib-include        a file under lib/ that includes a header of internal/
  module-cycle       modules that include each other in a ring
  status-text        a ticket status or kind compared with a text literal outside the types that own
                     them (internal/store/ticketstatus.*, ticketsoort.*)
  outcome-setting    a setting of the catalogue declared with `.maxLengte = kToestand`: a worker's or
                     an integration's outcome kept as a setting instead of a status record
                     (store/toestand.h), except the keys in OUTCOME_SETTINGS_LEFT below

What is read: the .cpp and .h files under internal/, lib/ and cmd/. Test code is not held to these
rules: *_test.cpp, *_fuzz.cpp, test helper headers (a name beginning or ending with "test", or holding
"testhulp"), and the folders tests/ and bench/. A test arranges its scenario as it must (a damaged
row, another process writing the file) and its program is a leaf of the link graph, so what it
includes binds no module.

A module is a folder under internal/ or lib/; each web area is a module of its own, apart from the
web core (internal/web itself). Its edges are its files' #include "<module>/..." lines.

SQL is recognised in string literals, with comments left out. The literals of one C++ statement are
read together (pieces joined by + count as one statement), so "SELECT " + kolommen + " FROM t" is
one statement. A statement begins with an upper-case keyword and has the shape SQL gives it:
SELECT ... FROM, INSERT INTO, UPDATE ... SET, DELETE FROM, CREATE/DROP TABLE, INDEX, TRIGGER or VIEW,
ALTER TABLE, PRAGMA, BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE, VACUUM, ATTACH; a piece that
begins with a WHERE condition, an ORDER BY or GROUP BY list, a JOIN ... ON or ON CONFLICT is SQL as
well. So an IMAP "SELECT \"INBOX\"", an HTTP "DELETE" or a sentence is not.

A status or kind comparison is `<expression> == "<text>"` (or !=, either way round) where the
expression's last name ends in "status" or "soort" (any case) and the text is one of the ticket
statuses or kinds. An expression that the same file also compares with other texts (a problem's
"bekend", a filter's "open") is taken to be something else with the same name and left alone.
"""

import bisect
import os
import re
import sys
from collections import defaultdict, deque

# ---- exceptions ---------------------------------------------------------------------------------
# SQL that stays outside internal/store, each with the reason. The key is the file and the first
# characters of the statement as the checker prints it (literal pieces joined, code between them
# written as ?). An entry that matches nothing any more is reported, so that the list only shrinks
# with the code it excuses.
SQL_EXCEPTIONS = {
    # ("internal/<module>/<file>.cpp", "SELECT ? FROM ?"): "why this statement must live here",
}

# Outcomes still kept as settings, each with the reason; an entry whose setting no longer carries
# kToestand is reported, so that the list only shrinks. It is empty and the catalogue has no
# kToestand any more: a setting declared with it is refused, as a new list entry would need a reason.
OUTCOME_SETTINGS_LEFT = {
    # "<key>": "why it is still a setting",
}

# The ticket statuses and kinds as stored (TicketStatus and TicketSoort own them).
TICKET_STATUSES = {"nieuw", "in_behandeling", "wacht", "opgelost", "gesloten"}
TICKET_KINDS = {"storing", "aanvraag", "vraag", "wijziging"}

# The files that own the text form of a status or kind.
STATUS_OWNERS = re.compile(r"^internal/store/ticket(status|soort)(_test)?\.(h|cpp)$")

SCANNED_TOPS = ("internal", "lib", "cmd")

ADVICE = {
    "web-transaction": "a handler calls one store operation (internal/store, an area header) that holds its own "
    "transaction and returns Uitkomst",
    "web-sql": "move the SQL into a store operation in an area header of internal/store and call that",
    "sql-outside-store": "move the SQL into a store operation in an area header of internal/store; a statement "
    "that must stay goes into SQL_EXCEPTIONS in tests/vorm/vormcontrole.py with its reason",
    "area-include": "a web area depends on the web core only: move what both areas need into internal/web (the "
    "core) or reach it through a hook or a store operation",
    "lib-include": "lib/ is below the desk: pass what the layer needs in (a parameter, a callback) instead of "
    "including internal/",
    "module-cycle": "break the ring: move the shared part into the lower module, or let the lower module reach "
    "the higher one through a hook set at start",
    "status-text": "compare the enum (TicketStatus, TicketSoort); convert a text at the edge with "
    "LeesTicketStatus / LeesTicketSoort",
    "outcome-setting": "keep the outcome in a status record (store/toestand.h: ZetToestand with a catalogue code, "
    "the detail for the log) or pass it to the next page as a one-time text (web/eenmalig.h)",
    "stale-exception": "remove the entry from SQL_EXCEPTIONS or OUTCOME_SETTINGS_LEFT in "
    "tests/vorm/vormcontrole.py",
}


class Finding:
    def __init__(self, rule, path, line, text, detail=""):
        self.rule, self.path, self.line, self.text, self.detail = rule, path, line, text, detail

    def key(self):
        return (self.rule, self.path, self.line)

    def __str__(self):
        head = f"[{self.rule}] {self.path}:{self.line}"
        if self.detail:
            head += f": {self.detail}"
        body = f"\n    {self.text.strip()}" if self.text.strip() else ""
        return f"{head}{body}\n    -> {ADVICE[self.rule]}"


# ---- reading C++ ----------------------------------------------------------------------------------


class Source:
    """One file: its text with comments blanked, and its string literals with their lines.

    `code` keeps every character position and line break of the file; comments and the insides of
    string and character literals are spaces (a string keeps its quotes), so that regular
    expressions over it see only code. `literals` holds (start, end, text) for each string literal,
    raw strings included, in order."""

    TOKEN = re.compile(
        r"""(?P<comment>//[^\n]*|/\*.*?(?:\*/|\Z))
          | (?<![\w])R"(?P<delim>[^()\\\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"
          | "(?P<str>(?:[^"\\\n]|\\.)*)"
          | (?<![\w])'(?:[^'\\\n]|\\.)*'""",
        re.VERBOSE | re.DOTALL,
    )

    def __init__(self, text):
        self.text = text
        self.literals = []
        parts, last = [], 0
        for m in self.TOKEN.finditer(text):
            parts.append(text[last : m.start()])
            token = m.group(0)
            if m.group("comment") is not None:
                parts.append(_blank(token))
            elif m.group("raw") is not None:
                self.literals.append((m.start(), m.end(), m.group("raw")))
                parts.append(token[:2] + _blank(token[2:-1]) + '"')
            elif m.group("str") is not None:
                self.literals.append((m.start(), m.end(), _unescape(m.group("str"))))
                parts.append('"' + _blank(token[1:-1]) + '"')
            else:
                parts.append("'" + _blank(token[1:-1]) + "'")
            last = m.end()
        parts.append(text[last:])
        self.code = "".join(parts)
        self.line_starts = [0] + [m.end() for m in re.finditer("\n", text)]
        self.literal_by_start = {start: value for start, _, value in self.literals}
        self.literal_by_end = {end: value for _, end, value in self.literals}
        self._lines = None

    def line_of(self, offset):
        return bisect.bisect_right(self.line_starts, offset)

    def source_line(self, number):
        if self._lines is None:
            self._lines = self.text.split("\n")
        return self._lines[number - 1] if 0 < number <= len(self._lines) else ""


NOT_NEWLINE = re.compile(r"[^\n]")


def _blank(s):
    return NOT_NEWLINE.sub(" ", s)


def _unescape(s):
    if "\\" not in s:
        return s
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), s)


# ---- SQL ------------------------------------------------------------------------------------------

SQL_STATEMENT = re.compile(
    r"""^\s*(?:
        SELECT\b.*\bFROM\b | SELECT\s+[\w*]+\s*\( | SELECT\s+\d |
        WITH\s+(?:RECURSIVE\s+)?\w+.*\bAS\s*\( |
        INSERT\s+(?:OR\s+[A-Z]+\s+)?INTO\b | REPLACE\s+INTO\b |
        UPDATE\s+(?:OR\s+[A-Z]+\s+)?\S+.*\bSET\b |
        DELETE\s+FROM\b |
        CREATE\s+(?:TEMP\s+|TEMPORARY\s+|UNIQUE\s+|VIRTUAL\s+)*(?:TABLE|INDEX|TRIGGER|VIEW)\b |
        DROP\s+(?:TABLE|INDEX|TRIGGER|VIEW)\b |
        ALTER\s+TABLE\b |
        PRAGMA\s+\w |
        (?:BEGIN|COMMIT|ROLLBACK)(?:\s+(?:IMMEDIATE|EXCLUSIVE|DEFERRED|TRANSACTION|TO)\b|\s*;|\s*$) |
        SAVEPOINT\s+\w | RELEASE\s+\w |
        VACUUM\b | ATTACH\s+(?:DATABASE\s+)?\S | DETACH\s+\w |
        WHERE\s.*?(?:[=<>]|\b(?:IN|IS|LIKE|MATCH|EXISTS|BETWEEN)\b) |
        ORDER\s+BY\s+[\w.]+(?:\s+(?:ASC|DESC|COLLATE\s+\w+))?\s*(?:,|;|\)|$|LIMIT\b) |
        GROUP\s+BY\s+[\w.]+\s*(?:,|;|\)|$|HAVING\b|ORDER\b) |
        (?:LEFT\s+|INNER\s+|CROSS\s+)?JOIN\s+\w+(?:\s+\w+)?\s+ON\b |
        ON\s+CONFLICT\b
    )""",
    re.VERBOSE | re.DOTALL,
)
# A literal that is only BEGIN, COMMIT or ROLLBACK is SQL when a database call takes it.
LONE_WORD = re.compile(r"^\s*(?:BEGIN|COMMIT|ROLLBACK)\s*;?\s*$")


def sql_statements(src):
    """(line, statement text) for every SQL statement in the file's literals."""
    found = []
    lits = src.literals
    k = 0
    while k < len(lits):
        start, end, text = lits[k]
        # The literals up to the end of this C++ statement, with code between them as "?".
        pieces, last_end, j = [text], end, k + 1
        while j < len(lits):
            between = src.code[last_end : lits[j][0]]
            if re.search(r"[;{}]", between):
                break
            pieces.append(" ? " if between.strip() else "")
            pieces.append(lits[j][2])
            last_end = lits[j][1]
            j += 1
        joined = "".join(pieces)
        if SQL_STATEMENT.match(joined) and (not LONE_WORD.match(joined) or _lone_word_is_sql(src, start)):
            found.append((src.line_of(start), " ".join(joined.split())))
            k = j
            continue
        k += 1
    return found


def _lone_word_is_sql(src, offset):
    """Whether the literal at `offset` is the argument of a database call."""
    before = src.code[max(0, offset - 40) : offset]
    return re.search(r"\b(exec|run|prepare|query\w*)\s*\(\s*$", before) is not None


# ---- the tree ---------------------------------------------------------------------------------------


def is_test_file(path):
    parts = path.split("/")
    if parts[0] in ("tests", "bench"):
        return True
    stem = os.path.splitext(parts[-1])[0]
    return re.search(r"(^test|test$|_test|testhulp|_fuzz$)", stem) is not None


def module_of(root, path):
    """The module a file belongs to: "store", "web", "web/tickets", "lib/http"; None outside them."""
    parts = path.split("/")
    if len(parts) < 3 or parts[0] not in ("internal", "lib"):
        return None
    if parts[0] == "lib":
        return "lib/" + parts[1]
    if parts[1] == "web" and len(parts) >= 4:
        return "web/" + parts[2]
    return parts[1]


def module_of_include(root, target):
    """The module an #include "<target>" names, or None (a standard or system header)."""
    parts = target.split("/")
    if len(parts) < 2:
        return None
    if os.path.isdir(os.path.join(root, "internal", parts[0])):
        if parts[0] == "web" and len(parts) >= 3 and os.path.isdir(os.path.join(root, "internal", "web", parts[1])):
            return "web/" + parts[1]
        return parts[0]
    if os.path.isdir(os.path.join(root, "lib", parts[0])):
        return "lib/" + parts[0]
    return None


def source_files(root):
    for top in SCANNED_TOPS:
        base = os.path.join(root, top)
        for folder, dirs, files in os.walk(base):
            dirs[:] = sorted(d for d in dirs if d not in ("fuzz",))
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    full = os.path.join(folder, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/"), full


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
# Transactie is the store's alone; Schrijf and Lees (names other types use too) count when they take
# a function of the database connection.
TRANSACTION = re.compile(
    r"(?:\.|->)\s*Transactie\s*\("
    r"|(?:\.|->)\s*(?:Schrijf|Lees)\s*\(\s*\[[^\]]*\]\s*\(\s*(?:const\s+)?(?:sqlite::)?Database\s*&"
    r"|\bsqlite::Transaction\b"
)
EXPRESSION = r"[A-Za-z_]\w*(?:(?:\.|->)[A-Za-z_]\w*|\(\))*"
EXPRESSION_BEFORE = re.compile("(" + EXPRESSION + r")\s*$")
EXPRESSION_AFTER = re.compile(r"\s*(" + EXPRESSION + ")")


def check(root):
    findings = []
    edges = defaultdict(dict)  # module -> {module: (path, line, include text)}
    used_exceptions = set()
    used_outcomes = set()

    for path, full in source_files(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            src = Source(f.read())
        test = is_test_file(path)
        module = module_of(root, path)
        in_web = path.startswith("internal/web/")

        # Includes: area to area, lib to internal, and the module graph.
        for m in INCLUDE.finditer(src.code):
            line = src.line_of(m.start())
            target = src.text[m.start(1) : m.end(1)]
            dest = module_of_include(root, target)
            if dest is None or test:
                continue
            text = src.source_line(line)
            if module and module.startswith("lib/") and not dest.startswith("lib/"):
                findings.append(Finding("lib-include", path, line, text))
            if module and module.startswith("web/") and dest.startswith("web/") and dest != module:
                findings.append(Finding("area-include", path, line, text, f"{module} includes {dest}"))
            if module and dest != module and dest not in edges[module]:
                edges[module][dest] = (path, line, text)

        if test:
            continue

        # Transactions and SQL.
        if in_web:
            for m in TRANSACTION.finditer(src.code):
                line = src.line_of(m.start())
                findings.append(Finding("web-transaction", path, line, src.source_line(line)))
        if not (path.startswith("internal/store/") or path.startswith("lib/sqlite/")):
            for line, statement in sql_statements(src):
                if in_web:
                    findings.append(Finding("web-sql", path, line, src.source_line(line), statement[:100]))
                    continue
                excused = [k for k in SQL_EXCEPTIONS if k[0] == path and statement.startswith(k[1])]
                if excused:
                    used_exceptions.update(excused)
                    continue
                findings.append(Finding("sql-outside-store", path, line, src.source_line(line), statement[:100]))

        # A ticket status or kind compared as text.
        if not STATUS_OWNERS.match(path):
            findings.extend(status_comparisons(path, src))

        # Outcomes declared as settings.
        if path.startswith("internal/store/"):
            for line, key in outcome_settings(src):
                if key in OUTCOME_SETTINGS_LEFT:
                    used_outcomes.add(key)
                    continue
                findings.append(Finding("outcome-setting", path, line, src.source_line(line), key))

    for key in sorted(set(SQL_EXCEPTIONS) - used_exceptions):
        findings.append(Finding("stale-exception", key[0], 0, "", f"no statement begins with {key[1]!r}"))
    for key in sorted(set(OUTCOME_SETTINGS_LEFT) - used_outcomes):
        findings.append(Finding("stale-exception", "tests/vorm/vormcontrole.py", 0, "", f"{key} is no outcome setting"))

    findings.extend(module_cycles(edges))
    return findings, edges


SETTING_DEF = re.compile(r"\bInstellingDef\s+\w+\s*\{(?P<body>[^{}]*)\}")
OUTCOME_LENGTH = re.compile(r"\.maxLengte\s*=\s*kToestand\b")
SETTING_KEY = re.compile(r'\.sleutel\s*=\s*"')


def outcome_settings(src):
    """(line, key) of each catalogue entry declared with `.maxLengte = kToestand`."""
    found = []
    for m in SETTING_DEF.finditer(src.code):
        if not OUTCOME_LENGTH.search(m.group("body")):
            continue
        key = SETTING_KEY.search(src.code, m.start("body"), m.end("body"))
        # The code has its string insides blanked: the key is read from the text itself.
        name = src.text[key.end() : src.text.index('"', key.end())] if key else "?"
        found.append((src.line_of(m.start()), name))
    return found


def status_comparisons(path, src):
    compared = []  # (offset, expression, text)
    for m in re.finditer(r'(==|!=)\s*"', src.code):
        e = EXPRESSION_BEFORE.search(src.code, max(0, m.start() - 200), m.start())
        text = src.literal_by_start.get(m.end() - 1)
        if e and text is not None:
            compared.append((e.start(1), e.group(1), text))
    for m in re.finditer(r'"\s*(==|!=)', src.code):
        e = EXPRESSION_AFTER.match(src.code, m.end())
        text = src.literal_by_end.get(m.start() + 1)
        if e and text is not None:
            compared.append((m.start(), e.group(1), text))

    def values_for(expression):
        last = re.split(r"\.|->", expression.replace("()", ""))[-1].lower()
        if last.endswith("status"):
            return TICKET_STATUSES
        if last.endswith("soort"):
            return TICKET_KINDS
        return None

    # Names this file also compares with texts that are no status or kind are something else.
    other = {e for _, e, t in compared if values_for(e) is not None and t and t not in values_for(e)}
    found = []
    for offset, expression, text in sorted(compared):
        values = values_for(expression)
        if values is None or text not in values or expression in other:
            continue
        line = src.line_of(offset)
        found.append(Finding("status-text", path, line, src.source_line(line), f'{expression} against "{text}"'))
    return found


def module_cycles(edges):
    """One finding per distinct shortest ring through each module of a strongly connected group."""
    groups = strongly_connected(edges)
    findings, seen = [], set()
    for group in groups:
        if len(group) < 2:
            continue
        for start in sorted(group):
            ring = shortest_ring(edges, start, group)
            if not ring:
                continue
            turn = ring.index(min(ring))
            canonical = tuple(ring[turn:] + ring[:turn])
            if canonical in seen:
                continue
            seen.add(canonical)
            path = list(canonical) + [canonical[0]]
            lines = []
            for a, b in zip(path, path[1:]):
                file, line, text = edges[a][b]
                lines.append(f"{a} -> {b}: {file}:{line}: {text.strip()}")
            file, line, _ = edges[path[0]][path[1]]
            findings.append(Finding("module-cycle", file, line, "\n    ".join(lines), " -> ".join(path)))
    return findings


def strongly_connected(edges):
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = [0]
    nodes = sorted(set(edges) | {b for a in edges for b in edges[a]})

    def visit(v):
        # Iterative Tarjan, so that deep graphs do not reach Python's recursion limit.
        work = [(v, iter(sorted(edges.get(v, {}))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, children = work[-1]
            advanced = False
            for w in children:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(edges.get(w, {})))))
                    advanced = True
                    break
                if w in on_stack:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                group = set()
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    group.add(w)
                    if w == node:
                        break
                groups.append(group)

    for v in nodes:
        if v not in index:
            visit(v)
    return groups


def shortest_ring(edges, start, group):
    before = {start: None}
    queue = deque([start])
    while queue:
        node = queue.popleft()
        for nxt in sorted(edges.get(node, {})):
            if nxt not in group:
                continue
            if nxt == start:
                ring = [node]
                while before[ring[-1]] is not None:
                    ring.append(before[ring[-1]])
                return list(reversed(ring))
            if nxt not in before:
                before[nxt] = node
                queue.append(nxt)
    return None


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().split("\n")[2], file=sys.stderr)
        return 2
    findings, _ = check(argv[1])
    if not findings:
        print("the desk keeps its shape")
        return 0
    order = list(ADVICE)
    findings.sort(key=lambda f: (order.index(f.rule), f.path, f.line))
    for f in findings:
        print(f)
    counts = defaultdict(int)
    for f in findings:
        counts[f.rule] += 1
    print(f"\n{len(findings)} findings: " + ", ".join(f"{r} {counts[r]}" for r in order if counts[r]))
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
