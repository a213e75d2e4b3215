// The CSV import in a real browser: upload, the guessed package, the preview, a column's meaning
// changed with the counts following (one request per pause), assignees mapped, the import and the
// tickets in the queue; the same file again; users and devices through the same page.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const tickets = [
    "Id,Subject,Requester,Requester email,Assignee,Status,Priority,Created at,Solved at,Requester id,Via",
    "201,Printer kapot,An de Vries,an@klant.test,Piet Agent,open,high,2024-03-05 10:00,,9,email",
    "202,Scherm zwart,Bob Bos,bob@klant.test,Piet Agent,solved,low,2024-03-06 11:00,2024-03-07 12:00,9,web",
    "203,Wachtwoord vergeten,Cor,cor@klant.test,Klaas Kwijt,pending,normal,2024-03-07 09:00,,9,email",
    "204,Koffieautomaat lekt,Dirk,dirk@klant.test,Olga Onbekend,new,low,2024-03-08 09:00,,9,email",
    "205,Muis stuk,Eva,eva@klant.test,,new,low,2024-03-08 09:00,,9,email",
    "206,Toetsenbord plakt,Eva,eva@klant.test,,new,low,2024-03-08 09:00,,9,email",
    "207,Licentie verlopen,Eva,eva@klant.test,,new,low,2024-03-08 09:00,,9,email",
    "208,VPN traag,Eva,eva@klant.test,,new,low,2024-03-08 09:00,,9,email",
    "209,Telefoon kwijt,Eva,eva@klant.test,,new,low,2024-03-08 09:00,,9,email",
    "210,Beamer zoemt,Eva,eva@klant.test,,closed,low,2024-03-08 09:00,2024-03-09 09:00,9,email",
].join("\r\n") + "\r\n";

async function uploaden(page, soort, naam, inhoud) {
    await h.open(page, "/koppelingen/csv?soort=" + soort);
    await page.check(`input[name=soort][value=${soort}]`);
    await page.setInputFiles("input[name=bestand]", { name: naam, mimeType: "text/csv", buffer: Buffer.from(inhoud) });
    await Promise.all([page.waitForURL(/bestand=[0-9a-f]{32}/), page.click("#csv-upload button[type=submit]")]);
}

// Counts the requests for the count panel while `werk` runs, and waits for the panel to settle.
async function tellingen(page, werk) {
    let n = 0;
    const tel = (v) => { if (v.url().includes("/koppelingen/csv/telling")) n++; };
    page.on("request", tel);
    const antwoord = page.waitForResponse((a) => a.url().includes("/koppelingen/csv/telling"));
    await werk();
    await antwoord;
    await page.waitForTimeout(400);
    page.off("request", tel);
    return n;
}

const telling = (page, soort) => page.locator(`#csv-telling [data-tel=${soort}]`).textContent();

test("a ticket export is guessed, previewed, counted, mapped and imported into the queue", async () => {
    const { page, fouten } = await h.ingelogd("beheer@voorbeeld.test");
    await uploaden(page, "tickets", "zendesk.csv", tickets);
    assert.match(await page.textContent("#csv-geraden"), /Zendesk/);
    assert.equal(await page.inputValue("#csv-profiel"), "zendesk");
    assert.equal(await page.locator(".csv-raster tbody tr").count(), 8);
    assert.match(await telling(page, "nieuw"), /^10 nieuw/);

    // The subject column skipped: the panel names the missing field and the button waits.
    const kolom = page.locator("select[name=k1]");
    // The three changes come in one go, as quick hands make them: a browser driven from
    // outside on a busy machine could not promise to fit them in one pause.
    const n = await tellingen(page, () =>
        page.evaluate(() => {
            const kies = (naam, waarde) => {
                const veld = document.querySelector(`select[name=${naam}]`);
                veld.value = waarde;
                veld.dispatchEvent(new Event("change", { bubbles: true }));
            };
            kies("k1", "overslaan");
            kies("k0", "extra");
            kies("k0", "referentie");
        }),
    );
    assert.equal(n, 1, "one request for changes within one pause");
    await page.locator("#csv-telling [data-ontbreekt]").waitFor();
    assert.equal(await page.isDisabled("#csv-importeren"), true);
    // The description column takes the subject's place; choosing a field takes it from the other column.
    await tellingen(page, () => page.locator("select[name=k2]").selectOption("onderwerp"));
    await tellingen(page, () => kolom.selectOption("onderwerp"));
    assert.equal(await page.inputValue("select[name=k2]"), "extra");
    assert.equal(await page.isDisabled("#csv-importeren"), false);
    assert.match(await telling(page, "nieuw"), /^10 nieuw/);

    // Piet is recognised; Klaas goes to nobody; Olga to Piet.
    const piet = String(h.zaai.users["piet@voorbeeld.test"]);
    assert.equal(await page.inputValue('select[name="ag:Piet Agent"]'), piet);
    await tellingen(page, () => page.selectOption('select[name="ag:Klaas Kwijt"]', "0"));
    await tellingen(page, () => page.selectOption('select[name="ag:Olga Onbekend"]', piet));
    assert.match(await telling(page, "toegewezen"), /^3 /);

    await Promise.all([page.waitForURL(/klaar=1/), page.click("#csv-importeren")]);
    assert.match(await page.textContent("#csv-klaar"), /10 nieuw/);

    await h.open(page, "/");
    for (const onderwerp of ["Printer kapot", "Wachtwoord vergeten", "Koffieautomaat lekt"])
        assert.equal(await page.locator("body", { hasText: onderwerp }).count(), 1, onderwerp);
    assert.deepEqual(fouten, []);
});

