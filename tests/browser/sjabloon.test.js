// The template engine's output for hostile values in places built to confuse
// its tracking of contexts (lib/template/testdata/hostile.json, whose rows the
// engine's unit test checks byte for byte) is loaded page by page in
// Chromium, with htmx active. Every element is hovered, focused and clicked;
// a page whose script calls pwn() fails the test. The first test shows that
// the checks see values that do run.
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

// Loads one page in a fresh tab and handles every element as a user might;
// returns what ran.
async function sporen(context, html) {
    const page = await context.newPage();
    const ran = [];
    // The templates' own alert() shows the value as text; only pwn() marks a value that ran.
    page.on("dialog", (d) => d.dismiss());
    await page.exposeFunction("pwn", (n) => ran.push(String(n)));
    await page.route("**/*", (r) => r.abort()); // nothing leaves the page
    await page.setContent(kop + html, { waitUntil: "load" });
    try {
        await page.evaluate(async () => {
            for (const el of document.querySelectorAll("body *")) {
                for (const soort of ["mouseover", "mouseenter", "focus", "click"])
                    el.dispatchEvent(new MouseEvent(soort, { bubbles: true }));
                el.click();
            }
            await new Promise((klaar) => setTimeout(klaar, 100));
        });
    } catch (e) {
        // A navigation ends the page; what ran before it is in `ran`.
    }
    await new Promise((klaar) => setTimeout(klaar, 100));
    await page.close();
    return ran;
}

test("the checks see a value that runs", async () => {
    const { context } = await h.pagina();
    assert.ok((await sporen(context, `<a href="javascript:pwn(1)">a</a>`)).includes("1"));
    const handler = `<button onclick='alert(&quot;&#34;);pwn(2);//&#34;&quot;)'>a</button>`;
    assert.ok((await sporen(context, handler)).includes("2"));
    assert.ok((await sporen(context, `<button data-hx-on:click="pwn(3)">a</button>`)).includes("3"));
    assert.ok((await sporen(context, `<img src="x" onerror="pwn(4)">`)).includes("4"));
});

test("no hostile row runs in the browser", async () => {
    const { context } = await h.pagina();
    const gevonden = [];
    let geladen = 0;
    for (const rij of rijen) {
        if (!("want" in rij)) continue;
        const ran = await sporen(context, rij.want);
        if (ran.length > 0) gevonden.push(`${rij.template} with ${rij.value}: ${ran.join(", ")}`);
        ++geladen;
    }
    assert.ok(geladen >= 40, `only ${geladen} rows`);
    assert.deepEqual(gevonden, []);
});
