// The devices card of the integrations page in a real browser, with the fake of
// Microsoft's directory beside the desk: the group search (its pause, the answers to
// older searches ignored, chosen groups left out), choosing a group, a run followed to
// its end, and a full-page picture of the page with its cards filled.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const os = require("node:os");
const path = require("node:path");
const h = require("../browser/hulp");
const { fake, sql, stuur } = require("./fakehulp");

after(h.sluit);

const directory = "User.Read.All|Group.Read.All|Device.Read.All";

// The fake's address is known only now; the desk reads settings written behind its back within 5 s.
async function gekoppeld() {
    await stuur("account", { tid: "72f988bf-86f1-41af-91ab-2d7cd011db47", oid: "o-1", upn: "ben@voorbeeld.test" });
    const { refresh_token } = await stuur("refresh_token", {
        client_id: "14d82eec-204b-4c2f-b7e8-296a70dab67e", scope: "User.Read offline_access",
    });
    await stuur("collectie", {
        path: "/groups", scope: directory,
        items: [{ id: "g1", displayName: "Laptops Noord" }, { id: "g2", displayName: "Laptops Zuid" },
            { id: "g3", displayName: "Printers" }],
    });
    await stuur("collectie", { path: "/groups/g1/transitiveMembers", scope: directory, items: [{ id: "d1" }] });
    await stuur("collectie", { path: "/groups/g2/transitiveMembers", scope: directory, items: [] });
    await stuur("collectie", {
        path: "/devices", scope: directory,
        items: [{ id: "d1", displayName: "Laptop Ben", accountEnabled: true, operatingSystem: "Windows" }],
    });
    await stuur("collectie", {
        path: "/deviceManagement/managedDevices", scope: "DeviceManagementManagedDevices.Read.All",
        items: [{ azureADDeviceId: "d1", serialNumber: "SER-77", deviceName: "Laptop Ben" }],
    });
    sql(`INSERT INTO settings (key, value) VALUES ('graph_login', '${fake}'), ('graph_basis', '${fake}/v1.0'),
         ('ms_refresh', '${refresh_token}') ON CONFLICT(key) DO UPDATE SET value = excluded.value;
         INSERT INTO inventaris_bronnen (groep_id, naam) VALUES ('g1', 'Laptops Noord');`);
    await new Promise((klaar) => setTimeout(klaar, 5500));
}

async function apparatenKaart(page) {
    await h.open(page, "/koppelingen");
    const kaart = page.locator("#apparaten details").first();
    if (!(await kaart.evaluate((d) => d.open))) await page.locator("#apparaten summary").first().click();
    return page.locator("#apparaatgroep-zoek");
}

