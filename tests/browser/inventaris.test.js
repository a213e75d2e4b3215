// The inventory in a real browser: search, the 300-row cap, the column filters with their
// count line, sorting by date, by Dutch order and by number, the owner link refused to agents,
// the asset picker of the ticket page, and hostile names shown as text.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const namen = (page) =>
    page.$$eval("#inventaris-tabel tbody tr:not([hidden])", (rs) => rs.map((r) => r.cells[0].firstChild.textContent.trim()));
const filter = (page, kolom) => page.locator("#inventaris-tabel input[data-filter]").nth(kolom);
const kop = (page, kolom) => page.locator("#inventaris-tabel th[data-sorteer]").nth(kolom);

test("a part of a serial number finds the asset, blanks around it change nothing", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    for (const zoek of ["4711", "  4711  "]) {
        await h.open(page, "/inventaris?zoek=" + encodeURIComponent(zoek));
        assert.deepEqual(await namen(page), ["Émile laptop"]);
        assert.equal(await page.inputValue("input[name=zoek]"), zoek);
        assert.equal(await page.textContent("#inventaris-aantal"), "1 apparaat");
    }
    assert.deepEqual(fouten, []);
});

test("the list stops at 300 rows, and the filters and the count line work on those", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, "/inventaris");
    assert.equal(await page.locator("#inventaris-tabel tbody tr").count(), 300);
    assert.equal(await page.textContent("#inventaris-aantal"), "300 apparaten");
    // By name as stored: the copies named last lose their tail.
    assert.equal(await page.locator("tr", { hasText: "ÿ reeks 295" }).count(), 1);
    assert.equal(await page.locator("tr", { hasText: "ÿ reeks 296" }).count(), 0);

    await filter(page, 0).fill("LAPTOP");
    assert.deepEqual((await namen(page)).sort(), ["laptop 10", "Laptop 9", "Émile laptop"].sort());
    assert.equal(await page.textContent("#inventaris-aantal"), "3 van 300 apparaten");
    // Every filled-in filter must hold.
    await filter(page, 2).fill("l1");
    assert.deepEqual(await namen(page), ["laptop 10"]);
    await filter(page, 0).fill("");
    await filter(page, 2).fill("");
    assert.equal(await page.textContent("#inventaris-aantal"), "300 apparaten");
    // The inactive asset is listed, labelled.
    assert.match(await page.locator("tr", { hasText: "Laptop 9" }).textContent(), /\buit\b/);
    assert.deepEqual(fouten, []);
});

test("sorting: dates as dates, names in Dutch order with numbers by value, a second click reverses", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, "/inventaris");
    await filter(page, 4).fill("T14");
    await kop(page, 5).click();  // last contact: 31-12-2025, 05-01-2026, 01-02-2026
    assert.deepEqual(await namen(page), ["laptop 10", "Laptop 9", "Émile laptop"]);
    await kop(page, 0).click();
    assert.deepEqual(await namen(page), ["Émile laptop", "Laptop 9", "laptop 10"]);
    await kop(page, 0).click();
    assert.deepEqual(await namen(page), ["laptop 10", "Laptop 9", "Émile laptop"]);
    // Serial numbers are text with numbers by value: L9 before L10.
    await kop(page, 2).click();
    assert.deepEqual(await namen(page), ["Laptop 9", "laptop 10", "Émile laptop"]);
    assert.deepEqual(fouten, []);
});

test("an agent who is not an administrator gets 403 on the owner link; an administrator links", async () => {
    const { page } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, "/inventaris");
    await page.selectOption("form[action='/inventaris/koppelen'] select[name=asset_id]", { label: "Printer gang" });
    await page.selectOption("form[action='/inventaris/koppelen'] select[name=gebruiker]", { label: "Beheer (beheer@voorbeeld.test)" });
    const [antwoord] = await Promise.all([page.waitForNavigation(), page.click("form[action='/inventaris/koppelen'] button[type=submit]")]);
    assert.equal(antwoord.status(), 403);

    const b = await h.ingelogd("beheer@voorbeeld.test");
    await h.open(b.page, "/inventaris");
    await b.page.selectOption("form[action='/inventaris/koppelen'] select[name=asset_id]", { label: "Printer gang" });
    await b.page.selectOption("form[action='/inventaris/koppelen'] select[name=gebruiker]", { label: "Beheer (beheer@voorbeeld.test)" });
    await Promise.all([b.page.waitForURL(/melding=gekoppeld/), b.page.click("form[action='/inventaris/koppelen'] button[type=submit]")]);
    const eigenaar = b.page.locator("tr", { hasText: "Printer gang" }).locator("td").nth(3).locator("a");
    assert.equal(await eigenaar.textContent(), "Beheer");
    assert.match(await eigenaar.getAttribute("href"), /^\/gebruikers\?zoek=beheer%40voorbeeld\.test#gebruiker-\d+$/);
    assert.deepEqual(b.fouten, []);
});

test("the ticket page links an asset through its picker, and twice keeps one link", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    const pad = "/tickets/" + h.zaai.tickets[0].number;
    for (let i = 0; i < 2; i++) {
        await h.open(page, pad);
        const form = page.locator("form[data-kiezer=inventaris]");
        await form.locator("input[data-kiezer-zoek]").fill("printer");
        await form.getByRole("button", { name: /Printer gang/ }).click();
        assert.notEqual(await form.locator("input[name=asset_id]").inputValue(), "0");
        await Promise.all([page.waitForNavigation(), form.locator("button[type=submit]").click()]);
    }
    assert.equal(await page.locator("#ticket-apparaten .ticket-lijst li", { hasText: "Printer gang" }).count(), 1);
    assert.deepEqual(fouten, []);
});

test("hostile names and kinds show as text", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, "/inventaris?zoek=Hack");
    const titel = await page.title();
    assert.notEqual(titel, "lek");
    const rij = page.locator("#inventaris-tabel tbody tr").first();
    assert.equal((await rij.locator("td").nth(0).textContent()).trim(), "<img src=x onerror=\"document.title='lek'\">Hack");
    assert.equal(await rij.locator("td").nth(1).textContent(), "<b>vet</b>");
    assert.equal(await page.locator("#inventaris-tabel img, #inventaris-tabel b").count(), 0);
    assert.deepEqual(fouten, []);
});
