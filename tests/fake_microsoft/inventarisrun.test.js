// An inventory run started from the assets page in a real browser, with the fake of
// Microsoft's directory beside the desk: the page shows the run's steps while it polls the
// progress answer, and loads the refreshed list once the run is over.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("../browser/hulp");
const { fake, sql, stuur } = require("./fakehulp");

after(h.sluit);

const directory = "User.Read.All|Group.Read.All|Device.Read.All";

test("the run button shows the steps until the run ends, then the list with the new device", async () => {
    await stuur("account", { tid: "72f988bf-86f1-41af-91ab-2d7cd011db47", oid: "o-1", upn: "ben@voorbeeld.test" });
    const { refresh_token } = await stuur("refresh_token", {
        client_id: "14d82eec-204b-4c2f-b7e8-296a70dab67e", scope: "User.Read offline_access",
    });
    await stuur("collectie", { path: "/groups/g1/transitiveMembers", scope: directory, items: [{ id: "d1" }] });
    await stuur("collectie", {
        path: "/devices", scope: directory,
        items: [{ id: "d1", displayName: "Laptop Ben", accountEnabled: true, operatingSystem: "Windows" }],
    });
    await stuur("collectie", {
        path: "/deviceManagement/managedDevices", scope: "DeviceManagementManagedDevices.Read.All",
        items: [{ azureADDeviceId: "d1", serialNumber: "SER-77", deviceName: "Laptop Ben" }],
    });
    // Each token request waits, so the run lasts a few of the page's 2-second polls.
    await stuur("instellingen", { token_vertraging_ms: 1500 });
    // The fake's address is known only now; the desk reads settings written behind its back within 5 s.
    sql(`INSERT INTO settings (key, value) VALUES ('graph_login', '${fake}'), ('graph_basis', '${fake}/v1.0'),
         ('ms_refresh', '${refresh_token}') ON CONFLICT(key) DO UPDATE SET value = excluded.value;
         INSERT INTO inventaris_bronnen (groep_id, naam) VALUES ('g1', 'Laptops');`);
    await new Promise((klaar) => setTimeout(klaar, 5500));

    const { page, fouten } = await h.ingelogd("ben@voorbeeld.test");
    await h.open(page, "/inventaris");
    await page.getByRole("button", { name: "Nu synchroniseren" }).click();
    await page.waitForURL((u) => new URL(u).pathname === "/inventaris");
    const stap = page.locator("#inventaris-stap");
    await stap.waitFor();
    assert.equal(await page.getByRole("button", { name: "Nu synchroniseren" }).count(), 0);
    // A later step than the first one the page was rendered with: the poll brought it in.
    await page.waitForFunction(() => /Serienummers|Eigenaren|wegschrijven/.test(
        document.getElementById("inventaris-stap")?.textContent ?? ""), null, { timeout: 20000 });

    await page.waitForURL((u) => new URL(u).search === "?melding=klaar", { timeout: 30000 });
    assert.match(await page.textContent("#inventaris-resultaat"), /1 nieuw, 0 bijgewerkt, 0 uitgezet, 0 verwijderd/);
    const rij = page.locator("#inventaris-tabel tbody tr", { hasText: "Laptop Ben" });
    assert.match(await rij.textContent(), /SER-77/);
    assert.deepEqual(fouten, []);
});
