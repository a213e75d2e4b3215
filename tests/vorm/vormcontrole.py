#!/usr/bin/python3
"""The desk's shape, read from the source tree.

Usage: vormcontrole.py <source folder> <test list>

<test list> is the build's list of test code (the build writes it as testbronnen.txt in its folder):
one source file per line, relative to the source folder.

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
  state-setting      an entry of the settings catalogue that is on no settings form: program state
                     (a wizard's step, a device code, a worker's outcome) kept where the
                     administrator's choices are, except the keys in SETTINGS_LEFT below
  header-size        store.h over 300 lines, or another header of internal/store over 400: store.h
                     keeps the Store itself, and a long area header holds more than one area

What is read: the .cpp and .h files under internal/, lib/ and cmd/, and the templates. Test code is
not held to these rules: the files on the build's test list (the sources of the unit test programs
and fuzz replays), the headers that only test code includes, and the folders tests/ and bench/. A
test arranges its scenario as it must (a damaged row, another process writing the file) and its
program is a leaf of the link graph, so what it includes binds no module.

A module is a folder under internal/ or lib/; each web area is a module of its own, apart from the
web core (internal/web itself). Its edges are its files' #include lines, quoted or angle-bracketed,
resolved as the compiler does: beside the including file first, then from internal/, lib/ and cmd/.

SQL is recognised in string literals, with comments left out. The literals of one C++ statement are
read together (pieces joined by + count as one statement), so "SELECT " + kolommen + " FROM t" is
one statement. A statement begins with a keyword, in upper or in lower case but not mixed, and has
the shape SQL gives it: SELECT ... FROM, INSERT INTO, UPDATE ... SET, DELETE FROM, CREATE/DROP
TABLE, INDEX, TRIGGER or VIEW, ALTER TABLE, PRAGMA, BEGIN, COMMIT, ROLLBACK, SAVEPOINT, RELEASE,
VACUUM, ATTACH; a piece that begins with a WHERE condition, an ORDER BY or GROUP BY list, a JOIN ...
ON or ON CONFLICT is SQL as well. So an IMAP "SELECT \"INBOX\"", an HTTP "DELETE" or a sentence
("Select a file from the list") is not.

A status or kind comparison is `<expression> == "<text>"` (or !=, either way round), or
`<expression>.compare("<text>")`, where the text is one of the ticket statuses or kinds and the
expression's last name ends in "status" or "soort" (any case), or is a name the file binds to such
an expression (`auto toestand = t.Status;`). An expression that the same function also compares
with other texts (a problem's "bekend", a filter's "open") is taken to be something else with the
same name there, and left alone there.

A settings form is a form field of a template (input, select or textarea) named with the entry's
key (a {{...}} in the name stands for any text), or a statement of a web handler that names the
entry beside the name of such a field or of the data that fills one (`data["SmtpHost"]` for
value="{{.SmtpHost}}").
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

# Entries of the settings catalogue that are on no settings form, each with the reason it is still
# a setting. An entry that is on a form by now, or gone, is reported, so that the list only shrinks;
# a new entry on no form is refused, as it would need a reason here.
def _left(reason, keys):
    return dict.fromkeys(keys.split(), reason)


SETTINGS_LEFT = {
    **_left(
        "what a Microsoft 365 sign-in or consent returned, or left behind on signing off",
        "ms_tenant ms_scopes ms_toestemming_door ms_toestemming_scope ms_gekoppeld_op ms_token_op teams_account "
        "teams_tenant graph_afmeld_client graph_afmeld_mailbox mail_client",
    ),
    **_left(
        "chosen in a wizard's steps (Microsoft 365, remote access), not on a settings form",
        "ms_functies ms_mail_aan ms_kanaal_posten ms_chat_aan teams_actief teams_kanaal_lezen teams_kanaal_posten "
        "teams_kanaal_team teams_kanaal_team_naam teams_kanaal_id teams_kanaal_kanaal_naam teams_kanaal_sinds "
        "remote_netbird_management "
        "remote_netbird_groep_naam",
    ),
    **_left(
        "the moment an administrator switched automatic suggestions on, saved by the AI form with that switch",
        "ai_voorstel_vanaf",
    ),
    **_left(
        "a credential the desk obtained or made itself, sealed",
        "ms_refresh ms_code graph_refresh teams_refresh mail_refresh mail_code teams_code intune_cert_pem "
        "remote_netbird_token remote_key_nieuw remote_key_support https_ca_sleutel https_sleutel https_le_account "
        "volg_geheim",
    ),
    **_left(
        "the HTTPS and firewall wizards' outcome: the certificate, its source and names, the rule made",
        "https_bron https_cert https_ca_cert https_namen https_le_dns https_upload_vertrouwd firewall_regel",
    ),
    **_left(
        "the desk's own bookkeeping: how far a mailbox was read, the next number, an index's version, a user's order, "
        "the logo's version in its address (so browsers fetch a changed logo anew)",
        "mail_vanaf_ mail_postbus_hoogste nummer_reeks_ ticket_index_versie wachtrij_volgorde_ logo_versie",
    ),
    **_left(
        "an outside service's address, set only to point the desk at another server (a test's fake)",
        "graph_basis graph_login bot_login update_manifest",
    ),
    **_left(
        "an administrator's choice that its page's own handler saves from a field named otherwise",
        "smtp_test_naar ai_server_agents ai_extern_agents ai_sleutel bot_geheim bot_app_id entra_interval_uren "
        "entra_start organisatie_logo melding_taal publieke_url export_scheiding update_backup",
    ),
    **_left(
        "read with its default; no page sets it",
        "team_standaard tijdzone melding_over_dagen melder_nieuw_intern melder_nieuw_extern melder_gesloten_intern "
        "melder_gesloten_extern melder_antwoord_intern melder_antwoord_extern",
    ),
}

# The longest headers of internal/store: store.h keeps the Store itself (its connections,
# settings, secrets and hooks), and the operations go to area headers cut along the data.
# The general save of the settings pages: every entry it names is on a settings form.
SETTINGS_SAVE = "internal/web/beheer/instellingen_opslaan.cpp"

STORE_HEADER_LINES = 300
AREA_HEADER_LINES = 400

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
    "state-setting": "a setting is what an administrator chooses on a settings form; keep a worker's outcome in a "
    "status record (store/toestand.h), a step between requests in the session or a one-time text (web/eenmalig.h)",
    "header-size": "store.h keeps the Store itself: move operations into an area header; split a long area header "
    "along its data",
    "stale-exception": "remove the entry from SQL_EXCEPTIONS or SETTINGS_LEFT in tests/vorm/vormcontrole.py",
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
    re.VERBOSE | re.DOTALL | re.IGNORECASE,
)
# A literal that is only BEGIN, COMMIT or ROLLBACK is SQL when a database call takes it.
LONE_WORD = re.compile(r"^\s*(?:BEGIN|COMMIT|ROLLBACK)\s*;?\s*$", re.IGNORECASE)
# The keywords that give a statement its shape; in one statement they are all upper or all lower case.
SQL_KEYWORD = re.compile(
    r"\b(?:select|from|insert|into|replace|update|set|delete|create|drop|alter|table|index|trigger|view|pragma|"
    r"begin|commit|rollback|savepoint|release|vacuum|attach|detach|with|where|order|group|by|join|on|conflict)\b",
    re.IGNORECASE,
)


def _is_sql(text):
    m = SQL_STATEMENT.match(text)
    if not m:
        return False
    words = SQL_KEYWORD.findall(m.group(0))
    return all(w.isupper() for w in words) or all(w.islower() for w in words)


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
        if _is_sql(joined) and (not LONE_WORD.match(joined) or _lone_word_is_sql(src, start)):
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


INCLUDE_ROOTS = ("internal", "lib", "cmd")


def module_of(path):
    """The module a file belongs to: "store", "web", "web/tickets", "lib/http"; None outside them."""
    parts = path.split("/")
    if len(parts) < 3 or parts[0] not in ("internal", "lib"):
        return None
    if parts[0] == "lib":
        return "lib/" + parts[1]
    if parts[1] == "web" and len(parts) >= 4:
        return "web/" + parts[2]
    return parts[1]


def resolve_include(root, path, target, quoted):
    """The file an #include names, as a path from the root; None for a header outside the desk (a
    standard or system header). A quoted name is looked for beside the including file first, and a
    name that begins with "." is taken from there; else it is found under internal/, lib/ or cmd/,
    or named by its first folder when the tree does not hold it."""
    beside = os.path.normpath(os.path.join(os.path.dirname(path), target)).replace(os.sep, "/")
    if target.startswith("."):
        return None if beside.startswith("..") else beside
    if quoted and os.path.isfile(os.path.join(root, beside)):
        return beside
    for top in INCLUDE_ROOTS:
        if os.path.isfile(os.path.join(root, top, target)):
            return f"{top}/{target}"
    first = target.split("/")[0]
    for top in ("internal", "lib"):
        if "/" in target and os.path.isdir(os.path.join(root, top, first)):
            return f"{top}/{target}"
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


def read_test_list(path):
    with open(path, encoding="utf-8") as f:
        return {line.strip() for line in f if line.strip()}


def test_code(sources, includes, test_list):
    """The files that are test code: those on the build's test list, those under tests/ and bench/,
    and the headers that only test code includes (a header that production code includes, even
    through other headers, is production code)."""
    production = [p for p in sources if p not in test_list and p.split("/")[0] not in ("tests", "bench")]
    production = [p for p in production if p.endswith(".cpp") or not any(p in inc for inc in includes.values())]
    reached, todo = set(production), list(production)
    while todo:
        for header in includes.get(todo.pop(), ()):
            if header not in reached:
                reached.add(header)
                todo.append(header)
    return set(sources) - reached


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"(?P<quoted>[^"]+)"|<(?P<angled>[^>]+)>)', re.MULTILINE)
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


def check(root, test_list):
    findings = []
    edges = defaultdict(dict)  # module -> {module: (path, line, include text)}
    used_exceptions = set()

    sources, includes, include_lines = {}, {}, {}
    for path, full in source_files(root):
        with open(full, encoding="utf-8", errors="replace") as f:
            src = Source(f.read())
        sources[path] = src
        includes[path], include_lines[path] = set(), []
        for m in INCLUDE.finditer(src.code):
            quoted = m.group("quoted") is not None
            target = src.text[m.start(1 if quoted else 2) : m.end(1 if quoted else 2)]
            dest = resolve_include(root, path, target, quoted)
            if dest is not None:
                includes[path].add(dest)
                include_lines[path].append((src.line_of(m.start()), dest))
    tests = test_code(sources, includes, test_list)
    catalogue, uses = [], []

    for path, src in sources.items():
        if path in tests:
            continue
        module = module_of(path)
        in_web = path.startswith("internal/web/")

        # Includes: area to area, lib to internal, and the module graph.
        for line, dest_path in include_lines[path]:
            dest = module_of(dest_path)
            if dest is None:
                continue
            text = src.source_line(line)
            if module and module.startswith("lib/") and not dest.startswith("lib/"):
                findings.append(Finding("lib-include", path, line, text))
            if module and module.startswith("web/") and dest.startswith("web/") and dest != module:
                findings.append(Finding("area-include", path, line, text, f"{module} includes {dest}"))
            if module and dest != module and dest not in edges[module]:
                edges[module][dest] = (path, line, text)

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

        if path.startswith("internal/store/") and path.endswith(".h"):
            findings.extend(header_size(path, src))
            catalogue.extend((path, line, name, key) for line, name, key in setting_entries(src))
        if in_web:
            uses.append((path, src))

    for key in sorted(set(SQL_EXCEPTIONS) - used_exceptions):
        findings.append(Finding("stale-exception", key[0], 0, "", f"no statement begins with {key[1]!r}"))
    findings.extend(state_settings(root, catalogue, uses))
    findings.extend(module_cycles(edges))
    return findings, edges


def header_size(path, src):
    limit = STORE_HEADER_LINES if path == "internal/store/store.h" else AREA_HEADER_LINES
    lines = src.text.count("\n") + (0 if src.text.endswith("\n") else 1)
    if lines <= limit:
        return []
    return [Finding("header-size", path, limit + 1, "", f"{lines} lines, at most {limit}")]


# ---- settings -------------------------------------------------------------------------------------

SETTING_DEF = re.compile(r"\bInstellingDef\s+(?P<name>\w+)\s*\{(?P<body>[^{}]*)\}")
SETTING_KEY = re.compile(r'\.sleutel\s*=\s*"')
FORM_FIELD = re.compile(r"<(?P<tag>input|select|textarea)\b(?P<attrs>[^>]*)>", re.IGNORECASE)
FIELD_NAME = re.compile(r'\bname\s*=\s*"([^"]+)"')
TEMPLATE_DATA = re.compile(r"\{\{[^}]*?\$?\.(\w+)")


def setting_entries(src):
    """(line, name, key) of each entry of the settings catalogue declared in the file."""
    found = []
    for m in SETTING_DEF.finditer(src.code):
        key = SETTING_KEY.search(src.code, m.start("body"), m.end("body"))
        if not key:
            continue
        # The code has its string insides blanked: the key is read from the text itself.
        found.append((src.line_of(m.start()), m.group("name"), src.text[key.end() : src.text.index('"', key.end())]))
    return found


def form_fields(root):
    """The names of the templates' form fields as patterns, and the names a handler may write beside
    an entry: the fields' plain names and the names of the data that fills them."""
    patterns, names = [], set()
    folder = os.path.join(root, "templates")
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if not name.endswith(".html"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for m in FORM_FIELD.finditer(text):
            field = FIELD_NAME.search(m.group("attrs"))
            if not field or field.group(1).startswith("{{"):
                continue
            pieces = re.split(r"\{\{.*?\}\}", field.group(1))
            patterns.append(re.compile("^" + ".*".join(re.escape(p) for p in pieces) + "$"))
            if len(pieces) == 1:
                names.add(field.group(1))
            names.update(TEMPLATE_DATA.findall(m.group("attrs")))
            if m.group("tag").lower() == "textarea":
                content = TEMPLATE_DATA.match(text, m.end())
                if content:
                    names.add(content.group(1))
    return patterns, names


def state_settings(root, catalogue, web_sources):
    """Catalogue entries on no settings form and not in SETTINGS_LEFT, and stale SETTINGS_LEFT keys."""
    patterns, names = form_fields(root)
    on_form = set()
    for path, src in web_sources:
        if path == SETTINGS_SAVE:
            on_form.update(re.findall(r"\binst::(\w+)", src.code))
        for statement in re.finditer(r"[^;{}]+", src.code):
            if "inst::" not in statement.group(0):
                continue
            literals = [v for s, _, v in src.literals if statement.start() <= s < statement.end()]
            members = re.findall(r"\b(?:f|form|formulier)\.(\w+)", statement.group(0))
            if any(v in names for v in literals + members):
                on_form.update(re.findall(r"\binst::(\w+)", statement.group(0)))
    findings, left = [], set()
    for path, line, name, key in catalogue:
        if name in on_form or any(p.match(key) for p in patterns):
            continue
        if key in SETTINGS_LEFT:
            left.add(key)
            continue
        findings.append(Finding("state-setting", path, line, "", key))
    for key in sorted(set(SETTINGS_LEFT) - left):
        detail = f"{key} is on a settings form or gone"
        findings.append(Finding("stale-exception", "tests/vorm/vormcontrole.py", 0, "", detail))
    return findings


# ---- statuses -------------------------------------------------------------------------------------

# A name bound to an expression: `auto x = e;`, `std::string x{e};`, `x = e;`.
BINDING = re.compile(r"\b([A-Za-z_]\w*)\s*(?:=(?!=)|\{)\s*(?P<init>[^;{}]*)")


def _kind_of(name):
    last = re.split(r"\.|->", name.replace("()", ""))[-1].lower()
    if last.endswith("status"):
        return "status"
    if last.endswith("soort"):
        return "soort"
    return None


def _function_scopes(code):
    """For each offset, the start of the outermost block around it that is no namespace (a function
    body, or a class); -1 at namespace level. As a sorted list of (start, end) blocks."""
    blocks, stack = [], []
    for m in re.finditer(r"[{}]", code):
        if m.group(0) == "{":
            before = code[max(0, m.start() - 80) : m.start()]
            namespace = re.search(r"(?:\bnamespace\b[\w:\s]*|\bextern\s*\"[^\"]*\"\s*)$", before)
            outer = all(kind == "ns" for kind, _ in stack)
            stack.append(("ns" if namespace else ("top" if outer else "inner"), m.start()))
        elif stack:
            kind, start = stack.pop()
            if kind == "top":
                blocks.append((start, m.end()))
    return sorted(blocks)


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
    for m in re.finditer(r"(" + EXPRESSION + r')\.compare\s*\(\s*"', src.code):
        text = src.literal_by_start.get(m.end() - 1)
        if text is not None:
            compared.append((m.start(1), m.group(1), text))

    # Names bound to a status or kind: what they hold is compared as the status itself.
    aliases = {}
    for m in BINDING.finditer(src.code):
        init = m.group("init")
        kinds = {_kind_of(e) for e in re.findall(EXPRESSION, init)} - {None}
        if len(kinds) == 1 and _kind_of(m.group(1)) is None:
            aliases[m.group(1)] = kinds.pop()

    def values_for(expression):
        kind = _kind_of(expression) or aliases.get(expression)
        return {"status": TICKET_STATUSES, "soort": TICKET_KINDS}.get(kind)

    scopes = _function_scopes(src.code)

    def scope_of(offset):
        i = bisect.bisect_right(scopes, (offset, float("inf"))) - 1
        return scopes[i] if i >= 0 and scopes[i][0] <= offset < scopes[i][1] else None

    # An expression this function also compares with texts that are no status or kind is something
    # else here (a problem's status); elsewhere in the file it is judged again.
    other = {
        (scope_of(o), e) for o, e, t in compared if values_for(e) is not None and t and t not in values_for(e)
    }
    found = []
    for offset, expression, text in sorted(compared):
        values = values_for(expression)
        if values is None or text not in values or (scope_of(offset), expression) in other:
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
    if len(argv) != 3:
        print(__doc__.strip().split("\n")[2], file=sys.stderr)
        return 2
    findings, _ = check(argv[1], read_test_list(argv[2]))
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
