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


def found(root, outcomes_left=None):
    # The desk's own list of outcome settings left names keys the small trees do not have.
    with mock.patch.object(vormcontrole, "OUTCOME_SETTINGS_LEFT", outcomes_left or {}):
        findings, _ = vormcontrole.check(root)
    return sorted(f.key() for f in findings)


class Trees(unittest.TestCase):
    def test_every_slide_is_found_where_it_is(self):
        self.assertEqual(
            found(SLIDES),
            sorted(
                [
                    ("web-transaction", "internal/web/tickets/lijst.cpp", 8),
                    ("web-sql", "internal/web/tickets/lijst.cpp", 9),
                    # Split over lines and joined with +: one statement, on the line it begins.
                    ("sql-outside-store", "internal/ai/index.cpp", 9),
                    ("sql-outside-store", "cmd/orvanta/gegevens.cpp", 4),
                    ("area-include", "internal/web/koppelingen/import.cpp", 3),
                    ("lib-include", "lib/http/server.cpp", 4),
                    ("module-cycle", "internal/graph/graph.cpp", 3),
                    ("status-text", "internal/notify/ronde.cpp", 8),
                    ("status-text", "internal/notify/ronde.cpp", 9),
                    ("outcome-setting", "internal/store/instellingcatalogus.h", 20),
                ]
            ),
        )

    def test_a_tree_in_shape_has_no_findings(self):
        # IMAP and HTTP words, SQL in comments, a sentence, the store's own SQL, the owner's
        # comparisons, a problem's status, test code, tests/ and bench/.
        self.assertEqual(found(CLEAN), [])

    def test_the_cycle_names_each_edge_with_its_include(self):
        findings, _ = vormcontrole.check(SLIDES)
        (cycle,) = [f for f in findings if f.rule == "module-cycle"]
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

    def test_an_outcome_setting_left_is_excused_and_one_no_longer_there_is_reported(self):
        keys = found(SLIDES, {"sync_fout": "a reason", "oude_fout": "moved meanwhile"})
        self.assertNotIn(("outcome-setting", "internal/store/instellingcatalogus.h", 20), keys)
        self.assertIn(("stale-exception", "tests/vorm/vormcontrole.py", 0), keys)

    def test_the_program_fails_with_rule_place_line_and_advice(self):
        script = os.path.join(HERE, "vormcontrole.py")
        # The program runs with the desk's own list of outcome settings left; each of those keys
        # is reported as stale against the small tree.
        slid = subprocess.run([sys.executable, script, SLIDES], capture_output=True, text=True)
        self.assertEqual(slid.returncode, 1)
        self.assertIn("[lib-include] lib/http/server.cpp:4\n", slid.stdout)
        self.assertIn('    #include "store/store.h"\n    -> lib/ is below the desk', slid.stdout)
        left = len(vormcontrole.OUTCOME_SETTINGS_LEFT)
        self.assertIn(f"{10 + left} findings:", slid.stdout)
        self.assertIn("[outcome-setting] internal/store/instellingcatalogus.h:20: sync_fout\n", slid.stdout)
        clean = subprocess.run([sys.executable, script, CLEAN], capture_output=True, text=True)
        if left:
            self.assertEqual(clean.returncode, 1)
            self.assertIn(f"{left} findings: stale-exception {left}", clean.stdout)
        else:
            self.assertEqual((clean.returncode, clean.stdout), (0, "the desk keeps its shape\n"))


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
            # Two statements in two C++ statements.
            ('a("SELECT 1");\nb("DELETE FROM t");', ["SELECT 1", "DELETE FROM t"]),
            # Not SQL.
            ('verzoek("DELETE", pad);', []),
            ('sessie.opdracht("SELECT \\"INBOX\\"");', []),
            ('toon("BEGIN");', []),
            ('pem("-----BEGIN CERTIFICATE-----");', []),
            ('zeg("Select a file from the list");', []),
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
        ]
        for code, want in cases:
            with self.subTest(code=code):
                findings = vormcontrole.status_comparisons("x.cpp", vormcontrole.Source(code))
                self.assertEqual([f.detail for f in findings], want)


if __name__ == "__main__":
    unittest.main()
