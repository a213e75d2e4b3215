// The report page in a real browser: the figures, the chart, the five
// distributions, the per-agent table and the oldest tickets; the filter form
// carries period, team and agent into the CSV and PDF links; a user without
// teams sees only zeros, also when asking for another team.
"use strict";
const { test, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const h = require("./hulp");

after(h.sluit);

const db = h.database;
const sql = (tekst) => execFileSync("sqlite3", ["-cmd", ".timeout 5000", db, tekst], { encoding: "utf8" }).trim();
const cijfer = (page, naam) => page.locator(`.tegel[data-cijfer=${naam}] .getal`).innerText();

test("the page shows figures, chart, distributions, agents and the oldest tickets", async () => {
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test");
    assert.equal((await h.open(page, "/rapportage")).status(), 200);
    assert.equal(await cijfer(page, "binnen"), "3");
    assert.equal(await cijfer(page, "open"), "3");
    assert.equal(await cijfer(page, "optijd"), "—");

    // 31 days up to today, two bars each, with a tooltip in Dutch. A report's days
    // are UTC days while "today" is the desk's, so in the hours where the two dates
    // differ the tickets made just now are on the day before the last.
    const dagen = page.locator("#rapport-grafiek g.dag");
    assert.equal(await dagen.count(), 31);
    const dag = sql("SELECT substr(max(created_at), 1, 10) FROM tickets");
    const balk = dagen.filter({ has: page.locator("title", { hasText: dag }) });
    assert.equal(await balk.locator("title").textContent(), `${dag}: 3 binnen, 0 opgelost`);
    assert.equal(await balk.locator("rect.binnen").getAttribute("height"), "100");

    const titels = await page.locator(".rapport-verdelingen section h2").allInnerTexts();
    assert.deepEqual(titels, ["Per team", "Per agent", "Per categorie", "Per prioriteit", "Per soort"]);
    const team = page.locator(".rapport-verdelingen section", { hasText: "Per team" });
    assert.deepEqual(await team.locator("tr").allInnerTexts(), ["Werkplek\t2", "Zuid\t1"]);
    const categorie = page.locator(".rapport-verdelingen section", { hasText: "Per categorie" });
    assert.match(await categorie.innerText(), /=SUM\(1\)\s+1/);

    const zoe = page.locator("#agent-tijden tr", { hasText: "Zoë Çelik" });
    assert.deepEqual((await zoe.locator("td").allInnerTexts()).slice(0, 4), ["Zoë Çelik", "2", "0", "0"]);

    const oudste = page.locator("#oudste-tickets li");
    assert.equal(await oudste.count(), 3);
    assert.match(await oudste.first().innerText(), /^Printer kapot/);  // priority 1 first
    assert.match(await oudste.first().locator("a").getAttribute("href"), /^\/tickets\/\d{4}-\d{6}$/);
    assert.deepEqual(fouten, []);
});

test("the CSV and PDF links carry the page's period, team and agent", async () => {
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test");
    await h.open(page, "/rapportage");
    const werkplek = String(h.zaai.teams["Werkplek"]);
    const zoe = String(h.zaai.users["zoe@voorbeeld.test"]);
    const tot = await page.locator("input[name=tot]").inputValue();
    await page.locator("input[name=van]").fill("2026-01-15");
    await page.locator("form.rapport-filter select[name=team]").selectOption(werkplek);
    await page.locator("select[name=agent]").selectOption(zoe);
    await Promise.all([page.waitForURL(/agent=/), page.locator("form.rapport-filter button").click()]);
    assert.equal(await cijfer(page, "binnen"), "2");
    assert.equal(await page.locator("form.rapport-filter select[name=team]").inputValue(), werkplek);

    for (const [id, soort] of [["#rapport-csv", "text/csv; charset=utf-8"], ["#rapport-pdf", "application/pdf"]]) {
        const href = await page.locator(id).getAttribute("href");
        const q = new URL(href, h.basis).searchParams;
        assert.deepEqual([q.get("van"), q.get("tot"), q.get("team"), q.get("agent")], ["2026-01-15", tot, werkplek, zoe]);
        const antwoord = await page.request.get(h.url(href));
        assert.equal(antwoord.status(), 200);
        assert.equal(antwoord.headers()["content-type"], soort);
        assert.match(antwoord.headers()["content-disposition"], new RegExp(`rapportage-2026-01-15-${tot}\\.`));
        if (id === "#rapport-csv") {
            const regels = (await antwoord.text()).split("\n");
            assert.equal(regels[0], `\uFEFFRapportage;2026-01-15 t/m ${tot}`);
            assert.match(regels[3], /^2;/);
            assert.ok(regels.includes("'=SUM(1);1"));
        }
    }
    assert.deepEqual(fouten, []);
});

test("on a phone the per-agent table scrolls inside its card and the page does not widen", async () => {
    const { page, fouten } = await h.ingelogd("bea@voorbeeld.test", { width: 390, height: 844 });
    await h.open(page, "/rapportage");
    const maten = await page.evaluate(() => {
        const kaart = document.querySelector(".rapport-agenten").getBoundingClientRect();
        const vak = document.querySelector("#agent-tijden").parentElement.getBoundingClientRect();
        return { pagina: document.documentElement.scrollWidth, kaartRechts: kaart.right, vakRechts: vak.right };
    });
    assert.ok(maten.pagina <= 390, JSON.stringify(maten));
    assert.ok(maten.vakRechts <= maten.kaartRechts + 0.5, JSON.stringify(maten));
    assert.deepEqual(fouten, []);
});

test("a user without teams sees only zeros, also for a team he may not use", async () => {
    sql("INSERT OR REPLACE INTO rechten (rol, recht, aan) VALUES ('agent', 'rapportage.bekijken', 1)");
    const { page, fouten } = await h.ingelogd("tim@voorbeeld.test");
    for (const pad of ["/rapportage", `/rapportage?team=${h.zaai.teams["Werkplek"]}`]) {
        assert.equal((await h.open(page, pad)).status(), 200, pad);
        assert.equal(await cijfer(page, "binnen"), "0", pad);
        assert.equal(await cijfer(page, "open"), "0", pad);
        assert.equal(await page.locator("#oudste-tickets").count(), 0, pad);
        assert.equal(await page.locator(".rapport-verdelingen .hint").count(), 5, pad);
    }
    assert.deepEqual(fouten, []);
});
