// Knowledge pages in a real browser: an article with a hostile title, the upload that starts
// as soon as a file is chosen, the approval of files and proposals, and hostile file names
// shown as text.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const vijandig = "<img src=x onerror=\"document.title='lek'\">VPN";
const bestandsnaam = "<svg onload=document.title='lek'>.pdf";
let artikelPad = "";

test("a new article with a hostile title saves at once and shows as text", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, "/kennis/nieuw");
    await page.fill("input[name=titel]", vijandig);
    await page.fill("textarea[name=inhoud]", "Stap 1: <b>verbinden</b>");
    await Promise.all([page.waitForURL(/\/kennis\/\d+\?melding=bewaard$/), page.click("form.formulier button[type=submit]")]);
    artikelPad = new URL(page.url()).pathname;
    // The saved article opens to be read, with the message; the editor waits behind its button.
    assert.equal(await page.textContent("h1"), vijandig);
    assert.equal(await page.textContent(".melding.goed"), "Het artikel is bewaard.");
    assert.match(await page.textContent("#kennis-lezen"), /Stap 1: <b>verbinden<\/b>/);
    assert.equal(await page.locator("textarea[name=inhoud]").isVisible(), false);
    await page.click("#kennis-bewerken summary");
    assert.equal(await page.inputValue("input[name=titel]"), vijandig);
    await h.open(page, "/kennis");
    assert.equal(await page.locator("#kennis-artikelen a").first().textContent(), vijandig);
    assert.match(await page.locator("#kennis-artikelen p").first().textContent(), /Stap 1: <b>verbinden<\/b>/);
    assert.notEqual(await page.title(), "lek");
    assert.deepEqual(fouten, []);
});

test("choosing a file uploads it at once; it waits for approval under its name as text", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, artikelPad);
    await Promise.all([page.waitForURL(/melding=bestand/),
        page.setInputFiles("#kennis-upload input[name=bestand]",
            { name: bestandsnaam, mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.4 test") })]);
    const rij = page.locator("#kennis-bestanden li").first();
    assert.equal(await rij.locator("a").textContent(), bestandsnaam);
    assert.match(await rij.textContent(), /wacht op goedkeuring/);

    // A file type outside the list comes back with its note.
    await Promise.all([page.waitForURL(/fout=soort/),
        page.setInputFiles("#kennis-upload input[name=bestand]",
            { name: "setup.exe", mimeType: "application/octet-stream", buffer: Buffer.from("MZ") })]);
    assert.match(await page.textContent(".melding.ernstig"), /Dit bestandstype mag niet/);
    assert.notEqual(await page.title(), "lek");
    assert.deepEqual(fouten, []);
});

test("a change by an agent waits; the approver approves it and the file from the list", async () => {
    const a = await h.ingelogd("anna@voorbeeld.test");
    await h.open(a.page, artikelPad);
    // An existing article needs the right to change directly: Anna's edit is a proposal.
    await a.page.click("#kennis-bewerken summary");
    await a.page.fill("textarea[name=inhoud]", "Nieuwe stappen");
    await Promise.all([a.page.waitForURL(/melding=wacht/), a.page.click("form.formulier button[type=submit]")]);
    assert.equal((await a.page.textContent("#kennis-lezen")).trim(), "Stap 1: <b>verbinden</b>");

    const m = await h.ingelogd("mia@voorbeeld.test");
    await h.open(m.page, "/kennis");
    assert.equal(await m.page.locator("#kennis-bestanden li a").first().textContent(), bestandsnaam);
    const voorstel = m.page.locator("#kennis-voorstellen li").first();
    assert.match(await voorstel.textContent(), /Anna de Vries/);
    await Promise.all([m.page.waitForURL(/\/kennis$/), voorstel.getByRole("button", { name: "Goedkeuren" }).click()]);
    await Promise.all([m.page.waitForNavigation(),
        m.page.locator("#kennis-bestanden li").first().getByRole("button", { name: "Goedkeuren" }).click()]);
    await h.open(m.page, artikelPad);
    assert.equal(await m.page.inputValue("textarea[name=inhoud]"), "Nieuwe stappen");
    assert.match(await m.page.locator("#kennis-bestanden li").first().textContent(), /goedgekeurd/);
    assert.notEqual(await m.page.title(), "lek");
    assert.deepEqual(a.fouten, []);
    assert.deepEqual(m.fouten, []);
});
