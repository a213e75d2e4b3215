// The report schedules on the report page in a real browser: the form shows the weekday
// or the month-day field for the chosen frequency, a word that is no address sends the
// form back as typed, a saved schedule is listed, and
// "Nu versturen" without any mail route shows its error.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

test("a manager plans a monthly report and sends it at once", async () => {
    const { page, fouten } = await h.ingelogd("mia@voorbeeld.test");
    assert.equal((await h.open(page, "/rapportage")).status(), 200);
    const sectie = page.locator("#planning");
    const weekdag = sectie.locator("#planning-weekdag");
    const maanddag = sectie.locator("#planning-maanddag");
    assert.equal(await weekdag.isVisible(), true);
    assert.equal(await maanddag.isVisible(), false);

    await sectie.locator("select[name=frequentie]").selectOption("maand");
    assert.equal(await weekdag.isVisible(), false);
    assert.equal(await maanddag.isVisible(), true);
    await sectie.locator("select[name=frequentie]").selectOption("dag");
    assert.equal(await maanddag.isVisible(), false);
    await sectie.locator("select[name=frequentie]").selectOption("maand");

    await sectie.locator("input[name=naam]").fill("Maandcijfers");
    await sectie.locator("textarea[name=ontvangers]").fill("a@voorbeeld.test;\nb@voorbeeld.test, iedereen");
    await sectie.locator("input[name=maanddag]").fill("15");
    await sectie.locator("input[name=tijd]").fill("06:30");
    await sectie.locator("select[name=team]").selectOption(String(h.zaai.teams["Werkplek"]));
    await Promise.all([page.waitForNavigation(), sectie.locator("#planning-formulier button").click()]);
    // "iedereen" is no address: nothing saved, everything typed still there.
    assert.equal(
        await page.locator("#planning-melding").innerText(),
        "Geen geldig e-mailadres: iedereen. Er is niets bewaard; verbeter of verwijder het en plan opnieuw.",
    );
    assert.equal(await sectie.locator("input[name=naam]").inputValue(), "Maandcijfers");
    assert.equal(await sectie.locator("select[name=frequentie]").inputValue(), "maand");
    assert.equal(await sectie.locator("input[name=maanddag]").inputValue(), "15");
    assert.equal(await sectie.locator("input[name=tijd]").inputValue(), "06:30");
    assert.equal(await sectie.locator("select[name=team]").inputValue(), String(h.zaai.teams["Werkplek"]));
    assert.equal(await maanddag.isVisible(), true);
    // The refusal's status is the browser's only complaint.
    assert.deepEqual(fouten.splice(0), [
        "console: Failed to load resource: the server responded with a status of 422 (Unprocessable Entity)",
    ]);
    await sectie.locator("textarea[name=ontvangers]").fill("a@voorbeeld.test;\nb@voorbeeld.test");
    await Promise.all([page.waitForNavigation(), sectie.locator("#planning-formulier button").click()]);
    assert.match(page.url(), /\/rapportage\?melding=planning#planning$/);
    assert.equal(await page.locator("#planning-melding").innerText(), "De planning is bewaard.");
    const regel = page.locator("li.planning", { hasText: "Maandcijfers" });
    assert.match(await regel.innerText(), /Elke maand · op dag 15 · 06:30 · a@voorbeeld\.test, b@voorbeeld\.test/);

    await Promise.all([page.waitForNavigation(), regel.getByRole("button", { name: "Nu versturen" }).click()]);
    assert.match(page.url(), /melding=planning_fout&fout=/);
    assert.equal(
        await page.locator("#planning-melding").innerText(),
        "Het is niet gelukt. De mail kon niet worden verstuurd; de reden staat in het logboek.",
    );
    // Sending at once leaves the schedule's own record alone.
    assert.equal(await page.locator("li.planning .planning-laatst").count(), 0);

    await Promise.all([page.waitForNavigation(), regel.getByRole("button", { name: "Verwijderen" }).click()]);
    assert.equal(await page.locator("li.planning").count(), 0);
    assert.deepEqual(fouten, []);
});
