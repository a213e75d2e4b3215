// The Microsoft 365 card of the integrations page in a real browser: a fresh desk opens
// it on the step "kies" with mail ticked, the choice decides the steps that follow and
// the back link returns to it, and once linked the card shows the status screen whose
// disconnect buttons switch a part off. Screenshots of each state are written to the
// folder in ORVANTA_SCHERMAFDRUKKEN (else the temporary folder) and named in the output.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const os = require("node:os");
const path = require("node:path");
const h = require("./hulp");

after(h.sluit);

const db = h.database;
const sql = (tekst) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, tekst], { encoding: "utf8" }).trim();
const map = process.env.ORVANTA_SCHERMAFDRUKKEN || os.tmpdir();

async function schermafdruk(page, naam) {
    const bestand = path.join(map, `orvanta-ms-${naam}.png`);
    await page.locator("#ms").screenshot({ path: bestand });
    console.log(`schermafdruk: ${bestand}`);
}

const stapregel = (page) => page.locator("#ms .ms-stapnummer").textContent();
const aangevinkt = (page) =>
    page.$$eval("#ms form.ms-kies input[type=checkbox]", (l) => l.filter((i) => i.checked).map((i) => i.name));

async function kies(page, namen) {
    for (const vak of await page.$$("#ms form.ms-kies input[type=checkbox]")) await vak.setChecked(false);
    for (const naam of namen) await page.check(`#ms form.ms-kies input[name=${naam}]`);
    await Promise.all([page.waitForNavigation(), page.click("#ms form.ms-kies button[type=submit]")]);
}

test("the choice step for several choices and the steps that follow", async () => {
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test");
    assert.equal((await h.open(page, "/koppelingen")).status(), 200);
    assert.equal(await page.locator("#ms > details").getAttribute("open"), "");
    assert.equal(await page.locator("#ms .ms-wizard").getAttribute("data-stap"), "kies");
    assert.equal(await stapregel(page), "Stap 1 van 5");
    assert.deepEqual(await aangevinkt(page), ["mail"]);
    await schermafdruk(page, "kies-nieuw");

    const gevallen = [
        { naam: "inloggen", vinken: ["inloggen"], volgende: "app", regel: "Stap 2 van 4" },
        { naam: "kanaal", vinken: ["kanaal_posten"], volgende: "account", regel: "Stap 2 van 6",
          terug: ["kanaal_lezen", "kanaal_posten"] },
        { naam: "alles", vinken: ["mail", "chat", "gebruikers", "intune", "inloggen"], volgende: "account",
          regel: "Stap 2 van 7", terug: ["mail", "chat", "gebruikers", "apparaten", "intune", "inloggen"] },
    ];
    for (const g of gevallen) {
        await kies(page, g.vinken);
        assert.equal(new URL(page.url()).searchParams.get("stap"), g.volgende, g.naam);
        assert.equal(await stapregel(page), g.regel, g.naam);
        await Promise.all([page.waitForNavigation(), page.click("#ms a.ms-terug")]);
        assert.equal(await page.locator("#ms .ms-wizard").getAttribute("data-stap"), "kies", g.naam);
        assert.deepEqual(await aangevinkt(page), g.terug || g.vinken, g.naam);
        await schermafdruk(page, `kies-${g.naam}`);
    }

    // Nothing ticked keeps the choice and says so.
    await kies(page, []);
    assert.match(await page.locator("#ms .ms-fout").textContent(), /Kies ten minste één onderdeel\./);
    assert.deepEqual(fouten, []);
});

