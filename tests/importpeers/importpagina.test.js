// The directory import page in a real browser against the fake of Microsoft's directory, with
// the run's mail servers beside the desk: the rule form's group search and save button, the
// schedule's "now" button, the preview's filter and pages, and an import at once whose
// invitation arrives in the new agent's mailbox and signs her in through its link.
// Started by tests/fake_microsoft/run.sh, tests/mailpeers/run.sh and browser.sh here around
// tests/browser/run.sh (ORVANTA_FAKE_MICROSOFT, MAILPEERS_*). With SCHERMAFDRUK set, the
// preview is kept as a screenshot at that path.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const h = require("../browser/hulp");

const fake = process.env.ORVANTA_FAKE_MICROSOFT;
if (!fake) throw new Error("ORVANTA_FAKE_MICROSOFT ontbreekt: start de test via tests/fake_microsoft/run.sh");
const postDir = process.env.MAILPEERS_DIR;
if (!postDir) throw new Error("MAILPEERS_DIR ontbreekt: start de test via tests/mailpeers/run.sh");
after(h.sluit);

const db = h.database;
const sql = (tekst) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, tekst], { encoding: "utf8" }).trim();
const instelling = (sleutel) => sql(`SELECT value FROM settings WHERE key = '${sleutel}'`);
const kScope = "User.Read.All|Group.Read.All";
const kBeheerder = "ben@voorbeeld.test";
const kFacilitair = 120;

async function stuur(wat, body) {
    const a = await fetch(`${fake}/_fake/${wat}`, { method: "POST", body: JSON.stringify(body) });
    const tekst = await a.text();
    assert.equal(a.status, 200, tekst);
    return JSON.parse(tekst);
}

function lid(id, naam, mail, extra = {}) {
    return { id, displayName: naam, mail, accountEnabled: true, userType: "Member", ...extra };
}

before(async () => {
    await stuur("account", { tid: "72f988bf-86f1-41af-91ab-2d7cd011db47", oid: "o-1", upn: "desk@contoso.nl" });
    const { refresh_token: refresh } = await stuur("refresh_token", {
        client_id: "14d82eec-204b-4c2f-b7e8-296a70dab67e", scope: "User.Read offline_access",
    });
    const groepen = [{ id: "g-sd", displayName: "Servicedesk" }, { id: "g-sm", displayName: "Service management" },
        { id: "g-fin", displayName: "Financiën" }];
    for (let i = 1; i <= 27; i++) groepen.push({ id: `g-${i}`, displayName: `Project ${String(i).padStart(2, "0")}` });
    await stuur("collectie", { path: "/groups", scope: kScope, items: groepen });
    await stuur("collectie", {
        path: "/groups/g-sd/transitiveMembers/microsoft.graph.user", scope: kScope,
        items: [lid("u-nora", "Nora Nieuw", "stapel@test.local")],
    });
    const facilitair = [];
    for (let i = 1; i <= kFacilitair; i++) {
        const n = String(i).padStart(3, "0");
        facilitair.push(lid(`u-${n}`, `Medewerker ${n}`, `medewerker${n}@voorbeeld.test`,
            { department: "Facilitair", officeLocation: i % 2 ? "Delft" : "Gouda" }));
    }
    await stuur("collectie", { path: "/users", scope: kScope, items: facilitair });

    // The addresses are known only now; the desk reads settings written behind its back within
    // 5 s. A plain secret is read as it is (and sealed at the next start).
    const waarden = {
        graph_login: fake, graph_basis: `${fake}/v1.0`, ms_refresh: refresh,
        smtp_host: "localhost", smtp_poort: process.env.MAILPEERS_SMTP_PORT, smtp_gebruiker: "afzender@test.local",
        smtp_van: "desk@test.local", smtp_geheim: process.env.MAILPEERS_PASSWORD, publieke_url: h.basis,
    };
    const rijen = Object.entries(waarden).map(([k, w]) => `('${k}', '${String(w).replace(/'/g, "''")}')`);
    sql(`INSERT INTO settings (key, value) VALUES ${rijen.join(", ")}
         ON CONFLICT(key) DO UPDATE SET value = excluded.value`);
    await new Promise((klaar) => setTimeout(klaar, 5500));
});

// The administrator's page, in the desk's own time zone.
async function importPagina(pad = "/koppelingen/import") {
    const p = await h.ingelogd(kBeheerder, { timezoneId: "Europe/Amsterdam" });
    const antwoord = await h.open(p.page, pad);
    assert.equal(antwoord.status(), 200);
    return p;
}

const regels = () => sql("SELECT soort || '|' || waarde || '|' || coalesce(naam, '') || '|' || rol FROM entra_bronnen ORDER BY id");