test("the group search waits for a pause, ignores older answers and leaves chosen groups out", async () => {
    await gekoppeld();
    const { page, fouten } = await h.ingelogd("ben@voorbeeld.test");
    const gevraagd = [];
    page.on("request", (v) => { if (v.url().includes("/koppelingen/apparaten/zoek")) gevraagd.push(new URL(v.url()).search); });
    // The answer to the first search comes late: it must not replace the later one.
    await page.route("**/koppelingen/apparaten/zoek?q=Lap*", async (route) => {
        await new Promise((klaar) => setTimeout(klaar, 2500));
        await route.continue();
    });
    const zoek = await apparatenKaart(page);
    const treffers = page.locator("#apparaatgroep-treffers");

    await zoek.pressSequentially("L", { delay: 50 });
    await page.waitForTimeout(600);
    assert.deepEqual(gevraagd, [], "one character asks nothing");
    // The rest typed in one go inside the page: keys sent one by one from outside could
    // leave a pause between them on a busy machine.
    await zoek.evaluate((veld) => {
        for (const teken of "aptops") {
            veld.value += teken;
            veld.dispatchEvent(new Event("input", { bubbles: true }));
        }
    });
    await page.waitForFunction(() => document.getElementById("apparaatgroep-treffers").textContent.includes("Zoeken"));
    // The browser reports the request a moment after the page shows it is searching.
    for (const tot = Date.now() + 5000; gevraagd.length === 0 && Date.now() < tot;) await page.waitForTimeout(50);
    await page.waitForTimeout(500);  // a second search would have gone out by now
    assert.deepEqual(gevraagd, ["?q=Laptops"], "typing without a pause asks once");

    await zoek.fill("Printers");
    await zoek.press("Enter");
    await treffers.getByText("Printers").waitFor();
    await page.waitForTimeout(3000);  // the late answer to "Laptops" has come in by now
    assert.match(await treffers.textContent(), /Printers/);
    assert.doesNotMatch(await treffers.textContent(), /Laptops/);

    await zoek.fill("Laptops");
    await page.unroute("**/koppelingen/apparaten/zoek?q=Lap*");
    await zoek.press("Enter");
    await treffers.getByText("Laptops Zuid").waitFor();
    assert.doesNotMatch(await treffers.textContent(), /Laptops Noord/, "already chosen");
    await treffers.locator("li", { hasText: "Laptops Zuid" }).getByRole("button", { name: "Toevoegen" }).click();
    await page.waitForURL((u) => new URL(u).search === "?melding=apparaatgroep");
    assert.match(await page.locator("#apparaatgroepen").textContent(), /Laptops Zuid/);

    const zoekOpnieuw = await apparatenKaart(page);
    await zoekOpnieuw.fill("Laptops");
    await zoekOpnieuw.press("Enter");
    await treffers.getByText("Geen groep gevonden").waitFor();
    assert.deepEqual(fouten, []);
});

test("a run started on the card shows its steps until it ends, then the outcome", async () => {
    await stuur("instellingen", { token_vertraging_ms: 1500 });
    const { page, fouten } = await h.ingelogd("ben@voorbeeld.test");
    await apparatenKaart(page);
    await page.locator("#apparaten-bijwerken").getByRole("button", { name: "Nu synchroniseren" }).click();
    await page.waitForURL((u) => new URL(u).hash === "#apparaten");
    await page.locator("#apparaten-stap").waitFor();
    assert.equal(await page.locator("#apparaten-bijwerken").count(), 0, "no second start while busy");
    await page.waitForFunction(() => /Serienummers|Eigenaren|wegschrijven/.test(
        document.getElementById("apparaten-stap")?.textContent ?? ""), null, { timeout: 20000 });
    // The page loads itself again once the run is over, with the card open.
    await page.waitForURL((u) => new URL(u).search === "?melding=apparaten", { timeout: 30000 });
    assert.match(await page.textContent("body"), /De apparaten zijn bijgewerkt\./);
    assert.match(await page.locator("#apparaten-resultaat").textContent(), /1 nieuw, 0 bijgewerkt/);
    assert.equal(await page.locator("#apparaten-stap").count(), 0);
    await stuur("instellingen", { token_vertraging_ms: 0 });

    // The page with its cards filled, kept for a look.
    await page.getByRole("button", { name: "Nieuw certificaat maken" }).click();
    await page.waitForURL((u) => new URL(u).hash === "#apparaten");
    sql(`INSERT INTO mail_accounts (adres, protocol, host, poort, gebruiker, laatste_controle)
         VALUES ('servicedesk@testdorp.nl', 'imap', 'mail.testdorp.nl', 993, 'servicedesk', '2026-12-16 09:30:00');
         INSERT INTO entra_bronnen (soort, waarde, naam, rol) VALUES ('groep', 'g9', 'Medewerkers', 'melder');`);
    await h.open(page, "/koppelingen");
    for (const kaart of await page.locator("section.kaart details").all()) await kaart.evaluate((d) => { d.open = true; });
    const afdruk = process.env.SCHERMAFDRUK || path.join(os.tmpdir(), "orvanta-koppelingen.png");
    await page.screenshot({ path: afdruk, fullPage: true });
    console.log("schermafdruk: " + afdruk);
    assert.match(await page.locator("#intune-certificaat").textContent(), /[0-9A-F]{40}/);
    assert.deepEqual(fouten, []);
});
