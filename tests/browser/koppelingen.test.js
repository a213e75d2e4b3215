// The mailbox section of the integrations page in a real browser: the add panel
// steps through its choice, a mailbox is saved only once its server takes the
// sign-in (a small IMAP server of the test's own), a password keeps its blanks,
// "Nu ophalen" says whether the mailbox could be read, the team and kind
// selects save themselves on change, deleting asks first, and an invalid sender
// address opens the outgoing-mail section with its refusal.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const net = require("node:net");
const h = require("./hulp");

after(h.sluit);

const db = h.database;
const sql = (tekst) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, tekst], { encoding: "utf8" }).trim();

// A plain-text IMAP server on 127.0.0.1 that takes one password and has an empty inbox.
function imapServer(wachtwoord) {
    const server = net.createServer((sock) => {
        sock.on("error", () => {});
        sock.write("* OK test server ready\r\n");
        let buf = "";
        sock.on("data", (d) => {
            buf += d.toString("latin1");
            for (let i; (i = buf.indexOf("\r\n")) >= 0; buf = buf.slice(i + 2)) {
                const regel = buf.slice(0, i);
                const [tag, opdracht = ""] = regel.split(" ");
                const o = opdracht.toUpperCase();
                if (o === "LOGIN") {
                    const goed = regel.endsWith(` "${wachtwoord}"`);
                    sock.write(goed ? `${tag} OK LOGIN done\r\n` : `${tag} NO [AUTHENTICATIONFAILED] Invalid credentials\r\n`);
                } else if (o === "SELECT") sock.write(`* 0 EXISTS\r\n${tag} OK [READ-WRITE] done\r\n`);
                else if (o === "SEARCH") sock.write(`* SEARCH\r\n${tag} OK done\r\n`);
                else if (o === "LOGOUT") sock.end(`* BYE\r\n${tag} OK done\r\n`);
                else sock.write(`${tag} BAD unknown\r\n`);
            }
        });
    });
    return new Promise((klaar) => server.listen(0, "127.0.0.1", () => klaar(server)));
}

test("a mailbox is added, linked on change and deleted after confirmation", async () => {
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test");
    assert.equal((await h.open(page, "/koppelingen")).status(), 200);
    const server = await imapServer(" met spaties ");

    await page.click("form.postbus-keuze button[value=imap]");
    await page.waitForSelector("form.postbus-nieuw");
    const form = page.locator("form.postbus-nieuw");
    assert.equal(await form.locator("input[name=poort]").getAttribute("placeholder"), "993");
    await form.locator("input[name=adres]").fill("servicedesk@voorbeeld.test");
    await form.locator("input[name=host]").fill("127.0.0.1");
    await form.locator("input[name=poort]").fill(String(server.address().port));
    await form.locator("input[name=ssl]").uncheck();
    await form.locator("input[name=wachtwoord]").fill("fout");
    // A refused sign-in saves nothing and gives the form back as typed, without the password.
    await Promise.all([page.waitForNavigation(), form.locator("button[type=submit]").click()]);
    // The server's own answer is for the log; the page says it in the reader's language.
    const weigering = await page.locator("#postbus .melding.ernstig").innerText();
    // It names the class of the failure, as the mailbox's row would after a pass.
    assert.match(weigering, /^De mailbox is niet bewaard: de server weigerde de aanmelding: controleer de gebruikersnaam/);
    assert.doesNotMatch(weigering, /AUTHENTICATIONFAILED/);
    assert.equal(await form.locator("input[name=host]").inputValue(), "127.0.0.1");
    assert.equal(await form.locator("input[name=ssl]").isChecked(), false);
    assert.equal(await form.locator("input[name=wachtwoord]").inputValue(), "");
    assert.equal(sql("SELECT count(*) FROM mail_accounts"), "0");
    assert.deepEqual(fouten.splice(0), [
        "console: Failed to load resource: the server responded with a status of 422 (Unprocessable Entity)",
    ]);

    await form.locator("input[name=wachtwoord]").fill(" met spaties ");
    await Promise.all([page.waitForURL(/melding=mail$/), form.locator("button[type=submit]").click()]);
    const rij = page.locator("tr.postbus", { hasText: "servicedesk@voorbeeld.test" });
    await rij.waitFor();
    assert.equal(sql("SELECT protocol FROM mail_accounts"), "imap");
    assert.ok(!sql("SELECT geheim FROM mail_accounts").includes("met spaties"), "the password is stored sealed");

    // "Nu ophalen" says the mail was fetched only while the server can be read.
    await Promise.all([page.waitForURL(/melding=opgehaald#mailbox$/), page.click("#nu-ophalen")]);
    await new Promise((klaar) => server.close(klaar));
    await Promise.all([page.waitForURL(/melding=ophaalfout#mailbox$/), page.click("#nu-ophalen")]);
    assert.equal(
        await page.locator(".koppelingen > .melding.ernstig").innerText(),
        "Niet elke mailbox kon worden gelezen. De fout staat bij de mailbox.",
    );
    assert.match(await rij.locator(".postbus-fout").innerText(), /server is niet bereikbaar/);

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
