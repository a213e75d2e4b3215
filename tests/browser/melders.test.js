// The callers page's bulk form in a real browser: ticking callers and confirming in the
// browser, and the filter scope behind the server's confirmation page.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const melder = (page, naam) => page.locator("li.melder", { hasText: naam });
const uit = (page) => page.locator("li.melder:has(.melder-kop .badge:text-is('uit'))");

test("ticking two callers and confirming switches off exactly those", async () => {
    const { page, fouten } = await h.ingelogd("beheer@voorbeeld.test");
    await h.open(page, "/gebruikers");
    assert.equal(await page.isVisible("form[data-bulk-form]"), false);
    for (const n of ["Eva Eerst", "Frits Fris"]) await melder(page, n).locator("input[data-bulk-vink]").check();
    assert.equal(await page.textContent("[data-bulk-teller]"), "2");
    await page.selectOption("select[data-bulk-actie]", "uitzetten");
    let gevraagd = "";
    page.once("dialog", (d) => { gevraagd = d.message(); d.accept(); });
    await Promise.all([page.waitForURL(/melding=bulk/), page.click("form[data-bulk-form] button[type=submit]")]);
    assert.match(gevraagd, /Uitzetten voor 2 gebruikers/);
    assert.match(await page.textContent("#bulk-uitkomst"), /2 gebruikers/);
    assert.equal(await uit(page).count(), 2);
    assert.equal(await melder(page, "Gert Groen").locator(".badge:text-is('uit')").count(), 0);
    assert.deepEqual(fouten, []);
});

test("the filter scope confirms on the server with 8 examples and acts only when accepted", async () => {
    const { page, fouten } = await h.ingelogd("beheer@voorbeeld.test");
    const naarBevestiging = async () => {
        await h.open(page, "/gebruikers?zoek=reeks");
        await page.click("[data-bulk-filter]");
        await page.selectOption("select[data-bulk-actie]", "uitzetten");
        await Promise.all([page.waitForURL(/\/gebruikers\/bulk$/), page.click("form[data-bulk-form] button[type=submit]")]);
    };
    await naarBevestiging();
    assert.equal(await page.locator(".bulk-voorbeelden li:not(.bulk-meer)").count(), 8);
    assert.equal(await page.textContent(".bulk-meer"), "… en nog 4");
    assert.match(await page.textContent(".bulk-voorbeelden li"), /Reeks 01 · reeks01@voorbeeld\.test/);
    const velden = await page.$$eval(".bulk-bevestig-form input[type=hidden]", (is) => is.map((i) => i.name + "=" + i.value));
    assert.ok(velden.includes("zoek=reeks") && velden.includes("bereik=filter") && velden.includes("bevestigd=1"), velden.join(" "));
    assert.ok(!velden.some((v) => v.startsWith("ids=")), velden.join(" "));

    // Cancelling changes nothing.
    await Promise.all([page.waitForURL(/\/gebruikers\?zoek=reeks$/), page.click("a.knop.tweede")]);
    assert.equal(await uit(page).count(), 0);

    await naarBevestiging();
    await Promise.all([page.waitForURL(/melding=bulk/), page.click(".bulk-bevestig-form button[type=submit]")]);
    assert.match(page.url(), /\/gebruikers\?aantal=12&melding=bulk&zoek=reeks$/);
    assert.match(await page.textContent("#bulk-uitkomst"), /12 gebruikers/);
    assert.equal(await uit(page).count(), 12);
    assert.deepEqual(fouten, []);
});
