// The browser tests must run on the oldest Node the desk supports: Debian 12's
// own nodejs, which package.json names in "engines". A newer Node on the build
// machine would hide a pinned npm package that refuses it, so this check reads
// every locked package's own "engines" range and fails when that Node is outside.
//
//   node tests/browser/node_versie.js <source folder>
"use strict";

const fs = require("node:fs");
const path = require("node:path");

function leesJson(bestand) {
    return JSON.parse(fs.readFileSync(bestand, "utf8"));
}

// "18.20" -> [18, 20, 0]; missing parts count as 0.
function versie(tekst) {
    const m = /^v?(\d+)(?:\.(\d+))?(?:\.(\d+))?$/.exec(tekst.trim());
    if (!m) throw new Error(`geen versie: "${tekst}"`);
    return [Number(m[1]), Number(m[2] || 0), Number(m[3] || 0)];
}

function vergelijk(a, b) {
    for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] - b[i];
    return 0;
}

// Whether version v meets one comparator such as ">=18" or "<21". Other forms
// (^, ~, x) are refused rather than guessed, so a new form shows up here first.
function voldoet(v, comparator) {
    const m = /^(>=|<=|>|<|=)?(v?\d+(?:\.\d+){0,2})$/.exec(comparator);
    if (!m) throw new Error(`onbekende vorm van een node-bereik: "${comparator}"`);
    const c = vergelijk(v, versie(m[2]));
    return { ">=": c >= 0, ">": c > 0, "<=": c <= 0, "<": c < 0 }[m[1]] ?? c === 0;
}

// A range as npm writes it: alternatives split by "||", each a list of comparators.
function inBereik(v, bereik) {
    return bereik.split("||").some((alternatief) => {
        const comparators = alternatief.trim().replace(/(>=|<=|>|<|=)\s+/g, "$1").split(/\s+/);
        return comparators.every((c) => c === "*" || voldoet(v, c));
    });
}

function main(bron) {
    const pakket = leesJson(path.join(bron, "package.json"));
    const minimum = /^>=\s*(\S+)$/.exec((pakket.engines || {}).node || "");
    if (!minimum) throw new Error('package.json moet "engines": {"node": ">=<versie>"} noemen');
    const oudste = versie(minimum[1]);

    const slot = leesJson(path.join(bron, "package-lock.json"));
    const weigeren = [];
    for (const [plek, info] of Object.entries(slot.packages)) {
        const bereik = plek && info.engines && info.engines.node;
        if (bereik && !inBereik(oudste, bereik)) weigeren.push(`${plek} ${info.version} wil node ${bereik}`);
    }
    if (weigeren.length) {
        console.error(`Node ${minimum[1]} (package.json "engines") wordt geweigerd door:\n  ${weigeren.join("\n  ")}`);
        process.exit(1);
    }
    console.log(`alle vastgelegde pakketten draaien op node ${minimum[1]}`);
}

main(process.argv[2] || path.join(__dirname, "../.."));
