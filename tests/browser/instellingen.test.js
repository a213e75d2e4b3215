// The settings pages in a real browser: the overview's search, old links that
// name a section, the warning for unsaved changes, the ticket number preview and
// the question before a restore.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./hulp");

after(h.sluit);

const beheerder = () => h.ingelogd("ben@voorbeeld.test");

// The hits after typing `tekst` into the search box: [shown text, link].
async function zoek(page, tekst) {
    await page.fill("#instellingen-zoekvak", tekst);
    await page.locator("#instellingen-treffers li").first().waitFor();
    return page.$$eval("#instellingen-treffers li", (lis) =>
        lis.map((li) => {
            const a = li.querySelector("a");
            return a ? [a.textContent, a.getAttribute("href")] : [li.textContent, null];
        }));
}

test("the search finds entries holding every word, at most ten, each link and text once", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen");

    const mail = await zoek(page, "mail");
    assert.ok(mail.some(([t]) => t === "E-mailadres van de servicedesk"), JSON.stringify(mail));
    assert.ok(mail.some(([t]) => t === "Verwerkte mails bewaren (dagen)"), JSON.stringify(mail));
    // Both words, in either order and case, anywhere in the entry.
    assert.deepEqual(await zoek(page, "DAGEN   mail"),
        [["Verwerkte mails bewaren (dagen)", "/instellingen/gegevens#bewaren"]]);
    // Extra search words of a field find it without being shown.
    assert.deepEqual(await zoek(page, "gdpr link"),
        [["Link naar de privacyverklaring", "/instellingen/organisatie#organisatie"]]);

    assert.equal((await zoek(page, "e")).length, 10);

    // Every notification rule has the same role boxes: one hit.
    const rol = await zoek(page, "servicemanager");
    assert.equal(rol.filter(([t, l]) => t === "Servicemanager" && l === "/instellingen/meldingen#meldingen").length, 1,
        JSON.stringify(rol));

    // Extra entries lead to pages elsewhere.
    assert.deepEqual(await zoek(page, "tweede factor profiel"),
        [["Je eigen profiel, taal en tweede factor", "/profiel"]]);

    assert.deepEqual(await zoek(page, "qqqzzz"), [["Geen instelling gevonden.", null]]);
    await page.fill("#instellingen-zoekvak", "  ");
    assert.equal(await page.locator("#instellingen-treffers").isHidden(), true);
    assert.deepEqual(fouten, []);
});

test("an old link to a section of the overview lands on its topic page with query and anchor", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen?melding=opgeslagen#bewaren");
    await page.waitForURL((u) => u.pathname === "/instellingen/gegevens");
    const u = new URL(page.url());
    assert.equal(u.search + u.hash, "?melding=opgeslagen#bewaren");
    await page.locator(".melding.goed", { hasText: "Opgeslagen." }).waitFor();
    assert.equal(await page.locator("details#bewaren").getAttribute("open"), "");
    assert.deepEqual(fouten, []);
});

test("leaving a page with unsaved changes asks first; saving does not", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/organisatie");
    const dialogen = [];
    page.on("dialog", async (d) => {
        dialogen.push(d.type());
        await d.dismiss();
    });
    // Untouched: the link just leaves.
    await Promise.all([page.waitForNavigation(), page.click("a[href='/instellingen']")]);
    assert.deepEqual(dialogen, []);

    await h.open(page, "/instellingen/organisatie");
    await page.fill("input[name=organisatie_naam]", "Gemeente Anderdorp");
    await page.click("a[href='/instellingen']");
    await waitUntil(() => dialogen.length === 1);
    assert.deepEqual(dialogen, ["beforeunload"]);
    assert.equal(new URL(page.url()).pathname, "/instellingen/organisatie", "stayed on the page");

    // The save submits the form: no question, and the name is stored.
    await Promise.all([page.waitForNavigation(), page.click("button[form=instellingenform]")]);
    assert.deepEqual(dialogen, ["beforeunload"]);
    const u = new URL(page.url());
    assert.equal(u.pathname + u.search, "/instellingen/organisatie?melding=opgeslagen");
    assert.equal(await page.inputValue("input[name=organisatie_naam]"), "Gemeente Anderdorp");
    assert.deepEqual(fouten, []);
});

test("the number preview follows the four number fields", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/tickets");
    const voorbeeld = () => page.locator("#nummer-voorbeeld").innerText();
    const jaar = String(new Date().getFullYear());
    assert.equal(await voorbeeld(), jaar + "-000001");

    await page.fill("input[name=nummer_prefix]", "  INC ");
    assert.equal(await voorbeeld(), "INC-" + jaar + "-000001");
    await page.fill("input[name=nummer_lengte]", "4");
    await page.selectOption("select[name=nummer_scheiding]", "geen");
    assert.equal(await voorbeeld(), "INC" + jaar + "0001");
    await page.selectOption("select[name=nummer_datum]", "dag");
    const dag = await page.evaluate(() => {
        const d = new Date(), twee = (n) => String(n).padStart(2, "0");
        return d.getFullYear() + twee(d.getMonth() + 1) + twee(d.getDate());
    });
    assert.equal(await voorbeeld(), "INC" + dag + "0001");
    // Fewer than 3 digits count as 3, more than 10 as 10; no parts, no separator.
    await page.fill("input[name=nummer_lengte]", "1");
    await page.fill("input[name=nummer_prefix]", "");
    await page.selectOption("select[name=nummer_datum]", "geen");
    await page.selectOption("select[name=nummer_scheiding]", "-");
    assert.equal(await voorbeeld(), "001");
    await page.fill("input[name=nummer_lengte]", "12");
    assert.equal(await voorbeeld(), "0000000001");
    assert.deepEqual(fouten, []);
});

