// Problems in a real browser: recording one with a hostile title, linking it from the ticket
// page's picker, the confirmation before its tickets are closed, and the article made from it.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const vijandig = "<img src=x onerror=\"document.title='lek'\">Accesspoint";
const ticket = h.zaai.tickets[0];
const ticketPad = "/tickets/" + ticket.number;
let probleemPad = "";

test("a problem with a hostile title is recorded and shown as text", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, "/problemen");
    await page.fill("form[action='/problemen'] input[name=titel]", vijandig);
    await page.fill("form[action='/problemen'] textarea[name=beschrijving]", "<script>document.title='lek'</script>");
    await Promise.all([page.waitForURL(/\/problemen\/\d+$/), page.click("form[action='/problemen'] button[type=submit]")]);
    probleemPad = new URL(page.url()).pathname;
    assert.equal(await page.textContent("h1"), vijandig);
    assert.equal(await page.inputValue("textarea[name=beschrijving]"), "<script>document.title='lek'</script>");
    await h.open(page, "/problemen");
    assert.equal(await page.locator(".probleem-lijst a").first().textContent(), vijandig);
    assert.notEqual(await page.title(), "lek");
    assert.deepEqual(fouten, []);
});

test("the ticket page's picker links the ticket, and the problem page lists it as text", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, ticketPad);
    const form = page.locator("form[data-kiezer=problemen]");
    await form.locator("input[data-kiezer-zoek]").fill("accesspoint");
    await form.getByRole("button", { name: /Accesspoint/ }).click();
    await Promise.all([page.waitForNavigation(), form.locator("button[type=submit]").click()]);
    assert.equal(new URL(page.url()).pathname, ticketPad);
    assert.equal(await page.locator("#ticket-probleem a").textContent(), vijandig);

    await h.open(page, probleemPad);
    assert.equal(await page.locator("#probleem-tickets a").textContent(), ticket.number + " " + ticket.subject);
    assert.notEqual(await page.title(), "lek");
    assert.deepEqual(fouten, []);
});

test("closing the tickets asks first and does nothing when declined", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, probleemPad);
    const knop = page.locator("form[action$='/sluiten'] button");
    page.once("dialog", (d) => d.dismiss());
    await knop.click();
    assert.equal(new URL(page.url()).search, "");
    page.once("dialog", (d) => d.accept());
    await Promise.all([page.waitForURL(/melding=gesloten&aantal=1/), knop.click()]);
    assert.equal(await page.textContent(".melding.goed"), "Eén gekoppeld ticket is gesloten.");
    assert.equal(await page.locator("form[action$='/sluiten']").count(), 0);  // no open tickets left
    assert.deepEqual(fouten, []);
});

test("the solution goes to the knowledge base once; the article form shows the texts as text", async () => {
    const { page, fouten } = await h.ingelogd("anna@voorbeeld.test");
    await h.open(page, probleemPad);
    await Promise.all([page.waitForURL(/\/kennis\/\d+$/), page.click("form[action$='/kennis'] button")]);
    assert.equal(await page.inputValue("input[name=titel]"), vijandig);
    assert.equal(await page.inputValue("textarea[name=inhoud]"),
        "## Wat je ziet\n\n<script>document.title='lek'</script>\n\n");
    const artikel = new URL(page.url()).pathname;
    await h.open(page, probleemPad);
    assert.equal(await page.getAttribute("a[href^='/kennis/']", "href"), artikel);
    assert.equal(await page.locator("form[action$='/kennis']").count(), 0);

    // Unlinking from the ticket page offers the picker again.
    await h.open(page, ticketPad);
    await Promise.all([page.waitForNavigation(), page.click("form[action$='/probleem/weg'] button")]);
    assert.equal(await page.locator("form[data-kiezer=problemen]").count(), 1);
    assert.notEqual(await page.title(), "lek");
    assert.deepEqual(fouten, []);
});
