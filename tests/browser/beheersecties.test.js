// The smaller forms of the settings pages in a real browser: a reference list
// through its own forms (with the delete confirmation), a message text with the
// variable buttons and their preview, the rights matrix, a new API key and the
// language list.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const beheerder = () => h.ingelogd("ben@voorbeeld.test");

// Submits through `klik` and waits for the topic page: the post redirects to the
// overview with the section's anchor, which moves on to the section's topic page.
async function verstuur(page, onderwerp, klik) {
    await Promise.all([page.waitForURL((u) => u.pathname === "/instellingen", { waitUntil: "commit" }), klik()]);
    await page.waitForURL((u) => u.pathname === "/instellingen/" + onderwerp, { waitUntil: "load" });
}

const categorieen = (page) =>
    page.$$eval("#categorieen ul.lijstbeheer input[name=naam]", (els) => els.map((e) => e.value));

test("a category is added, renamed, moved up and deleted after the confirmation", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/tickets#categorieen");
    const voor = await categorieen(page);
    const nieuw = page.locator("#categorieen form:has(input[name=actie][value=nieuw])");
    await nieuw.locator("input[name=naam]").fill("Zonnepanelen");
    await verstuur(page, "tickets", () => nieuw.locator("button").click());
    assert.deepEqual(await categorieen(page), [...voor, "Zonnepanelen"].sort((a, b) => a.localeCompare(b, "nl")));

    let rij = page.locator("#categorieen ul.lijstbeheer li", { has: page.locator("input[value='Zonnepanelen']") });
    await rij.locator("input[name=naam]").fill("Zonne-energie");
    await verstuur(page, "tickets", () => rij.locator("button[value=hernoem]").click());
    rij = page.locator("#categorieen ul.lijstbeheer li", { has: page.locator("input[value='Zonne-energie']") });
    const plaats = (await categorieen(page)).indexOf("Zonne-energie");
    await verstuur(page, "tickets", () => rij.locator("button[value=omhoog]").click());
    assert.equal((await categorieen(page)).indexOf("Zonne-energie"), plaats - 1);

    // Dismissing the question keeps the entry; accepting it deletes.
    const vragen = [];
    page.once("dialog", async (d) => { vragen.push(d.message()); await d.dismiss(); });
    await rij.locator("button[value=verwijder]").click();
    assert.ok((await categorieen(page)).includes("Zonne-energie"));
    page.once("dialog", async (d) => { vragen.push(d.message()); await d.accept(); });
    await verstuur(page, "tickets", () => rij.locator("button[value=verwijder]").click());
    assert.ok(!(await categorieen(page)).includes("Zonne-energie"));
    assert.equal(vragen.length, 2);
    assert.match(vragen[0], /geen categorie/);
    assert.deepEqual(fouten, []);
});

test("a variable button inserts at the cursor and the preview fills it in", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/berichten#berichten");
    const form = page.locator("#berichten form:has(input[name=sleutel][value=mail_antwoord])");
    const tekst = form.locator("textarea[name=tekst]");
    await tekst.fill("Ticket  is bijgewerkt {{klantnummer}}");
    await tekst.evaluate((t) => { t.focus(); t.setSelectionRange(7, 7); });
    await form.locator("button[data-variabele=nummer]").click();
    assert.equal(await tekst.inputValue(), "Ticket {{nummer}} is bijgewerkt {{klantnummer}}");
    await page.waitForFunction(() => {
        const v = document.querySelector("[data-voorbeeld-van='tekst-mail_antwoord']");
        return v && v.textContent.startsWith("Ticket T-");
    });

    await verstuur(page, "berichten", () => form.locator("button[type=submit]").click());
    await page.locator("#berichten .melding.goed", { hasText: "De tekst is opgeslagen." }).waitFor();
    await page.locator("#berichten .melding.info", { hasText: "klantnummer" }).waitFor();
    assert.equal(await page.locator("#berichten form:has(input[value=mail_antwoord]) textarea").inputValue(),
        "Ticket {{nummer}} is bijgewerkt {{klantnummer}}");
    assert.deepEqual(fouten, []);
});

test("the rights matrix keeps a ticked box and shows the administrator as always", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/mensen#rechten");
    const vak = page.locator("input[name='recht_gebruiker_kennis.wijzigen']");
    assert.equal(await vak.isChecked(), false);
    assert.equal(await page.locator("#rechten table.rechten-matrix tbody tr").count(), 16);
    assert.equal(await page.locator("#rechten tbody input[type=checkbox]").count(), 64);
    await vak.check();
    await verstuur(page, "mensen", () => page.locator("#rechten button[type=submit]").click());
    assert.equal(await page.locator("input[name='recht_gebruiker_kennis.wijzigen']").isChecked(), true);
    assert.equal(new URL(page.url()).search, "?melding=rechten");
    assert.deepEqual(fouten, []);
});

test("a new API key is shown once as 64 hexadecimal digits", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/koppelingen#api");
    await page.fill("#api input[name=naam]", "Rapportage");
    await page.selectOption("#api select[name=rol]", "beheerder");
    // The post redirects to the page that shows the key once; a reload neither shows it
    // again nor makes a second key.
    await Promise.all([page.waitForNavigation({ waitUntil: "load" }),
        page.locator("#api form:has(input[value=nieuw]) button").click()]);
    const token = await page.locator("#nieuw-token").textContent();
    assert.match(token, /^[0-9a-f]{64}$/);
    assert.doesNotMatch(page.url(), new RegExp(token));
    await page.reload();
    assert.equal(await page.locator("#nieuw-token").count(), 0);
    assert.equal(await page.locator("#api table.api-tokens td", { hasText: "Rapportage" }).count(), 1);
    await page.locator("#api table.api-tokens td", { hasText: "Rapportage" }).waitFor();
    assert.deepEqual(fouten, []);
});

test("the language list shows every installed language with its share", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/organisatie#talen");
    const rijen = await page.$$eval("#talen table.talen tbody tr", (trs) =>
        trs.map((tr) => [tr.querySelector("code").textContent, tr.children[2].textContent]));
    assert.deepEqual(rijen.map(([c]) => c), ["nl", "en"]);
    assert.deepEqual(rijen[0], ["nl", "100%"]);
    assert.deepEqual(fouten, []);
});

test("the caller-message switches outside the settings form are saved with it", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/berichten#berichten");
    const nieuw = page.locator("#berichten input[name=melder_nieuw_aan]");
    const voor = await nieuw.isChecked();
    await nieuw.setChecked(!voor);
    await page.locator("#berichten input[name=actie_vertraging]").fill("45");
    await page.locator("#berichten select[name=teams_agent_naam]").selectOption("voornaam");
    await Promise.all([page.waitForNavigation(), page.locator("button[form=instellingenform]").click()]);
    await page.waitForURL((u) => u.pathname === "/instellingen/berichten", { waitUntil: "load" });
    assert.equal(await page.locator("#berichten input[name=melder_nieuw_aan]").isChecked(), !voor);
    assert.equal(await page.locator("#berichten input[name=actie_vertraging]").inputValue(), "45");
    assert.equal(await page.locator("#berichten select[name=teams_agent_naam]").inputValue(), "voornaam");
    assert.deepEqual(fouten, []);
});
