// Bulk actions and the mail-filter dialog in a real browser: ticking rows and
// confirming, the filter scope behind the server's confirmation page, and hostile
// subjects, names and addresses shown as text, never as markup.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const rij = (page, onderwerp) => page.locator("#wachtrij-lijst tr.rij", { hasText: onderwerp });
const vijandig = h.zaai.tickets.find((t) => t.subject.startsWith("<img")).subject;

// Opens the bar for the whole filter of the queue at `pad`, chooses an action and sends it.
async function filterActie(page, pad, actie) {
    await h.open(page, pad);
    await page.click("[data-bulk-filter]");
    assert.equal(await page.isVisible("form[data-bulk-form]"), true);
    await page.selectOption("select[data-bulk-actie]", actie);
    await Promise.all([page.waitForURL(/\/wachtrij\/bulk$/), page.click("form[data-bulk-form] button[type=submit]")]);
}

test("ticking three rows and confirming changes exactly those and shows the outcome", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, "/");
    assert.equal(await page.isVisible("form[data-bulk-form]"), false);
    for (const o of ["Kies een", "Kies twee", "Kies drie"]) await rij(page, o).locator("input[data-bulk-vink]").check();
    assert.equal(await page.textContent("[data-bulk-teller]"), "3");
    await page.selectOption("select[data-bulk-actie]", "wacht");
    let gevraagd = "";
    page.once("dialog", (d) => { gevraagd = d.message(); d.accept(); });
    await Promise.all([page.waitForURL(/melding=bulk/), page.click("form[data-bulk-form] button[type=submit]")]);
    assert.match(gevraagd, /3/);
    assert.match(await page.textContent(".bulk-uitkomst"), /3 tickets; 0 overgeslagen/);
    for (const o of ["Kies een", "Kies twee", "Kies drie"])
        assert.equal(await rij(page, o).getAttribute("data-status"), "wacht");
    assert.equal(await rij(page, "Kies vier").getAttribute("data-status"), "in_behandeling");
    assert.deepEqual(fouten, []);
});

test("the filter scope confirms on the server, with 8 examples, and acts only when accepted", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await filterActie(page, "/?zoek=Reeks", "wacht");
    assert.equal(await page.locator(".bulk-voorbeelden li:not(.bulk-meer)").count(), 8);
    assert.equal(await page.textContent(".bulk-meer"), "… en nog 3");
    const velden = await page.$$eval(".bulk-bevestig-form input[type=hidden]", (is) => is.map((i) => i.name + "=" + i.value));
    assert.ok(velden.includes("zoek=Reeks") && velden.includes("actie=wacht") && velden.includes("bevestigd=1"), velden.join(" "));
    assert.ok(!velden.some((v) => v.startsWith("ids=")), velden.join(" "));

    // Cancelling changes nothing.
    await Promise.all([page.waitForURL(/\/wachtrij\?zoek=Reeks$/), page.click("a.knop.tweede")]);
    assert.equal(await page.locator("#wachtrij-lijst tr.rij[data-status=wacht]").count(), 0);

    await filterActie(page, "/?zoek=Reeks", "wacht");
    await Promise.all([page.waitForURL(/melding=bulk/), page.click(".bulk-bevestig-form button[type=submit]")]);
    assert.match(await page.textContent(".bulk-uitkomst"), /11 tickets/);
    assert.equal(await page.locator("#wachtrij-lijst tr.rij[data-status=wacht]").count(), 11);

    // A filter that finds nothing offers only the way back.
    await filterActie(page, "/?zoek=Bestaatniet", "wacht");
    assert.equal(await page.locator(".bulk-bevestig-form").count(), 0);
    assert.equal(await page.locator("#bulk-bevestigen a.knop").count(), 1);
    assert.deepEqual(fouten, []);
});

test("hostile subjects and addresses stay text in the confirmation and the trial list", async () => {
    const { page, fouten } = await h.ingelogd("beheer@voorbeeld.test");
    await filterActie(page, "/?zoek=Hack", "mij");
    const voorbeeld = await page.textContent(".bulk-voorbeelden li");
    assert.ok(voorbeeld.includes(vijandig) && voorbeeld.includes("o'brien<i>@hostile.test"), voorbeeld);
    assert.equal(await page.locator(".bulk-voorbeelden img, .bulk-voorbeelden i").count(), 0);

    const nummer = h.zaai.tickets.find((t) => t.subject === vijandig).number;
    await h.open(page, "/tickets/" + nummer);
    await page.click("[data-mailfilter-open]");
    assert.equal(await page.inputValue("#mailfilter-form input[name=afzender]"), "o'brien<i>@hostile.test");
    await page.click("[data-mailfilter-domein]");
    assert.equal(await page.inputValue("#mailfilter-form input[name=afzender]"), "*@hostile.test");
    await page.waitForSelector("#mailfilter-proef li");
    assert.equal(await page.isChecked("#mailfilter-form input[name=negeer_afzender]"), true);
    assert.match(await page.textContent("#mailfilter-proef p"), /Raakt 1 ticket/);
    assert.equal(await page.textContent("#mailfilter-proef li"), nummer + " " + vijandig);
    assert.equal(await page.locator("#mailfilter-proef img").count(), 0);
    assert.notEqual(await page.title(), "lek");

    // Making the filter with "dit" moves the ticket and goes back to the queue.
    await page.check("#mailfilter-form input[name=prullenbak][value=dit]");
    await Promise.all([page.waitForURL(/melding=mailfilter&aantal=1/), page.click("#mailfilter-form button[type=submit]")]);
    assert.match(await page.textContent(".bulk-uitkomst"), /1 tickets naar de prullenbak/);
    assert.deepEqual(fouten, []);
});
