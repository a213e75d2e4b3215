// The template engine's output for hostile values in places built to confuse
// its tracking of contexts (lib/template/testdata/hostile.json, whose rows the
// engine's unit test checks byte for byte) is loaded page by page in
// Chromium, with htmx active. Every element is hovered, focused and clicked;
// a page whose script calls pwn() or opens a dialog fails the test.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const h = require("./hulp");

after(h.sluit);

const bron = path.join(__dirname, "..", "..");
const rijen = JSON.parse(fs.readFileSync(path.join(bron, "lib/template/testdata/hostile.json"), "utf8"));
const htmx = fs.readFileSync(path.join(bron, "node_modules/htmx.org/dist/htmx.min.js"), "utf8");
const kop = `<!doctype html><html><head><meta charset="utf-8"><script>${htmx}</script></head><body>`;

// Loads one page and handles every element as a user might; returns what ran.
async function sporen(page, html) {
    await page.evaluate(() => (window.__pwned = []));
    await page.setContent(kop + html, { waitUntil: "load" });
    try {
        await page.evaluate(async () => {
            for (const el of document.querySelectorAll("body *")) {
                for (const soort of ["mouseover", "mouseenter", "focus", "click"])
                    el.dispatchEvent(new MouseEvent(soort, { bubbles: true }));
                el.click();
            }
            await new Promise((klaar) => setTimeout(klaar, 50));
        });
    } catch (e) {
        return [`the page went away: ${e.message.split("\n")[0]}`];
    }
    return page.evaluate(() => window.__pwned);
}

async function browserPagina() {
    const { page } = await h.pagina();
    await page.addInitScript(() => {
        window.pwn = (n) => window.__pwned.push(String(n));
        window.__pwned = [];
    });
    await page.route("**/*", (r) => r.abort()); // nothing leaves the page
    const dialogen = [];
    page.on("dialog", async (d) => {
        dialogen.push(d.message());
        await d.dismiss();
    });
    return { page, dialogen };
}

test("the checks see a value that runs", async () => {
    const { page, dialogen } = await browserPagina();
    assert.deepEqual(await sporen(page, `<a href="javascript:pwn(1)">a</a>`), ["1"]);
    assert.deepEqual(await sporen(page, `<button onclick='alert(&quot;&#34;);pwn(2);//&#34;&quot;)'>a</button>`), [
        "2",
    ]);
    assert.deepEqual(await sporen(page, `<button hx-on:click="pwn(3)">a</button>`), ["3"]);
    assert.ok(dialogen.length > 0);
});

test("no hostile row runs in the browser", async () => {
    const { page, dialogen } = await browserPagina();
    const gevonden = [];
    let geladen = 0;
    for (const rij of rijen) {
        if (!("want" in rij)) continue;
        const ran = await sporen(page, rij.want);
        if (ran.length > 0) gevonden.push(`${rij.template} with ${rij.value}: ${ran.join(", ")}`);
        ++geladen;
    }
    assert.ok(geladen >= 40, `only ${geladen} rows`);
    assert.deepEqual(gevonden, []);
    assert.deepEqual(dialogen, []);
});
