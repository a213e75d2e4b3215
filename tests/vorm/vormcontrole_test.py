#!/usr/bin/python3
"""The shape check on small trees: one with a slide of every kind, one that keeps its shape."""

import os
import subprocess
import sys
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import vormcontrole  # noqa: E402

SLIDES = os.path.join(HERE, "fixtures", "schuivers")
CLEAN = os.path.join(HERE, "fixtures", "schoon")


def check(root):
    return vormcontrole.check(root, vormcontrole.read_test_list(os.path.join(root, "testbronnen.txt")))


def found(root, settings_left=None):
    # The desk's own list of settings left names keys the small trees do not have.
    with mock.patch.object(vormcontrole, "SETTINGS_LEFT", settings_left or {}):
        findings, _ = check(root)
    return sorted(f.key() for f in findings)


class Trees(unittest.TestCase):
    def test_every_slide_is_found_where_it_is(self):
        self.assertEqual(
            found(SLIDES),
            sorted(
                [
                    ("web-transaction", "internal/web/tickets/lijst.cpp", 8),
                    ("web-sql", "internal/web/tickets/lijst.cpp", 9),
                    # SQL in lower case.
                    ("web-sql", "internal/web/tickets/wissen.cpp", 8),
                    # Split over lines and joined with +: one statement, on the line it begins.
                    ("sql-outside-store", "internal/ai/index.cpp", 9),
                    ("sql-outside-store", "cmd/orvanta/gegevens.cpp", 4),
                    # Production code whose name ends in "test"; its neighbour on the test list is not held.
                    ("sql-outside-store", "internal/mail/verbindingstest.cpp", 7),
                    ("area-include", "internal/web/koppelingen/import.cpp", 3),
                    # Another area reached by a relative path.
                    ("area-include", "internal/web/tickets/wissen.cpp", 3),
                    ("lib-include", "lib/http/server.cpp", 4),
                    ("module-cycle", "internal/graph/graph.cpp", 3),
                    # A ring closed by an angle-bracketed include.
                    ("module-cycle", "internal/mstoken/token.cpp", 5),
                    ("status-text", "internal/notify/ronde.cpp", 8),
                    ("status-text", "internal/notify/ronde.cpp", 9),
                    # A status kept under another name, and one compared through compare().
                    ("status-text", "internal/notify/ronde.cpp", 15),
                    ("status-text", "internal/notify/ronde.cpp", 15),
                    # A problem's texts in one function excuse nothing in the next.
                    ("status-text", "internal/notify/probleem.cpp", 12),
                    # Program state among the settings: on no form.
                    ("state-setting", "internal/store/instellingcatalogus.h", 16),
                ]
            ),
        )

    def test_each_new_slide_is_named(self):
        with mock.patch.object(vormcontrole, "SETTINGS_LEFT", {}):
            findings, _ = check(SLIDES)
        details = {(f.rule, f.path, f.detail) for f in findings}
        for want in [
            ("web-sql", "internal/web/tickets/wissen.cpp", "delete from tickets where id = ?"),
            ("area-include", "internal/web/tickets/wissen.cpp", "web/tickets includes web/beheer"),
            ("module-cycle", "internal/mstoken/token.cpp", "mstoken -> teams -> mstoken"),
            ("status-text", "internal/notify/ronde.cpp", 'toestand against "gesloten"'),
            ("status-text", "internal/notify/ronde.cpp", 't.Status against "wacht"'),
            ("status-text", "internal/notify/probleem.cpp", 't.Status against "opgelost"'),
            ("sql-outside-store", "internal/mail/verbindingstest.cpp", "SELECT id FROM postvakken WHERE actief = 1"),
            ("state-setting", "internal/store/instellingcatalogus.h", "sync_fout"),
        ]:
            with self.subTest(want=want):
                self.assertIn(want, details)
        (ring,) = [f for f in findings if f.detail == "mstoken -> teams -> mstoken"]
        self.assertIn("internal/teams/bot.cpp:3: #include <mstoken/mstoken.h>", ring.text)

    def test_store_headers_longer_than_their_limit_are_refused(self):
        # The small tree's headers are short: the limits are made shorter still.
        with mock.patch.multiple(vormcontrole, STORE_HEADER_LINES=1, AREA_HEADER_LINES=1):
            keys = found(SLIDES)
        self.assertIn(("header-size", "internal/store/store.h", 2), keys)
        self.assertIn(("header-size", "internal/store/instellingcatalogus.h", 2), keys)
        with mock.patch.multiple(vormcontrole, STORE_HEADER_LINES=1, AREA_HEADER_LINES=100):
            keys = found(SLIDES)
        self.assertEqual([k for k in keys if k[0] == "header-size"], [("header-size", "internal/store/store.h", 2)])

    def test_a_tree_in_shape_has_no_findings(self):
        # IMAP and HTTP words, SQL in comments, a sentence, the store's own SQL, the owner's
        # comparisons, a problem's status, test code, tests/ and bench/.
        self.assertEqual(found(CLEAN), [])

    def test_the_cycle_names_each_edge_with_its_include(self):
        findings, _ = check(SLIDES)
        (cycle,) = [f for f in findings if f.detail == "graph -> mstoken -> graph"]
        self.assertEqual(cycle.detail, "graph -> mstoken -> graph")
        self.assertIn('internal/graph/graph.cpp:3: #include "mstoken/token.h"', cycle.text)
        self.assertIn('internal/mstoken/token.cpp:4: #include "graph/graph.h"', cycle.text)

    def test_an_exception_excuses_its_statement_and_a_stale_one_is_reported(self):
        exceptions = {
            ("internal/ai/index.cpp", "DELETE FROM ? WHERE ticket_id"): "a reason",
            ("internal/ai/index.cpp", "SELECT"): "no longer there",
        }
        with mock.patch.object(vormcontrole, "SQL_EXCEPTIONS", exceptions):
            keys = found(SLIDES)
        self.assertNotIn(("sql-outside-store", "internal/ai/index.cpp", 9), keys)
        self.assertIn(("stale-exception", "internal/ai/index.cpp", 0), keys)

    def test_a_setting_left_is_excused_and_one_no_longer_there_is_reported(self):
        keys = found(SLIDES, {"sync_fout": "a reason", "poort": "on a form by now", "oude_fout": "gone"})
        self.assertNotIn(("state-setting", "internal/store/instellingcatalogus.h", 16), keys)
        stale = [k for k in keys if k[0] == "stale-exception"]
        self.assertEqual(stale, [("stale-exception", "tests/vorm/vormcontrole.py", 0)] * 2)

    def test_the_program_fails_with_rule_place_line_and_advice(self):
        script = os.path.join(HERE, "vormcontrole.py")
        # The program runs with the desk's own list of settings left; each of those keys is
        # reported as stale against a small tree.
        left = len(vormcontrole.SETTINGS_LEFT)
        run = lambda root: subprocess.run(
            [sys.executable, script, root, os.path.join(root, "testbronnen.txt")], capture_output=True, text=True
        )
        slid = run(SLIDES)
        self.assertEqual(slid.returncode, 1)
        self.assertIn("[lib-include] lib/http/server.cpp:4\n", slid.stdout)
        self.assertIn('    #include "store/store.h"\n    -> lib/ is below the desk', slid.stdout)
        self.assertIn(f"{17 + left} findings:", slid.stdout)
        self.assertIn("[state-setting] internal/store/instellingcatalogus.h:16: sync_fout\n", slid.stdout)
        clean = run(CLEAN)
        self.assertEqual(clean.returncode, 1 if left else 0)
        self.assertIn(f"{left} findings: stale-exception {left}" if left else "the desk keeps its shape", clean.stdout)