test("the same file again brings updated or unchanged tickets, no new ones", async () => {
    const { page, fouten } = await h.ingelogd("beheer@voorbeeld.test");
    await uploaden(page, "tickets", "zendesk.csv", tickets);
    assert.equal(await page.locator("#csv-telling [data-tel=nieuw]").textContent().then((t) => t.startsWith("0 nieuw")), true);
    await Promise.all([page.waitForURL(/klaar=1/), page.click("#csv-importeren")]);
    const klaar = await page.textContent("#csv-klaar");
    assert.match(klaar, /0 nieuw/);
    assert.match(klaar, /(ongewijzigd|bijgewerkt)/);
    assert.deepEqual(fouten, []);
});

test("users and devices through the same page; the inventory's link opens it for devices", async () => {
    const { page, fouten } = await h.ingelogd("beheer@voorbeeld.test");
    await uploaden(page, "gebruikers", "entra.csv",
        "userPrincipalName,displayName,accountEnabled,usageLocation\r\nzoe@klant.test,Zoë Zand,true,NL\r\n");
    assert.equal(await page.inputValue("#csv-profiel"), "entra");
    assert.match(await telling(page, "nieuw"), /^1 nieuw/);
    await Promise.all([page.waitForURL(/klaar=1&soort=gebruikers/), page.click("#csv-importeren")]);
    assert.match(await page.textContent("#csv-klaar"), /1 nieuw/);

    await h.open(page, "/inventaris");
    await Promise.all([page.waitForURL(/\/koppelingen\/csv\?soort=apparaten/), page.click("a[href='/koppelingen/csv?soort=apparaten']")]);
    assert.equal(await page.isChecked("input[name=soort][value=apparaten]"), true);
    await page.setInputFiles("input[name=bestand]", { name: "snipe.csv", mimeType: "text/csv",
        buffer: Buffer.from("Asset Tag;Checked Out To;Serial;Name\r\nA1;;SN-1;Laptop 1\r\n") });
    await Promise.all([page.waitForURL(/profiel=snipeit/), page.click("#csv-upload button[type=submit]")]);
    await Promise.all([page.waitForURL(/klaar=1&soort=apparaten/), page.click("#csv-importeren")]);
    await h.open(page, "/inventaris");
    assert.equal(await page.locator("tr", { hasText: "Laptop 1" }).count(), 1);
    assert.deepEqual(fouten, []);
});

test("a wide Dutch file fits the page at 1280 px, says how it was read and imports once on a double click", async () => {
    const { page, fouten } = await h.ingelogd("beheer@voorbeeld.test", { width: 1280, height: 800 });
    const koppen = ["Meldingnummer", "Korte omschrijving", "Omschrijving", "Aanmelder", "E-mail melder", "Status",
        "Prioriteit", "Categorie", "Vestiging", "Behandelaar", "Aangemeld op", "Gewijzigd op", "Afgemeld op",
        "Afdeling", "Telefoon", "Kamer"];
    const rij = ["M-9001", "Kachel tikt", "Sinds maandag", "Fien", "fien@klant.test", "Nieuw", "Normaal", "Gebouw",
        "Centrum", "", "03/02/2024 09:00", "04/02/2024 10:00", "", "Facilitair", "0123", "1.12"];
    await uploaden(page, "tickets", "topdesk.csv", koppen.join(";") + "\r\n" + rij.join(";") + "\r\n");

    // The grid scrolls inside its own box; the page itself is no wider than the window.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= 1280);
    for (const naam of ["k4", "k10", "k11", "k12"])
        assert.ok(await page.locator(`select[name=${naam}]`).evaluate((s) => s.offsetWidth) >= 120, naam);
    assert.equal(await page.inputValue("select[name=k4]"), "melder_email");
    assert.equal(await page.inputValue("select[name=k10]"), "aangemaakt");
    assert.equal(await page.inputValue("select[name=k11]"), "bijgewerkt");
    assert.equal(await page.inputValue("select[name=k12]"), "gesloten");
    // No day above 12: month first, and the page says so.
    assert.match(await page.textContent("#csv-telling [data-lezing]"), /UTF-8.*maand\/dag\/jaar/s);

    // A second click while the first post is still on its way posts nothing more.
    const posts = [];
    page.on("request", (v) => { if (v.method() === "POST" && v.url().includes("/koppelingen/csv/importeren")) posts.push(v); });
    await page.route("**/koppelingen/csv/importeren", async (route) => {
        await new Promise((klaar) => setTimeout(klaar, 500));
        await route.continue().catch(() => {});
    });
    const klaar = page.waitForURL(/klaar=1/);
    await page.evaluate(() => {
        const knop = document.getElementById("csv-importeren");
        knop.click();
        setTimeout(() => knop.click(), 150);
    });
    await klaar;
    assert.equal(posts.length, 1);
    assert.match(await page.textContent("#csv-klaar"), /1 nieuw/);
    await h.open(page, "/");
    assert.equal(await page.locator("body", { hasText: "Kachel tikt" }).count(), 1);
    assert.deepEqual(fouten, []);
});
