// The new-ticket page in a real browser: similar tickets, problems and
// articles appear while the agent types, a problem preview opens in a dialog
// and links the problem, a merge adds the report to the existing ticket with
// its history line, and a new caller and location are made on the fly.
"use strict";
const { test, after, before } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const h = require("./hulp");

after(h.sluit);

// A page of the agent, signed in through the real form.
async function alsNina(opties = {}) {
    const p = await h.pagina(opties);
    assert.equal(await h.aanmelden(p.page, "nina@voorbeeld.test"), "/");
    return p;
}

const db = h.database;
// A query on the running desk's database (the desk keeps it in WAL mode; the shell waits for locks).
const sql = (tekst) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, tekst], { encoding: "utf8" }).trim();
const q = (s) => "'" + String(s).replace(/'/g, "''") + "'";

const printer = h.zaai.tickets.find((t) => t.subject.startsWith("Printer op de tweede"));
const anderTeam = h.zaai.tickets.find((t) => t.subject.startsWith("Printer in de raadzaal"));

before(() => {
    // No page makes problems or articles yet: they go straight into the database.
    sql("INSERT INTO problems (titel, beschrijving, workaround, status) VALUES ('Printerdriver <b>crasht</b>', " +
        "'Na de update van maandag', 'Herstart de afdrukwachtrij', 'bekend')");
    sql("INSERT INTO knowledge (titel, inhoud, gepubliceerd) VALUES ('Printer opnieuw installeren', " +
        "'Open Instellingen en kies Printers.', 1)");
});

test("similar items appear while typing; a problem is linked and the report merged into the ticket", async () => {
    const { page, fouten } = await alsNina();
    const antwoord = await h.open(page, "/nieuw");
    assert.equal(antwoord.status(), 200);
    const lijst = page.locator("#vergelijkbaar");
    await lijst.getByText("Typ een onderwerp of beschrijving om te zoeken.").waitFor();

    await page.fill("#onderwerp", "printer drukt niets");
    await lijst.getByText(printer.subject).waitFor();
    // Only tickets of the agent's own teams; problems and articles of every team.
    assert.equal(await lijst.getByText(anderTeam.subject).count(), 0);
    await lijst.getByRole("button", { name: "Printerdriver <b>crasht</b>" }).waitFor();
    await lijst.getByRole("button", { name: "Printer opnieuw installeren" }).waitFor();
    assert.equal(await lijst.locator("b").count(), 0, "a problem title is text, not markup");
    assert.equal(await lijst.getByRole("link", { name: printer.subject }).getAttribute("target"), "_blank");

    // The problem preview in a dialog, and linking from there.
    assert.equal(await page.locator("#probleem-melding").isVisible(), false);
    await lijst.getByRole("button", { name: "Printerdriver <b>crasht</b>" }).click();
    const venster = page.locator("#voorbeeld");
    await venster.getByText("Herstart de afdrukwachtrij").waitFor();
    assert.ok(await venster.evaluate((d) => d.open));
    await venster.getByRole("button", { name: "Koppel aan dit probleem" }).click();
    assert.equal(await venster.evaluate((d) => d.open), false);
    await page.locator("#probleem-melding").getByText("Printerdriver <b>crasht</b>").waitFor();

    // The article preview opens too.
    await lijst.getByRole("button", { name: "Printer opnieuw installeren" }).click();
    await venster.getByText("Open Instellingen en kies Printers.").waitFor();
    await venster.getByRole("button", { name: "Sluiten" }).click();

    // Merge: the button shows the number, and "after all" takes it back.
    const verstuur = page.locator("#nieuw-verstuur");
    const samenvoegen = lijst.locator(`[data-samenvoegen="${printer.number}"]`);
    const melding = page.locator("#samenvoeg-melding");
    assert.equal(await melding.isVisible(), false);
    await samenvoegen.click();
    assert.equal(await verstuur.innerText(), "Toevoegen aan " + printer.number);
    assert.match(await melding.innerText(), new RegExp(printer.number));
    await page.getByRole("button", { name: "Toch een nieuw ticket" }).click();
    assert.equal(await verstuur.innerText(), "Ticket aanmaken");
    assert.equal(await melding.isVisible(), false);
    await samenvoegen.click();

    await page.fill("#melder_zoek", "piet");
    await page.getByRole("option", { name: "Piet Melder <piet@voorbeeld.test>" }).click();
    await page.getByText("Gekozen: Piet Melder <piet@voorbeeld.test>").waitFor();
    await page.fill("#beschrijving", "Nu ook lade 1. <img src=x onerror=alert(1)>");
    const voor = Number(sql("SELECT count(*) FROM tickets"));
    await Promise.all([page.waitForURL((u) => u.pathname === "/tickets/" + printer.number), verstuur.click()]);

    assert.equal(Number(sql("SELECT count(*) FROM tickets")), voor, "no new ticket");
    assert.equal(sql(`SELECT auteur || '|' || tekst FROM comments WHERE ticket_id = ${printer.id}`),
        "Piet Melder|printer drukt niets\n\nNu ook lade 1. <img src=x onerror=alert(1)>");
    // The history line is kept as a code and shown in the reader's language.
    assert.match(await page.locator(".ticket-events").textContent(), /Nieuwe melding samengevoegd door Nina Nieuw/);
    assert.equal(sql(`SELECT count(*) FROM problem_tickets WHERE ticket_id = ${printer.id}`), "0",
        "a merge links no problem");
    assert.deepEqual(fouten, []);
});

test("a new ticket with a new caller, a new location and the linked problem", async () => {
    const { page, fouten } = await alsNina();
    await h.open(page, "/nieuw");
    await page.fill("#melder_naam", "Karin Nieuw");
    await page.fill("#melder_email", "karin@voorbeeld.test");
    await page.fill("#onderwerp", "Beamer in zaal 4 geeft geen beeld");
    await page.selectOption("#soort", "vraag");
    await page.selectOption("#prioriteit", "1");
    await page.fill("#locatie_naam", "Zaal 4");
    assert.ok(await page.locator("#locatie_hint").isVisible(), "a new location is announced");
    await page.fill("#beschrijving", "Sinds vanochtend.");
    const probleem = sql("SELECT id FROM problems LIMIT 1");
    await page.evaluate((id) => { document.getElementById("probleem_id").value = id; }, probleem);
    await Promise.all([page.waitForURL((u) => /^\/tickets\/./.test(u.pathname)), page.click("#nieuw-verstuur")]);

    const nummer = decodeURIComponent(new URL(page.url()).pathname.slice("/tickets/".length));
    const rij = sql(`SELECT t.soort || '|' || t.prioriteit || '|' || t.kanaal || '|' || t.melder_naam || '|' || ` +
        `t.melder_email || '|' || l.naam FROM tickets t JOIN locations l ON l.id = t.locatie_id WHERE t.nummer = ${q(nummer)}`);
    assert.equal(rij, "vraag|1|portaal|Karin Nieuw|karin@voorbeeld.test|Zaal 4");
    assert.equal(sql("SELECT rol || '|' || uitgesloten FROM users WHERE email = 'karin@voorbeeld.test'"), "melder|1");
    assert.equal(sql(`SELECT count(*) FROM problem_tickets pt JOIN tickets t ON t.id = pt.ticket_id ` +
        `WHERE t.nummer = ${q(nummer)}`), "1");
    assert.deepEqual(fouten, []);
});

test("the page fits a phone", async () => {
    const { page, fouten } = await alsNina({ width: 390, height: 844 });
    await h.open(page, "/nieuw");
    await page.fill("#onderwerp", "printer");
    await page.locator("#vergelijkbaar").getByText(printer.subject).waitFor();
    const breed = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(breed <= 390, "no sideways scrolling: " + breed);
    assert.deepEqual(fouten, []);
});