def statements(code):
    return [s for _, s in vormcontrole.sql_statements(vormcontrole.Source(code))]


class Sql(unittest.TestCase):
    def test_what_counts_as_sql(self):
        cases = [
            ('db.run("DELETE FROM t WHERE id = ?", id);', ["DELETE FROM t WHERE id = ?"]),
            ('q("SELECT " + k + " FROM " + t + " ORDER BY id");', ["SELECT ? FROM ? ORDER BY id"]),
            ('db.run("UPDATE " + tabel + " SET x = 1");', ["UPDATE ? SET x = 1"]),
            ('db.exec(R"(CREATE TABLE IF NOT EXISTS t (a))");', ["CREATE TABLE IF NOT EXISTS t (a)"]),
            ('db.queryInt("PRAGMA data_version");', ["PRAGMA data_version"]),
            ('db.exec("BEGIN");', ["BEGIN"]),
            ('sql += " WHERE status = ?";', ["WHERE status = ?"]),
            ('sql += " ORDER BY created_at DESC";', ["ORDER BY created_at DESC"]),
            ('db.run("INSERT OR IGNORE INTO t (a) VALUES (?)", a);', ["INSERT OR IGNORE INTO t (a) VALUES (?)"]),
            # Lower case is SQL as well.
            ('d.run("delete from tickets where id = ?");', ["delete from tickets where id = ?"]),
            ('q("select count(*) from t");', ["select count(*) from t"]),
            # Two statements in two C++ statements.
            ('a("SELECT 1");\nb("DELETE FROM t");', ["SELECT 1", "DELETE FROM t"]),
            # Not SQL.
            ('verzoek("DELETE", pad);', []),
            ('sessie.opdracht("SELECT \\"INBOX\\"");', []),
            ('toon("BEGIN");', []),
            ('pem("-----BEGIN CERTIFICATE-----");', []),
            ('zeg("Select a file from the list");', []),
            ('zeg("Update the set of rules");', []),
            ('zeg("ORDER BY is een woord");', []),
            ("// SELECT a FROM b\n/* DELETE FROM t */", []),
            ("char c = '\"'; zeg(\"UPDATE\");", []),
        ]
        for code, want in cases:
            with self.subTest(code=code):
                self.assertEqual(statements(code), want)

    def test_literals_after_a_char_quote_and_a_digit_separator_are_read(self):
        src = vormcontrole.Source("int n = 1'000; char c = '\"';\nf(\"SELECT a FROM b\");")
        self.assertEqual([(src.line_of(s), v) for s, _, v in src.literals], [(2, "SELECT a FROM b")])


