// The notices of the Microsoft 365 card about an older app registration, in both languages:
// mail still running through an app with a client secret (with the way into the wizard),
// the "afgemeld" notice after the older mailbox link is signed off, and the request to remove
// the app left in the tenant until the administrator says it is done.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const h = require("./hulp");

after(h.sluit);

const db = h.database;
const sql = (tekst) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, tekst], { encoding: "utf8" }).trim();
const client = "0a0a0a0a-1111-2222-3333-444444444444";

async function open(page, pad) {
    assert.equal((await h.open(page, pad)).status(), 200);
    if ((await page.locator("#ms > details").getAttribute("open")) === null) await page.click("#ms > details > summary");
}
async function kaart(email, pad) {
    const p = await h.ingelogd(email);
    await open(p.page, pad);
    return p;
}
const tekst = (page, css) => page.locator(`#ms ${css}`).innerText();

test("older app, signed off, app to remove: in Dutch and in English", async () => {
    const en = await kaart("ed@voorbeeld.test", "/koppelingen");
    assert.match(await tekst(en.page, ".ms-oud"), /Mail still runs through an older app registration/);
    assert.equal(await en.page.locator("#ms .ms-oud form[action='/koppelingen/ms/kies']").count(), 1);

    const nl = await kaart("bea@voorbeeld.test", "/koppelingen");
    assert.match(await tekst(nl.page, ".ms-oud"), /Mail loopt nog via een oudere app-registratie/);
    assert.equal(await nl.page.locator("#ms .ms-oudeapp, #ms .ms-afgemeld").count(), 0);

    // No page has a form for the older sign-off; post it with the token of the form on the page.
    await Promise.all([
        nl.page.waitForNavigation(),
        nl.page.evaluate(() => {
            const f = document.querySelector("#ms .ms-oud form");
            f.action = "/koppelingen/devicecode/afmelden";
            f.submit();
        }),
    ]);
    assert.equal(new URL(nl.page.url()).searchParams.get("melding"), "afgemeld");
    // The card opens by itself for this notice.
    assert.equal(await nl.page.locator("#ms > details").getAttribute("open"), "");
    const afgemeld = await tekst(nl.page, ".ms-afgemeld");
    assert.match(afgemeld, /De koppeling is verbroken, maar de app-registratie bestaat nog/);
    assert.match(afgemeld, new RegExp(`client-id ${client} \\(gebruikt voor postbus@voorbeeld\\.test\\)`));
    assert.equal(await nl.page.locator("#ms .ms-afgemeld a[href^='https://entra.microsoft.com/']").count(), 1);
    assert.equal(await nl.page.locator("#ms .ms-oud, #ms .ms-oudeapp").count(), 0, "secret gone, one notice");

    await open(en.page, "/koppelingen?melding=afgemeld");
    assert.match(await tekst(en.page, ".ms-afgemeld"), /The connection is closed, but the app registration still exists/);
    await open(en.page, "/koppelingen");
    assert.match(await tekst(en.page, ".ms-oudeapp"), new RegExp(`remove the app registration with client ID ${client}`));

    await open(nl.page, "/koppelingen");
    const oudeapp = nl.page.locator("#ms .ms-oudeapp");
    assert.match(await oudeapp.innerText(), /Verwijder de oude app-registratie in Entra/);
    await Promise.all([nl.page.waitForNavigation(), oudeapp.locator("form[action='/koppelingen/ms/oudeapp'] button").click()]);
    assert.equal(await nl.page.locator("#ms .ms-oudeapp").count(), 0);
    assert.equal(sql("SELECT value FROM settings WHERE key = 'graph_afmeld_client'"), "");
    assert.deepEqual(nl.fouten, []);
    assert.deepEqual(en.fouten, []);
});

test("the older app's button opens the wizard", async () => {
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('graph_geheim', 'oud-geheim')");
    // The desk reads its settings again within five seconds.
    await new Promise((klaar) => setTimeout(klaar, 5500));
    const { page, fouten } = await kaart("bea@voorbeeld.test", "/koppelingen");
    await Promise.all([page.waitForNavigation(), page.click("#ms .ms-oud form[action='/koppelingen/ms/kies'] button")]);
    assert.equal(await page.locator("#ms .ms-wizard").getAttribute("data-stap"), "kies");
    assert.equal(await page.locator("#ms .ms-oud form").count(), 0, "no second way in while a step is shown");
    assert.deepEqual(fouten, []);
});
