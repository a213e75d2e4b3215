// The ticket page in a real browser: the folded conversation and the deadline texts, standard
// answers filled in for the ticket, a page that refreshes when another agent replies, ticket
// access for agents of another team (also when the ticket cannot be read), attachments, and the caller
// field that asks the desk for users as one types.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const h = require("./hulp");

after(h.sluit);

const [printer, scherm] = h.zaai.tickets;
const MiB = 1024 * 1024;

// Writes straight into the running desk's database (write-ahead log: the desk sees it at once).
function sql(opdracht) {
    execFileSync("sqlite3", ["-cmd", ".timeout 5000", h.database, opdracht]);
}

const als = (email, opties) => h.ingelogd(email, opties);

// A form post from inside the page, with the page's own form token.
async function post(page, pad, velden) {
    return page.evaluate(async ([pad, velden]) => {
        const token = document.querySelector('input[name="_csrf"]').value;
        const body = new URLSearchParams({ ...velden, _csrf: token });
        const r = await fetch(pad, { method: "POST", body, credentials: "same-origin", redirect: "manual" });
        return r.type === "opaqueredirect" ? 303 : r.status;
    }, [pad, velden]);
}

test("the conversation shows the last four entries and folds the rest; deadlines in short words", async () => {
    sql(`UPDATE tickets SET oplossing_vervalt_op = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+90 minutes'),
         gepland_op = strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '+30 hours') WHERE id = ${printer.id}`);
    const { page, context, fouten } = await als("anna@voorbeeld.test");
    assert.equal((await h.open(page, "/tickets/" + printer.number)).status(), 200);

    const gesprek = page.locator("#ticket-gesprek");
    const ouder = gesprek.locator("#ticket-ouder");
    // Description and five comments: two folded away, four shown.
    assert.equal((await ouder.locator("summary").innerText()).trim(), "2 eerdere berichten");
    assert.equal(await gesprek.getByText("De printer bij de lift").isVisible(), false);
    assert.equal(await gesprek.getByText("Eerste reactie: ik kom kijken.").isVisible(), false);
    for (const tekst of ["Tweede: lade 2 klemt.", "Derde: nieuwe rol besteld.", "Vierde: rol geplaatst.", "Vijfde: werkt het weer?"])
        assert.ok(await gesprek.getByText(tekst).isVisible(), tekst);
    await ouder.locator("summary").click();
    assert.ok(await gesprek.getByText("De printer bij de lift").isVisible());
    assert.ok(await gesprek.locator(".bericht.intern").first().isVisible());

    const deadline = page.locator('[data-termijn="deadline"]');
    assert.equal(await deadline.innerText(), "over 1 uur");
    assert.match(await deadline.getAttribute("class"), /\brood\b/);
    const gepland = page.locator('[data-termijn="gepland"]');
    assert.equal(await gepland.innerText(), "morgen");
    assert.doesNotMatch(await gepland.getAttribute("class"), /\brood\b/);
    // Anna's public reply was the first reaction: no reaction deadline any more.
    assert.equal(await page.locator('[data-termijn="reactie"]').count(), 0);
    assert.deepEqual(fouten, []);
    await context.close();
});

test("a standard answer comes filled in for the ticket and lands in the reply box", async () => {
    const beheer = await als("bea@voorbeeld.test");
    await h.open(beheer.page, "/tickets/" + printer.number);
    const status = await post(beheer.page, "/instellingen/standaardantwoord", {
        titel: "Groet", tekst: "Beste {{voornaam}},\r\n\r\nOver {{nummer}} ({{onderwerp}}){{iets_onbekends}}.\r\n\r\nGroet, {{agent}}",
    });
    assert.equal(status, 303);
    await beheer.context.close();

    const { page, context, fouten } = await als("anna@voorbeeld.test");
    await h.open(page, "/tickets/" + printer.number);
    const verwacht = `Beste Piet Melder,\n\nOver ${printer.number} (Printer op de gang).\n\nGroet, Anna de Vries`;
    const keuze = page.locator("#standaard-keuze");
    assert.equal(await keuze.locator("option", { hasText: "Groet" }).getAttribute("data-tekst"), verwacht);
    const vak = page.locator('#ticket-antwoord textarea[name="tekst"]');
    if (await vak.count()) {
        await vak.fill("Hallo,");
        await keuze.selectOption({ label: "Groet" });
        assert.equal(await vak.inputValue(), "Hallo,\n\n" + verwacht);
        assert.equal(await keuze.inputValue(), "");
        await vak.fill("");
    }
    assert.deepEqual(fouten, []);
    await context.close();
});

