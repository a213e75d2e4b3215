"use strict";
// The layout of the settings lists and the callers page: one line per list entry
// without bullets, a search box wide enough to type in, buttons of their own size.
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const midden = (vak) => vak.y + vak.height / 2;

test("a reference list shows each entry on one line, without bullets", async () => {
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test", { width: 1280, height: 900 });
    await h.open(page, "/instellingen/tickets");
    await page.evaluate(() => { document.querySelector("#categorieen").open = true; });
    const lijst = page.locator("#categorieen ul.lijstbeheer").first();
    assert.equal(await lijst.evaluate((ul) => getComputedStyle(ul).listStyleType), "none");
    const rij = lijst.locator("li").filter({ has: page.locator('input[value="Hardware"]') });
    const vakken = await Promise.all([
        rij.locator('button[value="omhoog"]').boundingBox(),
        rij.locator('input[name="naam"]').boundingBox(),
        rij.locator('button[value="hernoem"]').boundingBox(),
        rij.locator('button[value="verwijder"]').boundingBox(),
    ]);
    for (const vak of vakken) assert.ok(Math.abs(midden(vak) - midden(vakken[1])) < 6, JSON.stringify(vakken));
    assert.deepEqual(fouten, []);
});

test("the callers' search box is wide enough to type in, also on a phone", async () => {
    for (const [breedte, minimum] of [[1280, 300], [390, 120]]) {
        const { page, fouten } = await h.ingelogd("bea@voorbeeld.test", { width: breedte, height: 844 });
        await h.open(page, "/gebruikers");
        const vak = await page.locator('input[name="zoek"]').boundingBox();
        assert.ok(vak.width >= minimum, `${breedte}: ${vak.width}`);
        assert.equal(await page.locator("ul.melders-lijst").evaluate((ul) => getComputedStyle(ul).listStyleType),
                     "none");
        assert.deepEqual(fouten, []);
    }
});

test("the languages section's buttons keep their own height", async () => {
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test", { width: 1280, height: 900 });
    await h.open(page, "/instellingen/organisatie");
    await page.evaluate(() => { document.querySelector("#talen").open = true; });
    for (const knop of await page.locator('#talen form[action^="/instellingen/talen/"] button').all()) {
        const vak = await knop.boundingBox();
        assert.ok(vak.height <= 40, `${vak.height}`);
    }
    assert.deepEqual(fouten, []);
});
