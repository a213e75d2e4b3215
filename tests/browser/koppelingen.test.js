// The mailbox section of the integrations page in a real browser: the add panel
// steps through its choice, a password keeps its blanks, the team and kind
// selects save themselves on change, deleting asks first, and an invalid sender
// address opens the outgoing-mail section with its refusal.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const path = require("node:path");
const h = require("./hulp");

after(h.sluit);

const db = path.join(process.env.ORVANTA_DATA, "brennick.db");
const sql = (tekst) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, tekst], { encoding: "utf8" }).trim();

test("a mailbox is added, linked on change and deleted after confirmation", async () => {
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test");
    assert.equal((await h.open(page, "/koppelingen")).status(), 200);

    await page.click("form.postbus-keuze button[value=imap]");
    await page.waitForSelector("form.postbus-nieuw");
    const form = page.locator("form.postbus-nieuw");
    assert.equal(await form.locator("input[name=poort]").getAttribute("placeholder"), "993");
    await form.locator("input[name=adres]").fill("servicedesk@voorbeeld.test");
    await form.locator("input[name=host]").fill("mail.voorbeeld.test");
    await form.locator("input[name=wachtwoord]").fill(" met spaties ");
    await Promise.all([page.waitForURL(/melding=mail$/), form.locator("button[type=submit]").click()]);
    const rij = page.locator("tr.postbus", { hasText: "servicedesk@voorbeeld.test" });
    await rij.waitFor();
    assert.equal(sql("SELECT protocol FROM mail_accounts"), "imap");
    assert.ok(!sql("SELECT geheim FROM mail_accounts").includes("met spaties"), "the password is stored sealed");

    // The selects submit themselves.
    await Promise.all([page.waitForURL(/melding=mailbox#mailbox$/), rij.locator("select[name=team]").selectOption({ label: "Facilitair" })]);
    assert.equal(sql("SELECT t.naam FROM mail_accounts m JOIN teams t ON t.id = m.team_id"), "Facilitair");
    // The page already stands on the address the save returns to, so wait for the navigation itself.
    await Promise.all([page.waitForNavigation(), page.locator("tr.postbus select[name=soort]").selectOption("vraag")]);
    assert.equal(sql("SELECT soort FROM mail_accounts"), "vraag");

    // Deleting asks first; declining keeps the mailbox.
    page.once("dialog", (d) => d.dismiss());
    await page.locator("tr.postbus form[action$=verwijderen] button").click();
    await page.waitForTimeout(300);
    assert.equal(sql("SELECT count(*) FROM mail_accounts"), "1");
    page.once("dialog", (d) => d.accept());
    await Promise.all([page.waitForNavigation(), page.locator("tr.postbus form[action$=verwijderen] button").click()]);
    assert.equal(sql("SELECT count(*) FROM mail_accounts"), "0");
    assert.deepEqual(fouten, []);
});

test("an invalid sender address opens the sending section with its refusal", async () => {
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test");
    await h.open(page, "/koppelingen");
    await page.locator("#smtp summary").click();
    const form = page.locator("form.smtp");
    await form.locator("input[name=host]").fill("smtp.voorbeeld.test");
    // The field's own check would stop the browser; the server must refuse what gets past it.
    await form.evaluate((f) => { f.noValidate = true; });
    await form.locator("input[name=van]").fill("desk@voorbeeld.test, ander@elders.test");
    await Promise.all([page.waitForURL(/melding=smtpvan#smtp$/), form.locator("button[type=submit]:not([formaction])").click()]);
    assert.ok(await page.locator("#smtp details[open] .melding.ernstig").isVisible());
    assert.equal(sql("SELECT count(*) FROM settings WHERE key = 'smtp_host' AND value = 'smtp.voorbeeld.test'"), "0");
    assert.deepEqual(fouten, []);
});
