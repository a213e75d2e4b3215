// The caller's pages in a real browser: the public report form, its
// confirmation and the follow page, on a phone and in two languages.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

// No part of the page sticks out sideways (a phone must not scroll horizontally).
async function pastInBreedte(page) {
    return page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
}

test("a caller reports with a file on a phone, follows the report and replies", async () => {
    const { page, fouten } = await h.pagina({ width: 390, height: 844 });
    await h.open(page, "/meld");
    assert.ok(await pastInBreedte(page), "the form fits the phone");
    // The robot field is out of sight, not merely styled away by a class the browser ignores.
    const honing = await page.locator("#website").evaluate((e) => e.getBoundingClientRect().right);
    assert.ok(honing <= 0, "the field for robots lies outside the page");

    await page.fill("#onderwerp", "Beamer in zaal 3 geeft geen beeld");
    await page.fill("#beschrijving", "Sinds de update.\nHet lampje knippert oranje.");
    await page.check("input[name=soort][value=aanvraag]");
    await page.selectOption("#categorie", { label: "Hardware" });
    await page.fill("#naam", "Mila Melder");
    await page.fill("#email", "mila@voorbeeld.test");
    await page.setInputFiles("#foto", { name: "beamer.png", mimeType: "image/png", buffer: Buffer.from("PNG") });
    await Promise.all([page.waitForURL(/\/meld\/klaar\//), page.click("button[type=submit]")]);

    const nummer = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
    assert.match(await page.locator(".portaal-nummer").innerText(), new RegExp(nummer));
    assert.ok(await pastInBreedte(page), "the confirmation fits the phone");
    await Promise.all([page.waitForURL(/\/volg\//), page.getByRole("link", { name: "Volg je melding" }).click()]);

    assert.equal(await page.locator("h2.volg-onderwerp").innerText(), "Beamer in zaal 3 geeft geen beeld");
    assert.equal(await page.locator(".volg-status").innerText(), "Nieuw");
    // The description keeps its line break; the report's own file is not offered back.
    assert.match(await page.locator(".volg-bericht .volg-tekst").first().innerText(), /update\.\nHet lampje/);
    assert.equal(await page.getByText("beamer.png").count(), 0);

    await page.fill("#tekst", "Het is zaal 3B, niet 3A.");
    await Promise.all([page.waitForURL(/melding=verstuurd/), page.getByRole("button", { name: "Reactie versturen" }).click()]);
    assert.equal(await page.getByRole("status").innerText(), "Je reactie is verstuurd.");
    assert.equal(await page.locator(".volg-bericht.jij .volg-tekst").last().innerText(), "Het is zaal 3B, niet 3A.");
    assert.ok(await pastInBreedte(page), "the follow page fits the phone");
    assert.deepEqual(fouten, []);
});

test("a follow link that leads nowhere says so and offers the form", async () => {
    const { page, fouten } = await h.pagina();
    const antwoord = await h.open(page, "/volg/2026-999999/AAAAAAAAAAAAAAAAAAAAAA");
    assert.equal(antwoord.status(), 404);
    assert.equal(antwoord.headers()["x-robots-tag"], "noindex");
    await page.getByRole("heading", { name: "Deze link werkt niet" }).waitFor();
    fouten.splice(0);  // the browser reports the 404 answer itself as a failed resource
    await Promise.all([page.waitForURL(/\/meld$/), page.getByRole("link", { name: "Nieuwe melding maken" }).click()]);
    assert.deepEqual(fouten, []);
});

test("an English browser gets the form in English", async () => {
    const { page, fouten } = await h.pagina({ locale: "en-US" });
    await h.open(page, "/meld");
    await page.getByRole("heading", { name: "Report an issue" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Send report" }).count(), 1);
    assert.equal(await page.locator("html").getAttribute("lang"), "en");
    assert.deepEqual(fouten, []);
});
