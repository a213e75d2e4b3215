// A walk over every menu page and settings topic, as administrator and as agent, in Dutch
// and in English, at 1280 and at 390 pixels wide. A page fails on:
//   - a link or form on it that answers 404 or 500 (pages still to come are listed below),
//   - a catalogue key or a stored ISO time in its text,
//   - a Dutch catalogue text on an English page, or an English one on a Dutch page,
//   - being wider than the window.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./hulp");

after(h.sluit);

// Paths the menu already names whose pages come later; remove a path once its page exists.
const later = new Set(["/koppelingen/csv", "/koppelingen/import", "/koppelingen/updates"]);

const talen = {};
for (const taal of ["nl", "en"]) {
    const platte = {};
    const bestand = JSON.parse(fs.readFileSync(path.join(__dirname, "../../talen", taal + ".json"), "utf8"));
    for (const [sleutel, waarde] of Object.entries(bestand)) {
        if (typeof waarde === "string") platte[sleutel] = waarde;
        else if (waarde && typeof waarde.other === "string") platte[sleutel] = waarde.other;
    }
    talen[taal] = platte;
}
const sleutels = new Set(Object.keys(talen.nl));
const voorvoegsels = new Set([...sleutels].map((s) => s.split(".")[0]));

// Texts of one language that give the reader away: whole sentences that differ between the two
// catalogues and contain no placeholder, so that they can be found verbatim.
function kenmerkend(taal, ander) {
    const uit = [];
    for (const [sleutel, tekst] of Object.entries(talen[taal])) {
        // Messages to callers are edited in each of their languages on the messages page.
        if (sleutel.startsWith("melder.")) continue;
        const anders = talen[ander][sleutel];
        if (!anders || anders === tekst || tekst.includes("{") || tekst.length < 16 || !tekst.includes(" ")) continue;
        uit.push(tekst);
    }
    return uit;
}
const vreemd = { en: kenmerkend("nl", "en"), nl: kenmerkend("en", "nl") };

const gebruikers = [
    { email: "bea@voorbeeld.test", taal: "nl", beheerder: true },
    { email: "eve@voorbeeld.test", taal: "en", beheerder: true },
    { email: "anna@voorbeeld.test", taal: "nl", beheerder: false },
    { email: "adam@voorbeeld.test", taal: "en", beheerder: false },
];

// Never followed: signing out, and downloads that start a file instead of a page.
const nietVolgen = (pad) => /uitlog|logout|afmeld|export|download|\.csv|\.pdf|\.zip/.test(pad);

// The menu's pages, and for an administrator every settings topic page.
async function paginas(page, beheerder) {
    await tempo();
    await h.open(page, "/");
    const menu = await page.$$eval("a.menu-item", (as) => as.map((a) => new URL(a.href).pathname));
    let onderwerpen = [];
    if (beheerder) {
        await tempo();
        await h.open(page, "/instellingen");
        onderwerpen = await page.$$eval("a[href^='/instellingen/']", (as) => as.map((a) => new URL(a.href).pathname));
    }
    // Topic pages only: deeper paths are actions and downloads, checked as link targets.
    return [...new Set([...menu, ...onderwerpen.filter((p) => p.split("/").length === 3)])].filter(
        (p) => !nietVolgen(p),
    );
}

// Whether each link and form target of the page answers; each path once per walk.
async function doelen(page) {
    return page.$$eval("a[href], form[action]", (els) =>
        els
            .map((e) => new URL(e.tagName === "A" ? e.href : e.action, location.href))
            .filter((u) => u.origin === location.origin)
            .map((u) => u.pathname),
    );
}

async function bekijk(page, pad, taal) {
    const fouten = [];
    await tempo();
    const antwoord = await h.open(page, pad);
    if (antwoord.status() === 404 || antwoord.status() >= 500) fouten.push(`${pad}: status ${antwoord.status()}`);
    // What the page says itself: edit fields and their previews hold the users' own texts
    // (message templates exist in each language), and text marked as another language is meant so.
    const tekst = await page.evaluate((taal) => {
        const weg = [...document.querySelectorAll("textarea, [data-voorbeeld-van], [lang]")].filter(
            (e) => e.tagName !== "HTML" && !(e.lang && e.lang.startsWith(taal)),
        );
        const stijl = weg.map((e) => e.style.display);
        weg.forEach((e) => (e.style.display = "none"));
        const uit = document.body.innerText;
        weg.forEach((e, i) => (e.style.display = stijl[i]));
        return uit;
    }, taal);
    for (const woord of tekst.match(/\b[a-z][a-z0-9_]*(\.[a-z0-9_]+)+\b/g) || []) {
        if (voorvoegsels.has(woord.split(".")[0]) && sleutels.has(woord)) fouten.push(`${pad}: catalogue key ${woord}`);
    }
    for (const tijd of tekst.match(/\d{4}-\d\d-\d\dT\d\d:\d\d/g) || []) fouten.push(`${pad}: stored time ${tijd}`);
    for (const zin of vreemd[taal]) if (tekst.includes(zin)) fouten.push(`${pad}: other language "${zin}"`);
    const breed = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    if (breed > 1) fouten.push(`${pad}: ${breed}px wider than the window`);
    return { fouten, doelen: await doelen(page) };
}

// The desk allows 300 page requests a minute per address: the walk keeps well under it, and
// its static files come from the source folder instead of the desk.
const verzoeken = [];
async function tempo() {
    for (;;) {
        const nu = Date.now();
        while (verzoeken.length && verzoeken[0] < nu - 60000) verzoeken.shift();
        if (verzoeken.length < 200) break;
        await new Promise((klaar) => setTimeout(klaar, verzoeken[0] + 60000 - nu + 50));
    }
    verzoeken.push(Date.now());
}
const statisch = path.join(__dirname, "../../static");

// Each link target is asked once in the whole walk.
const gezien = new Set();
for (const g of gebruikers) {
    for (const breedte of [1280, 390]) {
        test(`${g.beheerder ? "administrator" : "agent"} in ${g.taal} at ${breedte} px`, async () => {
            const { page, context, fouten: scriptFouten } = await h.ingelogd(g.email, {
                width: breedte,
                height: 900,
                locale: g.taal === "en" ? "en-GB" : "nl-NL",
            });
            await context.route("**/static/**", (route) => {
                const bestand = path.join(statisch, path.basename(new URL(route.request().url()).pathname));
                return fs.existsSync(bestand) ? route.fulfill({ path: bestand }) : route.continue();
            });
            const fouten = [];
            // Whatever a page loads by itself (parts, counters) must answer too; the browser
            // names only the status, this names the address.
            page.on("response", (a) => {
                if (a.status() >= 400) fouten.push(`${new URL(page.url()).pathname} loads ${new URL(a.url()).pathname}: status ${a.status()}`);
            });
            for (const pad of await paginas(page, g.beheerder)) {
                if (later.has(pad)) continue;
                const uit = await bekijk(page, pad, g.taal);
                fouten.push(...uit.fouten);
                for (const doel of uit.doelen) {
                    if (gezien.has(doel) || later.has(doel) || nietVolgen(doel)) continue;
                    gezien.add(doel);
                    await tempo();
                    const a = await context.request.get(h.url(doel), { maxRedirects: 0 });
                    if (a.status() === 404 || a.status() >= 500) fouten.push(`${pad} → ${doel}: status ${a.status()}`);
                }
            }
            assert.deepEqual(fouten, []);
            assert.deepEqual(scriptFouten.filter((f) => !f.startsWith("console: Failed to load resource")), []);
            await context.close();
        });
    }
}