test("the status screen once linked, and a part disconnected", async () => {
    // The wizard that the first test opened is closed again.
    sql("DELETE FROM toestand WHERE onderwerp = 'ms_wizard'");
    sql(`INSERT OR REPLACE INTO settings (key, value) VALUES
        ('ms_refresh', 'token'), ('ms_functies', 'mail,teams'), ('ms_mail_aan', '1'),
        ('ms_chat_aan', '1'), ('ms_kanaal_lezen', '1'), ('ms_account', 'desk@voorbeeld.test'),
        ('graph_mailbox', 'desk@voorbeeld.test')`);
    sql(`INSERT OR REPLACE INTO toestand (onderwerp, soort, code, waarde, op, gelukt_op, detail) VALUES
        ('ms_test', 'ok', '', '[{"Deel":"mail","Gelukt":true,"Code":"koppelingen.ms_test_mail_gelukt"}]',
         '2026-03-01T10:00:00.000Z', '2026-03-01T10:00:00.000Z', ''),
        ('ms_rechten', 'fout', '',
         '[{"Deel":"mail","Gelukt":true,"Code":"koppelingen.ms_uitslag_werkt","Rechten":"Mail.ReadWrite","Actie":""},
           {"Deel":"teams","Gelukt":false,"Code":"koppelingen.ms_uitslag_niet_aangemeld","Rechten":"Chat.ReadWrite","Actie":"aanmelden"}]',
         '2026-03-01T10:00:00.000Z', '', '')`);
    // The desk reads its settings again within five seconds.
    await new Promise((klaar) => setTimeout(klaar, 5500));
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test");
    await h.open(page, "/koppelingen#ms");
    await page.locator("#ms > details > summary").click();
    assert.equal(await page.locator("#ms .ms-wizard").count(), 0);
    assert.match(await page.locator("#ms .ms-sub").textContent(), /desk@voorbeeld\.test/);
    assert.equal(await page.locator("#ms .ms-kaart[data-kaart=mail] .badge").textContent(), "Werkt");
    assert.equal(await page.locator("#ms .ms-kaart[data-kaart=teams] .badge").textContent(), "Nog instellen");
    assert.equal(await page.locator("#ms .ms-uitslag li").count(), 2);
    assert.equal(await page.locator("#ms .ms-uitslag a[href='/koppelingen?stap=aanmelden#ms']").count(), 1);
    assert.match(await page.locator("#ms pre.ms-test").textContent(), /Mail: gelukt/);
    await schermafdruk(page, "status");

    const teams = page.locator("#ms .ms-kaart[data-kaart=teams]");
    await teams.locator("summary").click();
    // Breaking a part asks first.
    let vraag = "";
    page.once("dialog", (d) => {
        vraag = d.message();
        d.accept();
    });
    await Promise.all([
        page.waitForNavigation(),
        teams.locator("form:has(input[name=wat][value=chat]) button").click(),
    ]);
    assert.match(vraag, /verbreken\?/);
    assert.equal(new URL(page.url()).searchParams.get("melding"), "mslos");
    assert.equal(sql("SELECT value FROM settings WHERE key = 'ms_chat_aan'"), "0");
    assert.equal(await page.locator("#ms .ms-kaart[data-kaart=teams] li").count(), 1, "only channel reading is left");

    // Wiping asks first; declining keeps the link, accepting opens the wizard on its first step.
    await page.locator("#ms > details > summary").click();
    page.once("dialog", (d) => d.dismiss());
    await page.click("#ms form[action='/koppelingen/ms/wissen'] button");
    await page.waitForTimeout(300);
    assert.equal(sql("SELECT value FROM settings WHERE key = 'ms_functies'"), "mail,teams");
    assert.notEqual(sql("SELECT value FROM settings WHERE key = 'ms_refresh'"), "");
    page.once("dialog", (d) => d.accept());
    await Promise.all([page.waitForNavigation(), page.click("#ms form[action='/koppelingen/ms/wissen'] button")]);
    assert.equal(sql("SELECT value FROM settings WHERE key = 'ms_refresh'"), "");
    assert.equal(await page.locator("#ms .ms-wizard").getAttribute("data-stap"), "kies");
    assert.match(await page.locator("#ms .ms-gelukt").textContent(), /De koppeling is gewist\./);
    assert.deepEqual(fouten, []);
});
