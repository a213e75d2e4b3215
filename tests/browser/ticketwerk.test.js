// The work forms of the ticket page in a real browser: a change in one tab
// reaches a second tab through the event stream, an internal note from the
// reply form, and the trash from the page's own buttons.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const [scherm, laptop] = h.zaai.tickets;

test("a status change in one tab refreshes the other tab through the event stream", async () => {
    const a = await h.pagina();
    const b = await h.pagina({ width: 390, height: 844 });
    await h.aanmelden(a.page, "anna@voorbeeld.test");
    await h.aanmelden(b.page, "ben@voorbeeld.test");
    await h.open(a.page, "/tickets/" + scherm.number);
    // The second tab's stream must be open before the change; then mark the page: a reload loses the mark.
    const stroom = b.page.waitForResponse((r) => new URL(r.url()).pathname === "/events");
    await h.open(b.page, "/tickets/" + scherm.number);
    assert.equal((await stroom).status(), 200);
    await b.page.evaluate(() => { window.orMerk = 1; });

    const herladen = b.page.waitForEvent("load");
    await a.page.selectOption("#wijzig-status", "in_behandeling");
    await herladen;
    assert.equal(await b.page.evaluate(() => window.orMerk), undefined);
    assert.equal(await b.page.locator("#wijzig-status").inputValue(), "in_behandeling");
    assert.deepEqual(a.fouten, []);
    assert.deepEqual(b.fouten, []);
    await a.context.close();
    await b.context.close();
});

test("an internal note from the reply form lands in the conversation", async () => {
    const { page, context, fouten } = await h.pagina();
    await h.aanmelden(page, "anna@voorbeeld.test");
    await h.open(page, "/tickets/" + scherm.number);
    await page.getByRole("tab", { name: "Interne notitie" }).click();
    await page.fill("#reactie-tekst", "Kabel vervangen, <b>morgen</b> terugbellen.");
    await Promise.all([page.waitForURL(/verzonden=1/), page.getByRole("button", { name: "Notitie opslaan" }).click()]);
    const gesprek = page.locator("#ticket-gesprek");
    await gesprek.getByText("Kabel vervangen, <b>morgen</b> terugbellen.").waitFor();
    assert.equal(await gesprek.locator("b").count(), 0);  // the typed markup stays text
    assert.equal(await page.locator("#reactie-tekst").inputValue(), "");
    assert.deepEqual(fouten, []);
    await context.close();
});

test("a ticket goes to the trash and comes back from the trash page", async () => {
    const { page, context, fouten } = await h.pagina();
    await h.aanmelden(page, "ben@voorbeeld.test");
    await h.open(page, "/tickets/" + laptop.number);
    page.once("dialog", (d) => d.accept());
    await Promise.all([page.waitForURL(/melding=verwijderd/), page.getByRole("button", { name: "Naar prullenbak" }).click()]);
    fouten.splice(0);  // "/" is the queue's page, tested there

    await h.open(page, "/prullenbak");
    const rij = page.locator("tr", { hasText: laptop.number });
    await rij.waitFor();
    await Promise.all([page.waitForURL(/melding=hersteld/), rij.getByRole("button", { name: "Terugzetten" }).click()]);
    await page.getByText("Het ticket is teruggezet.").waitFor();
    await page.getByText("De prullenbak is leeg.").waitFor();
    assert.deepEqual(fouten, []);
    await context.close();
});
