// The browser tests' side of the fake of Microsoft's services: its address (from run.sh),
// its control requests, and SQL on the desk's database behind the desk's back.
"use strict";
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");

const fake = process.env.ORVANTA_FAKE_MICROSOFT;
if (!fake) throw new Error("ORVANTA_FAKE_MICROSOFT ontbreekt: start de test via tests/fake_microsoft/run.sh");

const db = require("../browser/hulp").database;
const sql = (tekst) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, tekst], { encoding: "utf8" }).trim();

// A control request; the fake's answer as JSON.
async function stuur(wat, body) {
    const a = await fetch(`${fake}/_fake/${wat}`, { method: "POST", body: JSON.stringify(body) });
    const tekst = await a.text();
    assert.equal(a.status, 200, tekst);
    return JSON.parse(tekst);
}

module.exports = { fake, sql, stuur };