test("a group rule is chosen from the searched list and saved only once complete", async () => {
    const { page, fouten } = await importPagina();
    const form = page.locator("#import-regel");
    const bewaar = form.getByRole("button", { name: "Regel toevoegen" });
    const zichtbareGroepen = () => page.locator("#import-groepen option").evaluateAll(
        (opties) => opties.filter((o) => !o.hidden).map((o) => o.textContent));

    assert.equal(await bewaar.isDisabled(), true, "nothing chosen yet");
    assert.equal(await page.locator("#import-eigen").isVisible(), false, "a group comes from the list");
    assert.equal((await zichtbareGroepen()).length, 30);
    await page.fill("#import-groepzoek", "SERVICE");
    assert.deepEqual(await zichtbareGroepen(), ["Servicedesk", "Service management"]);
    await page.fill("#import-groepzoek", "bestaat niet");
    assert.deepEqual(await zichtbareGroepen(), []);
    assert.equal(await page.getByText("Geen groep gevonden.").isVisible(), true);
    // Enter takes the one group left instead of posting.
    await page.fill("#import-groepzoek", "servicedesk");
    await page.press("#import-groepzoek", "Enter");
    assert.equal(new URL(page.url()).search, "");
    assert.equal(await page.inputValue("#import-waarde"), "g-sd");
    assert.equal(await page.inputValue("#import-naam"), "Servicedesk");
    assert.equal(await bewaar.isDisabled(), false);

    await form.locator("select[name=rol]").selectOption("agent");
    await Promise.all([page.waitForNavigation(), bewaar.click()]);
    assert.equal(new URL(page.url()).search, "?melding=regel");
    await page.getByText("Importregels bijgewerkt.").waitFor();
    assert.equal(regels(), "groep|g-sd|Servicedesk|agent");
    assert.deepEqual(fouten, []);
});

test("a department rule takes the text field, never a group chosen before", async () => {
    const { page, fouten } = await importPagina();
    const form = page.locator("#import-regel");
    const bewaar = form.getByRole("button", { name: "Regel toevoegen" });
    await page.selectOption("#import-groepen", "g-fin");
    assert.equal(await bewaar.isDisabled(), false);

    await form.locator("select[name=soort]").selectOption("afdeling");
    assert.equal(await page.locator("#import-groepkeuze").isVisible(), false);
    assert.equal(await bewaar.isDisabled(), true, "the department is still empty");
    await form.locator("input[name=waarde_eigen]").fill("   ");
    assert.equal(await bewaar.isDisabled(), true, "blanks name nothing");
    await form.locator("input[name=waarde_eigen]").fill("Facilitair");
    assert.equal(await bewaar.isDisabled(), false);
    await Promise.all([page.waitForNavigation(), bewaar.click()]);
    assert.equal(regels(), "groep|g-sd|Servicedesk|agent\nafdeling|Facilitair||melder");
    await page.getByText("Afdeling: Facilitair").waitFor();
    assert.deepEqual(fouten, []);
});

test("the now button fills the first moment with the local time, which the desk stores in UTC", async () => {
    const { page, fouten } = await importPagina();
    await page.getByRole("button", { name: "Nu", exact: true }).click();
    const lokaal = await page.inputValue("#import-start");
    assert.match(lokaal, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/);
    await page.fill("input[name=interval]", "2");
    await page.selectOption("select[name=eenheid]", "dagen");
    await Promise.all([page.waitForNavigation(), page.getByRole("button", { name: "Opslaan" }).click()]);
    await page.getByText("Schema opgeslagen.").waitFor();
    assert.equal(instelling("entra_interval_uren"), "48");
    const start = Date.parse(instelling("entra_start"));
    assert.ok(Math.abs(Date.now() - start) < 2 * 60 * 1000, `${lokaal} stored as ${instelling("entra_start")}`);
    assert.deepEqual(fouten, []);
});