test("an open page refreshes when another agent replies, and keeps a reply being typed", async () => {
    const ben = await als("ben@voorbeeld.test", { width: 390, height: 844 });
    const anna = await als("anna@voorbeeld.test");
    await h.open(anna.page, "/tickets/" + scherm.number);
    const stroom = ben.page.waitForResponse((r) => new URL(r.url()).pathname === "/events");
    await h.open(ben.page, "/tickets/" + scherm.number);
    assert.equal((await stroom).status(), 200);
    // On a phone the page fits the screen.
    assert.ok(await ben.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await ben.page.evaluate(() => { window.orMerk = 1; });

    const vak = anna.page.locator('#ticket-antwoord textarea[name="tekst"]');
    assert.equal(await vak.count(), 1, "the reply form is on the page");
    // An internal note: this desk has no mail server to deliver a reply to the caller.
    const notitie = async (tekst) => {
        await anna.page.getByRole("tab", { name: "Interne notitie" }).click();
        await vak.fill(tekst);
        await Promise.all([anna.page.waitForURL(/verzonden/), anna.page.locator('#ticket-antwoord button[name="na"][value="houden"]').click()]);
    };
    const herladen = ben.page.waitForEvent("load");
    const weerOpen = ben.page.waitForResponse((r) => new URL(r.url()).pathname === "/events");
    await notitie("De kabel is vervangen.");
    await herladen;
    assert.equal(await ben.page.evaluate(() => window.orMerk), undefined);
    assert.ok(await ben.page.locator("#ticket-gesprek").getByText("De kabel is vervangen.").isVisible());

    // Ben is typing: the next reply shows the bar instead of reloading under his hands.
    await weerOpen;
    await ben.page.evaluate(() => { window.orMerk = 2; });
    await ben.page.locator('#ticket-antwoord textarea[name="tekst"]').fill("Ik bel Piet even");
    await notitie("Nog een aanvulling.");
    await ben.page.locator("#ticket-veranderd").waitFor({ state: "visible" });
    assert.equal(await ben.page.evaluate(() => window.orMerk), 2);
    assert.deepEqual(ben.fouten, []);
    assert.deepEqual(anna.fouten, []);
    await ben.context.close();
    await anna.context.close();
});

// Files are handed to the file input from disk: a 10 MiB buffer sent through the driver's
// protocol is slow enough to time out on a busy machine.
test("attachments: the cap and one byte over, a PDF opening inline, a name with quotes", { timeout: 120000 }, async () => {
    const { page, context, fouten } = await als("anna@voorbeeld.test");
    await h.open(page, "/tickets/" + printer.number);
    const map = fs.mkdtempSync(path.join(os.tmpdir(), "bijlagen-"));
    const upload = async (name, buffer) => {
        const bestand = path.join(map, name);
        fs.writeFileSync(bestand, buffer);
        await page.locator("#bijlage-bestand").setInputFiles(bestand, { timeout: 60000 });
        await Promise.all([page.waitForNavigation({ timeout: 60000 }), page.getByRole("button", { name: "Uploaden" }).click()]);
    };
    const lijst = page.locator("#ticket-bijlagen li");

    await upload("precies.bin", Buffer.alloc(10 * MiB, 1));
    assert.equal(new URL(page.url()).search, "");
    assert.match(await lijst.filter({ hasText: "precies.bin" }).innerText(), /10\.0 MB/);

    await upload("te-groot.bin", Buffer.alloc(10 * MiB + 1, 1));
    assert.equal(new URL(page.url()).search, "?fout=te_groot");
    assert.ok(await page.getByRole("alert").filter({ hasText: "te groot" }).isVisible());
    assert.equal(await lijst.filter({ hasText: "te-groot.bin" }).count(), 0);

    const pdf = Buffer.from("%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
    await upload("rapport.pdf", pdf);
    const antwoord = context.waitForEvent("response", (r) => new URL(r.url()).pathname.startsWith("/bijlagen/"));
    const [tab] = await Promise.all([context.waitForEvent("page"), page.getByRole("link", { name: "rapport.pdf" }).click()]);
    const r = await antwoord;
    assert.equal(r.status(), 200);
    assert.equal(r.headers()["content-type"], "application/pdf");
    assert.equal(r.headers()["content-disposition"], "inline; filename=rapport.pdf");
    await tab.close();

    await upload('offerte "definitief".pdf', pdf);
    const link = page.getByRole("link", { name: 'offerte "definitief".pdf' });
    assert.equal(await link.count(), 1);
    const download = await page.request.get(await link.getAttribute("href"));
    assert.equal(download.status(), 200);
    assert.equal(download.headers()["content-disposition"], 'inline; filename="offerte \\"definitief\\".pdf"');
    assert.deepEqual(fouten, []);
    await context.close();
    fs.rmSync(map, { recursive: true });
});

// Opens the PDF uploaded by the attachments test above.
test("an agent of another team gets 404, for the page and its files, also when the ticket cannot be read", async () => {
    const anna = await als("anna@voorbeeld.test");
    const bram = await als("bram@voorbeeld.test");
    await h.open(anna.page, "/tickets/" + printer.number);
    const bestand = await anna.page.getByRole("link", { name: "rapport.pdf" }).getAttribute("href");

    const pagina = await h.open(bram.page, "/tickets/" + printer.number);
    assert.equal(pagina.status(), 404);
    assert.equal(await bram.page.locator("#ticket-pagina").count(), 0);
    assert.equal((await bram.page.request.get(bestand)).status(), 404);
    assert.equal((await h.open(bram.page, "/tickets/BESTAAT-NIET")).status(), 404);

    // The ticket read fails (a table it joins is gone): nobody gets past the door.
    sql("ALTER TABLE locations RENAME TO locaties_weg");
    try {
        assert.equal((await h.open(anna.page, "/tickets/" + printer.number)).status(), 404);
        assert.equal((await h.open(bram.page, "/tickets/" + printer.number)).status(), 404);
        assert.equal(await anna.page.locator("#ticket-pagina").count(), 0);
    } finally {
        sql("ALTER TABLE locaties_weg RENAME TO locations");
    }
    assert.equal((await h.open(anna.page, "/tickets/" + printer.number)).status(), 200);
    await anna.context.close();
    await bram.context.close();
});

test("the caller field offers the users the desk finds for the typed name, not a list of everyone", async () => {
    const { page, context, fouten } = await als("anna@voorbeeld.test");
    await h.open(page, "/tickets/" + scherm.number);
    const form = page.locator("#velden-melder");
    const opties = form.locator("#velden-melders option");
    assert.equal(await opties.count(), 0, "the page itself lists no users");
    assert.equal(await form.locator('[name="melder_naam"]').inputValue(), "Piet Melder");

    // Typing a user's full name picks him once the desk has answered: his id and his address.
    await page.fill("#velden-melder-naam", "ben bakker");
    await page.waitForFunction(() => document.querySelector("#velden-melder-email").value === "ben@voorbeeld.test");
    assert.deepEqual(await opties.evaluateAll((os) => os.map((o) => [o.value, o.textContent])),
        [["Ben Bakker", "ben@voorbeeld.test"]]);
    assert.notEqual(await form.locator('[name="melder_id"]').inputValue(), "0");

    // A name no user has is another caller: no id, and the list follows the text.
    await page.fill("#velden-melder-naam", "Bra");
    await page.waitForFunction(() => document.querySelector("#velden-melders option")?.value === "Bram Buiten");
    assert.deepEqual(await opties.evaluateAll((os) => os.map((o) => o.value)), ["Bram Buiten"]);
    assert.equal(await form.locator('[name="melder_id"]').inputValue(), "0");
    assert.deepEqual(fouten, []);
    await context.close();
});