class Status(unittest.TestCase):
    def test_what_counts_as_a_ticket_status_or_kind_compared_as_text(self):
        cases = [
            ('if (t.Status == "opgelost") {}', ['t.Status against "opgelost"']),
            ('return "vraag" != soort;', ['soort against "vraag"']),
            ('if (nieuweStatus != "gesloten") {}', ['nieuweStatus against "gesloten"']),
            ('if (w.Soort() == "wijziging") {}', ['w.Soort() against "wijziging"']),
            # A problem's, a filter's or an order's status, and other kinds.
            ('if (p->Status == "bekend" || p->Status == "opgelost") {}', []),
            ('if (f.Status == "open") {}', []),
            ('if (a.status == "valid") {}', []),
            ('if (regel.Soort == "groep") {}', []),
            ('if (t.Status == TicketStatus::opgelost) {}', []),
            ('if (t.Prioriteit == "nieuw") {}', []),
            # Held under another name, or compared through compare().
            ('auto toestand = t.Status; if (toestand == "wacht") {}', ['toestand against "wacht"']),
            ('if (t.Status.compare("gesloten") == 0) {}', ['t.Status against "gesloten"']),
            ('if (soort.compare("vraag") == 0) {}', ['soort against "vraag"']),
            # A name bound to something else stays free.
            ('auto w = laag(tekst); if (w == "nieuw") {}', []),
            # The other text excuses its own function only.
            (
                'void a() { if (p.Status == "bekend" || p.Status == "opgelost") {} }\n'
                'void b() { if (p.Status == "opgelost") {} }',
                ['p.Status against "opgelost"'],
            ),
        ]
        for code, want in cases:
            with self.subTest(code=code):
                findings = vormcontrole.status_comparisons("x.cpp", vormcontrole.Source(code))
                self.assertEqual([f.detail for f in findings], want)


if __name__ == "__main__":
    unittest.main()