test("a restore asks first naming its backup, then waits with a notice that cancels it", async () => {
    const { page, fouten } = await beheerder();
    await h.open(page, "/instellingen/gegevens#bewaren");
    await Promise.all([page.waitForNavigation(), page.click("button[formaction='/instellingen/backup']")]);
    await page.waitForURL((u) => u.pathname === "/instellingen/gegevens");
    const datum = (await page.locator("select[name=map] option").first().textContent()).trim();
    assert.match(datum, /^\d\d-\d\d-\d{4}$/);

    const vragen = [];
    const terugzetten = "button[formaction='/instellingen/backup/terugzetten']";
    page.once("dialog", async (d) => { vragen.push(d.message()); await d.dismiss(); });
    await page.click(terugzetten);
    await waitUntil(() => vragen.length === 1);
    assert.match(vragen[0], new RegExp("vervangen door de back-up van " + datum + "\\."));
    assert.equal(await page.locator("#herstel-wacht").count(), 0, "nothing asked for after no");

    page.once("dialog", async (d) => { vragen.push(d.message()); await d.accept(); });
    await Promise.all([page.waitForNavigation(), page.click(terugzetten)]);
    const melding = page.locator(".melding", { hasText: "Bij de volgende start vervangt de back-up van " + datum });
    await melding.first().waitFor();
    await h.open(page, "/profiel");
    await Promise.all([page.waitForNavigation(), melding.locator("button", { hasText: "Terugzetten annuleren" }).click()]);
    await page.locator(".melding.goed", { hasText: "Het terugzetten is geannuleerd" }).waitFor();
    assert.equal(await melding.count(), 0);
    assert.deepEqual(fouten, []);
});

async function waitUntil(cond) {
    for (let i = 0; i < 300 && !cond(); i++) await new Promise((r) => setTimeout(r, 50));
}

test("export and move: an export opens the section with its download, the panels sit side by side, a refusal shows whole", async () => {
    const { page, fouten } = await beheerder();
    await page.setViewportSize({ width: 1280, height: 900 });
    await h.open(page, "/instellingen/gegevens#soevereiniteit");
    const sectie = page.locator("#soevereiniteit");
    await page.waitForFunction(() => document.getElementById("soevereiniteit").open);
    const [exporteren, importeren] = await sectie.locator(".twee-panelen > section").all();
    const [a, b] = [await exporteren.boundingBox(), await importeren.boundingBox()];
    assert.ok(Math.abs(a.y - b.y) < 6 && b.x > a.x + a.width - 1, JSON.stringify([a, b]));

    await sectie.getByRole("button", { name: "Export maken" }).click();
    await page.waitForURL((u) => u.pathname === "/instellingen/gegevens" && u.search === "?export=gemaakt");
    assert.equal(await page.locator("#soevereiniteit").getAttribute("open"), "");
    assert.match(await page.locator("#soevereiniteit .melding.info").innerText(), /De export is klaar/);
    const link = page.getByRole("link", { name: "Download het exportbestand" });
    assert.match(await link.getAttribute("href"), /^\/instellingen\/soevereiniteit\/download\/orvanta-export-\d{4}-\d\d-\d\d-\d{4}\.zip$/);
    const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
    assert.match(download.suggestedFilename(), /^orvanta-export-.*\.zip$/);

    // Without the tick the import is refused before the file is looked at.
    await page.setInputFiles("#soevereiniteit input[name=bestand]",
        { name: "export.zip", mimeType: "application/zip", buffer: Buffer.from("PK") });
    await page.locator("#soevereiniteit").getByRole("button", { name: "Importeren" }).click();
    await page.waitForURL((u) => u.search.startsWith("?exportfout="));
    assert.equal(await page.locator("#soevereiniteit .melding[role=alert]").innerText(),
        "Zet eerst het vinkje dat je weet wat importeren doet");

    // A link made elsewhere puts no words of its own in the box: a code the page does not know shows nothing.
    await h.open(page, "/instellingen?exportfout=" + encodeURIComponent("T&E #3 100%") + "#soevereiniteit");
    await page.waitForURL((u) => u.pathname === "/instellingen/gegevens");
    assert.equal(await page.locator("#soevereiniteit .melding[role=alert]").count(), 0);
    if (process.env.SCHERMAFDRUK) await page.screenshot({ path: process.env.SCHERMAFDRUK, fullPage: true });
    assert.deepEqual(fouten, []);
});