test("the preview shows 50 rows a page and filters on name, address, department and office", async () => {
    const { page, fouten } = await importPagina();
    await Promise.all([page.waitForNavigation(), page.getByRole("link", { name: "Voorbeeld tonen" }).click()]);
    await page.getByText(`${kFacilitair + 1} gevonden, ${kFacilitair + 1} nieuw, 0 bestaand, 1 als agent`).waitFor();
    const zichtbaar = () => page.locator("#import-rijen tbody tr:not(.verborgen)").evaluateAll(
        (rijen) => rijen.map((r) => r.cells[0].textContent));
    const stand = () => page.textContent("#import-blad");
    const vorige = page.getByRole("button", { name: "Vorige" });
    const volgende = page.locator("#import-bladeren").getByRole("button", { name: "Volgende" });

    assert.equal((await zichtbaar()).length, 50);
    assert.equal(await stand(), "1–50 van 121");
    assert.equal(await vorige.isDisabled(), true);
    if (process.env.SCHERMAFDRUK) {
        await page.screenshot({ path: process.env.SCHERMAFDRUK, fullPage: true });
        console.log(`schermafdruk: ${process.env.SCHERMAFDRUK}`);
    }
    await volgende.click();
    await volgende.click();
    assert.equal(await stand(), "101–121 van 121");
    assert.equal((await zichtbaar()).length, 21);
    assert.equal(await volgende.isDisabled(), true);

    // A filter starts again at the first page; each of the four columns counts.
    const gevallen = [["Nora", 1], ["MEDEWERKER1", 21], ["@test.local", 1], ["facilitair", kFacilitair],
        ["gouda", kFacilitair / 2], ["niemand", 0]];
    for (const [filter, aantal] of gevallen) {
        await page.fill("#import-filter", filter);
        const van = aantal ? 1 : 0;
        assert.equal(await stand(), `${van}–${Math.min(aantal, 50)} van ${aantal}`, filter);
        assert.equal((await zichtbaar()).length, Math.min(aantal, 50), filter);
    }
    await page.fill("#import-filter", "nora");
    assert.deepEqual(await zichtbaar(), ["Nora Nieuw"]);
    assert.equal(await vorige.isDisabled(), true);
    assert.equal(await volgende.isDisabled(), true);
    assert.deepEqual(fouten, []);
});

// The one message in a maildir of the run's mail server, its body decoded.
function invitation(gebruiker) {
    const map = path.join(postDir, "mail", gebruiker);
    let bestanden = [];
    for (const sub of ["new", "cur"]) {
        try { bestanden = bestanden.concat(fs.readdirSync(path.join(map, sub)).map((b) => path.join(map, sub, b))); }
        catch { /* not made until the first delivery */ }
    }
    if (bestanden.length === 0) return null;
    assert.equal(bestanden.length, 1, bestanden.join(", "));
    const ruw = fs.readFileSync(bestanden[0], "utf8").replace(/\r\n/g, "\n");
    const scheiding = ruw.indexOf("\n\n");
    const kop = ruw.slice(0, scheiding), lijf = ruw.slice(scheiding + 2);
    const onderwerp = (/^Subject: (.*)$/m.exec(kop) || [])[1];
    let tekst = lijf;
    if (/^Content-Transfer-Encoding: base64$/mi.test(kop)) tekst = Buffer.from(lijf, "base64").toString("utf8");
    else if (/^Content-Transfer-Encoding: quoted-printable$/mi.test(kop)) {
        tekst = Buffer.from(lijf.replace(/=\n/g, "").replace(/=([0-9A-F]{2})/g,
            (_, hex) => String.fromCharCode(parseInt(hex, 16))), "latin1").toString("utf8");
    }
    return { onderwerp, tekst };
}

test("an import at once mails the new agent an invitation whose link and code sign her in", async () => {
    const { page, fouten } = await importPagina("/koppelingen/import?voorbeeld=1");
    await Promise.all([page.waitForNavigation(), page.getByRole("button", { name: "Nu synchroniseren" }).click()]);
    assert.equal(new URL(page.url()).search, "?melding=geimporteerd");
    await page.getByText(`Synchronisatie uitgevoerd: ${kFacilitair + 1} gevonden, ${kFacilitair + 1} nieuw`).first()
        .waitFor();
    assert.deepEqual(fouten, []);

    let mail = null;
    for (let i = 0; i < 200 && !mail; i++) {
        mail = invitation("stapel");
        if (!mail) await new Promise((klaar) => setTimeout(klaar, 100));
    }
    assert.ok(mail, "no invitation reached stapel@test.local");
    assert.equal(mail.onderwerp, "Uitnodiging Orvanta");
    const link = (/(http:\/\/127\.0\.0\.1:\d+\/aanmelden)\b/.exec(mail.tekst) || [])[1];
    assert.equal(link, h.url("/aanmelden"), mail.tekst);
    const code = (/\b(\d{6})\b/.exec(mail.tekst) || [])[1];
    assert.ok(code, mail.tekst);

    // The new agent follows the link in a browser of her own.
    const nora = await h.pagina();
    await nora.page.goto(link);
    await nora.page.fill("#email", "stapel@test.local");
    await Promise.all([nora.page.waitForNavigation(), nora.page.getByRole("button", { name: "Volgende" }).click()]);
    await nora.page.fill("#code", code);
    await Promise.all([nora.page.waitForNavigation(), nora.page.getByRole("button", { name: "Aanmelden" }).click()]);
    assert.equal(new URL(nora.page.url()).pathname, "/welkom");
    assert.deepEqual(nora.fouten, []);
});
